// What the node browser writes into the property-value object of a found
// node, and the attribute reads and text conversions behind it.
#include <exception>
#include <sstream>

#include "browser/BrowserTrace.h"
#include "browser/NodeBrowser.h"
#include "browser/OpcUaResLib.h"
#include "browser/OpcUaSessionManager.h"
#include "framework/Trace.h"
#include "service/texts/TagMapper.h"
#include "uasdk/base/BuiltInTypeDispatch.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/base/Variant.h"
#include "uasdk/client/Session.h"
#include "uasdk/encoding/generated/BrowseResult.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/ReferenceDescription.h"
#include "uasdk/encoding/generated/TypeTables.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace QvUaBrowser {

using Opc::Ua::CBrowseResult;
using Opc::Ua::CByteString;
using Opc::Ua::CDataValue;
using Opc::Ua::CNodeId;
using Opc::Ua::CReadResponse;
using Opc::Ua::CReferenceDescription;
using Opc::Ua::CStatusCodeException;
using Opc::Ua::CVariant;

namespace {

// Attribute numbers as the OPC UA standard fixes them. They go to the server unchanged in
// CReadValueId, so they cannot be renumbered. Where a result stands in the response depends on the
// order of the requests, not on these values.
enum AttributeId : uint32_t {
    kBrowseName = 3,
    kDisplayName = 4,
    kDescription = 5,
    kEventNotifier = 12,
    kValue = 13,
    kDataType = 14,
    kValueRank = 15,
    kArrayDimensions = 16,
    kAccessLevel = 17,
    kUserAccessLevel = 18,
    kMinimumSamplingInterval = 19,
};

std::wstring ResText(UINT id) {
    std::wstring text;
    TheResLib().LoadString(id, text);
    return text;
}

Opc::Ua::CReadRequest BuildReadRequest(uint32_t timeout) {
    Opc::Ua::CReadRequest request;
    // A maximum age of 0 asks the server for a fresh value from the data source instead of one
    // from its cache.
    request.MaxAge = 0.0;
    request.RequestHeader.TimeoutHint = timeout;
    request.TimestampsToReturn = 2;
    return request;
}

// The server answers in the order of NodesToRead, so the order of these calls is the index by
// which callers later find their results.
void AddNodeAttribute(Opc::Ua::CReadRequest& request, const CNodeId& nodeId, uint32_t attribute) {
    Opc::Ua::CReadValueId item;
    item.NodeId = nodeId;
    item.AttributeId = attribute;
    request.NodesToRead.push_back(item);
}

// Indexed by the OPC UA built-in type number, 0 to 25, so the order is fixed: entry 6 is Int32,
// entry 11 is Double. GetOpcUaDataType checks the range before it uses an index.
const wchar_t* const kBuiltInTypeNames[] = {
    L"Null",          L"Boolean",         L"SByte",      L"Byte",    L"Int16",          L"UInt16",     L"Int32",
    L"UInt32",        L"Int64",           L"UInt64",     L"Float",   L"Double",         L"String",     L"DateTime",
    L"Guid",          L"ByteString",      L"XmlElement", L"NodeId",  L"ExpandedNodeId", L"StatusCode", L"QualifiedName",
    L"LocalizedText", L"ExtensionObject", L"DataValue",  L"Variant", L"DiagnosticInfo"};

// The name of a standard data type the SDK knows a record of (Range,
// ServerState …); empty for every other data type.
std::wstring StandardDataTypeName(const CNodeId& dataType) {
    // The type ids in the SDK tables belong to namespace 0. Without this test a server's own type
    // with the same number in another namespace would get a standard name.
    if (dataType.GetNamespaceIndex() != 0 || dataType.GetIdentifierType() != CNodeId::IdentifierNumeric)
        return {};
    const uint32_t id = dataType.GetNumeric();
    // Each table is an array of pointers closed by a null pointer, which ends the inner loop. The
    // first entry with the id and a name wins; an entry without a name is passed over.
    for (const Opc::Ua::EncodeableTypeDescriptor* const* table : {Opc::Ua::DataTypeTable, Opc::Ua::StackDataTypeTable})
        for (const Opc::Ua::EncodeableTypeDescriptor* const* type = table; *type; ++type)
            if ((*type)->TypeId == id && (*type)->TypeName)
                return Opc::Ua::Utf8ToWide((*type)->TypeName);
    // Enumerations stand in tables of their own with another descriptor type, so they need a
    // second search after the structures.
    for (const Opc::Ua::EnumTypeDescriptor* const* table : {Opc::Ua::EnumTypeTable, Opc::Ua::StackEnumTypeTable})
        for (const Opc::Ua::EnumTypeDescriptor* const* type = table; *type; ++type)
            if ((*type)->TypeId == id && (*type)->TypeName)
                return Opc::Ua::Utf8ToWide((*type)->TypeName);
    return {};
}

// True for the numbers 0 to 25 of namespace 0. Double, i=11, is built in; Range, i=884, is not, so
// GetOpcUaDataType looks for its declared name first.
bool IsBuiltInDataType(const CNodeId& dataType) {
    return dataType.GetNamespaceIndex() == 0 && dataType.GetIdentifierType() == CNodeId::IdentifierNumeric &&
           dataType.GetNumeric() <= 25;
}

// The name a node is shown and imported by. A server may leave the display
// name empty; the browse name names the node all the same, and without a
// name the node could be no tag.
const std::wstring& ShownName(const CReferenceDescription& reference) {
    // The function returns a reference and not a copy, so the reference description has to outlive
    // the use of the name.
    const std::wstring& displayName = reference.DisplayName.GetText();
    return displayName.empty() ? reference.BrowseName.GetName() : displayName;
}

}  // namespace

// ---------------------------------------------------------------------------
// Attribute values

namespace {

// Common body of the scalar GetAttributeValue overloads. A status that is not good, an empty value
// or an exception gives false and leaves out as it was, so callers set their default first and may
// ignore the result, as SetVariableProperties does for the data type.
template <class T, class Getter>
bool TakeScalar(const std::wstring& url, const CDataValue& value, T& out, Getter getter) {
    try {
        CVariant local;
        // The value is copied only under a good status. A failed attribute therefore leaves local
        // empty and takes the same way out as a missing value.
        if (value.StatusCode.IsGood())
            local = value.Value;
        if (local.IsEmpty())
            return false;
        // The getter runs before the assignment, so a variant of another type that makes it throw
        // does not disturb the caller's default.
        out = getter(local);
        return true;
    } catch (const Opc::Ua::CInvalidTypeException& e) {
        utils::TraceError(
            L"COpcUaNodeBrowser::GetAttributeValue(%ls): Invalid Type Exception: %hs (Status code = 0x%08X).",
            url.c_str(), e.what(), e.GetStatusCode());
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::GetAttributeValue(%ls): An unhandled exception was caught!.",
                          url.c_str());
    }
    return false;
}

}  // namespace

// The type of out picks the overload, and with it the variant getter. The attribute must carry
// just that type: a byte for AccessLevel and EventNotifier, an Int32 for ValueRank, a double for
// MinimumSamplingInterval, a node id for DataType.
bool COpcUaNodeBrowser::GetAttributeValue(CDataValue value, uint8_t& out) {
    return TakeScalar(m_settings.Url, value, out, [](const CVariant& v) { return v.GetByte(); });
}
bool COpcUaNodeBrowser::GetAttributeValue(CDataValue value, int32_t& out) {
    return TakeScalar(m_settings.Url, value, out, [](const CVariant& v) { return v.GetInt32(); });
}
bool COpcUaNodeBrowser::GetAttributeValue(CDataValue value, double& out) {
    return TakeScalar(m_settings.Url, value, out, [](const CVariant& v) { return v.GetDouble(); });
}
bool COpcUaNodeBrowser::GetAttributeValue(CDataValue value, Opc::Ua::CLocalizedText& out) {
    return TakeScalar(m_settings.Url, value, out, [](const CVariant& v) { return v.GetLocalizedText(); });
}
bool COpcUaNodeBrowser::GetAttributeValue(CDataValue value, CNodeId& out) {
    return TakeScalar(m_settings.Url, value, out, [](const CVariant& v) { return v.GetNodeId(); });
}

// Returns the total number of elements and appends the lengths to dimensions: one for an array,
// one per dimension for a matrix. A 2 by 3 matrix returns 6 and appends 2 and 3. Nothing is
// cleared, so the vector has to come in empty.
template <class T>
uint32_t COpcUaNodeBrowser::GetAttributeValue(const Opc::Ua::BuiltInArray<T>& container, int32_t arrayKind,
                                              std::vector<uint32_t>& dimensions) {
    uint32_t count = 0;
    try {
        count = static_cast<uint32_t>(container.size());
        if (arrayKind == Opc::Ua::ArrayKind_Array) {
            dimensions.push_back(count);
        } else if (arrayKind == Opc::Ua::ArrayKind_Matrix) {
            for (uint32_t dimension : container.GetDimensions())
                dimensions.push_back(dimension);
        }
    } catch (const Opc::Ua::CInvalidTypeException& e) {
        utils::TraceError(
            L"COpcUaNodeBrowser::GetAttributeValue(%ls): Invalid Type Exception: %hs (Status code = 0x%08X).",
            m_settings.Url.c_str(), e.what(), e.GetStatusCode());
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::GetAttributeValue(%ls): An unhandled exception was caught!.",
                          m_settings.Url.c_str());
    }
    return count;
}

uint32_t COpcUaNodeBrowser::GetArraySize(const CVariant& value, std::vector<uint32_t>& dimensions) {
    const int32_t kind = value.GetArrayType();
    const int32_t type = value.GetBuiltInType();
    // Scalars and the types outside 1 to 24, which are Null and DiagnosticInfo, return 0 and leave
    // dimensions untouched. GetArrayIndexText turns such an empty vector into an empty text.
    if (kind == Opc::Ua::ArrayKind_Scalar || type < 1 || type > 24)
        return 0;
    try {
        // Calls the lambda with the C++ type that belongs to the type number. The static_cast
        // inside is not checked at run time; it holds because type and container come from the
        // same variant, so neither may be taken from elsewhere.
        return Opc::Ua::VisitBuiltInType(type, [&](auto identity) -> uint32_t {
            using T = typename decltype(identity)::type;
            const auto& container = static_cast<const Opc::Ua::BuiltInArray<T>&>(value.GetContainer());
            return GetAttributeValue(container, kind, dimensions);
        });
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::GetArraySize(%ls): Exception: %hs (Status code = 0x%08X).",
                          m_settings.Url.c_str(), e.what(), e.GetStatusCode());
    }
    return 0;
}

// Only the dimensions filled by GetArraySize count here, not its return value. The index 0 has no
// effect, since the last argument asks for the lengths: a 2 by 3 matrix gives "[2,3]", a scalar an
// empty text.
std::wstring COpcUaNodeBrowser::GetArrayDimensionsText(const CVariant& value) {
    std::vector<uint32_t> dimensions;
    GetArraySize(value, dimensions);
    return GetArrayIndexText(dimensions, 0, true);
}

// Writes either the dimensions themselves or the position of a flat index, with the last dimension
// running fastest. For dimensions 2 and 3, index 4 becomes 4 / 3 = 1 and 4 % 3 = 1, so "[1,1]";
// index 6 is out of range and gives an empty text.
std::wstring COpcUaNodeBrowser::GetArrayIndexText(const std::vector<uint32_t>& dimensions, uint32_t index,
                                                  bool dimensionsWanted) {
    if (dimensions.empty())
        return {};
    // Needs 64 bits: 65536 by 65536 is 2^32, which would wrap to 0 in 32 bits and turn away each
    // index as out of range.
    uint64_t product = 1;
    for (uint32_t d : dimensions)
        product *= d;
    // The dimensions are told whatever the index, an empty array's "[0]"
    // included: the importer tells it from an array of unknown length.
    if (!dimensionsWanted && index >= product)
        return {};
    std::wstring text;
    const size_t n = dimensions.size();
    for (size_t j = 0; j < n; ++j) {
        uint64_t number = dimensions[j];
        if (!dimensionsWanted) {
            // Counts the elements that one step in dimension j covers, the product of the
            // dimensions after it. It cannot be 0 at the division: a dimension of 0 makes product
            // 0 as well, and then the range check above has already returned.
            uint64_t below = 1;
            for (size_t m = j + 1; m < n; ++m)
                below *= dimensions[m];
            number = index / below;
            // The first dimension needs no remainder, because an index below product gives a
            // quotient below dimensions[0]. The later ones do, since their quotient still contains
            // the steps of the dimensions before them.
            if (j > 0)
                number %= dimensions[j];
        }
        text += j == 0 ? L"[" : L"";
        text += std::to_wstring(static_cast<int32_t>(number));
        text += j + 1 == n ? L"]" : L",";
    }
    return text;
}

// ---------------------------------------------------------------------------
// Texts

std::wstring COpcUaNodeBrowser::ConvertNodeIdToString(const CNodeId& nodeId) {
    // An exception from the mapper is traced and ends here; the caller then gets an empty text.
    // The opposite direction, ConvertStringToNodeId, reports failure by throwing.
    std::wstring text;
    try {
        text = QvTagMapper::Encode(nodeId, true);
    } catch (...) {
        utils::TraceError(
            L"COpcUaNodeBrowser::ConvertNodeIdToString(%ls): Node: %ls, An unhandled exception was "
            L"caught!",
            m_settings.Url.c_str(), text.c_str());
    }
    return text;
}

// Never returns a node id for text that could not be parsed. Whether the mapper returns false or
// leaves by a std::exception, the caller sees one CStatusCodeException with BadNodeIdInvalid and
// has to be ready to catch it.
CNodeId COpcUaNodeBrowser::ConvertStringToNodeId(const std::wstring& text) {
    CNodeId nodeId;
    bool parsed = false;
    try {
        parsed = QvTagMapper::ParseItemName(text, nodeId);
    } catch (const std::exception& e) {
        // The mapper leaves by exception for a "b=" that is no base64: a
        // text that is no node id all the same, to be named as one.
        utils::TraceError(L"COpcUaNodeBrowser::ConvertStringToNodeId(%ls): Node: %ls, %hs", m_settings.Url.c_str(),
                          text.c_str(), e.what());
    }
    if (!parsed)
        throw CStatusCodeException(Opc::Ua::StatusCodes::BadNodeIdInvalid);
    return nodeId;
}

// dataType and valueRank become part of the address, so they must be known before this call.
// SetObjectProperties passes 0 and -1 for an object, which has neither. An exception is traced and
// leaves the address empty.
std::wstring COpcUaNodeBrowser::GetAddress(const CNodeId& nodeId, int32_t dataType, int32_t valueRank) {
    std::wstring address;
    try {
        address = QvTagMapper::Build(QvTagMapper::Encode(nodeId, false), dataType, valueRank, L"0");
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::GetAddress(%ls): Address: %ls, An unhandled exception was caught!",
                          m_settings.Url.c_str(), address.c_str());
    }
    return address;
}

// Without a session manager the namespace text is empty; that does not count as a failure.
std::wstring COpcUaNodeBrowser::GetNamespaceText(uint16_t namespaceIndex) {
    return m_sessionManager ? m_sessionManager->GetNamespaceUri(namespaceIndex) : std::wstring();
}

// The cases are the node class values of OPC UA, each a single bit: Object 1, Variable 2, Method
// 4, ObjectType 8, VariableType 16, ReferenceType 32, DataType 64, View 128. Anything else, 0 or a
// combination such as 3 included, keeps the text preset in id.
std::wstring COpcUaNodeBrowser::GetNodeClassText(int32_t nodeClass) {
    UINT id = 34055;
    switch (nodeClass) {
        case 1:
            id = 34047;
            break;
        case 2:
            id = 34048;
            break;
        case 4:
            id = 34049;
            break;
        case 8:
            id = 34050;
            break;
        case 16:
            id = 34051;
            break;
        case 32:
            id = 34052;
            break;
        case 64:
            id = 34053;
            break;
        case 128:
            id = 34054;
            break;
        default:
            break;
    }
    return ResText(id);
}

std::wstring COpcUaNodeBrowser::GetAccessLevelText(uint8_t bits) {
    std::wstring text;
    bool first = true;
    // The position in this array is the bit number. In OPC UA bits 0 to 3 stand for current read,
    // current write, history read and history write. The value 5 has bits 0 and 2 set and joins
    // the texts 34056 and 34058 with a comma.
    const UINT ids[] = {34056, 34057, 34058, 34059};
    for (int bit = 0; bit < 4; ++bit) {
        if (bits & (1u << bit)) {
            text += first ? L"" : L",";
            text += ResText(ids[bit]);
            first = false;
        }
    }
    // Only the low four bits decide. A value such as 0x10, with none of them set, gets the same
    // text as 0.
    return (bits & 0x0F) == 0 ? ResText(34060) : text;
}

// The value 5 gives "SubscribeToEvents, HistoryRead". Bit value 2 is reserved in OPC UA and adds
// nothing. These words are fixed in the code, whereas the access levels come from the resources.
std::wstring COpcUaNodeBrowser::GetEventNotifierText(uint8_t bits) {
    if (bits == 0)
        return L"None";
    std::wstring text;
    if (bits & 1)
        text = L"SubscribeToEvents";
    if (bits & 4)
        text += text.empty() ? L"HistoryRead" : L", HistoryRead";
    if (bits & 8)
        text += text.empty() ? L"HistoryWrite" : L", HistoryWrite";
    return text;
}

std::wstring COpcUaNodeBrowser::GetOpcUaDataType(const CNodeId& dataType, const std::wstring& suffix) {
    std::wstring name;
    try {
        // A data type of its own (a structure, an enumeration, a subtype) is
        // named as the server declares it, not by the built-in type that
        // carries its values: a Range is a Range, not an ExtensionObject.
        if (!IsBuiltInDataType(dataType))
            name = DeclaredDataTypeName(dataType);
        int builtInType = 0;
        // Reached with an empty name for a built-in type, or for a declared type whose name could
        // not be found. The range test keeps the number inside kBuiltInTypeNames.
        if (name.empty() && m_sessionManager && m_sessionManager->GetBuiltInUaDataType(dataType, builtInType) &&
            builtInType >= 0 && builtInType <= 25)
            name = kBuiltInTypeNames[builtInType];
        // The suffix joins only a name that was found, so dimensions never stand alone: Double
        // with "[2,3]" becomes "Double[2,3]", while an unknown type stays empty.
        if (!name.empty())
            name += suffix;
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::GetOpcUaDataType(%ls): An unhandled exception was caught!",
                          m_settings.Url.c_str());
    }
    return name;
}

// Tries the cheapest source first: the SDK tables, then the names held by the session manager, and
// only then a read from the server. A null data type or a missing session manager ends the search
// before the server is asked.
std::wstring COpcUaNodeBrowser::DeclaredDataTypeName(const CNodeId& dataType) {
    std::wstring name = StandardDataTypeName(dataType);
    if (!name.empty() || !m_sessionManager || dataType.IsNull())
        return name;
    if (m_sessionManager->FindDataTypeName(dataType, name))
        return name;
    // The server's DataType node: its browse name, else its display name.
    std::shared_ptr<CReadResponse> response;
    // The order of the two attributes fixes the indices below: browse name 0, display name 1. A
    // failed read returns before KeepDataTypeName, so the next call for this type asks the server
    // again.
    if (!ReadSingleNodeAttributes(dataType, {kBrowseName, kDisplayName}, response) || !response)
        return name;
    // No GetAttributeValue overload takes a qualified name, so status, type and scalar form are
    // tested by hand before GetQualifiedName is called. Array type 0 is the scalar.
    if (response->Results.size() > 0 && Opc::Ua::IsGoodStatusCode(response->Results[0].StatusCode.GetCode()) &&
        response->Results[0].Value.GetBuiltInType() == Opc::Ua::BuiltInType_QualifiedName &&
        response->Results[0].Value.GetArrayType() == 0)
        name = response->Results[0].Value.GetQualifiedName().GetName();
    Opc::Ua::CLocalizedText displayName;
    if (name.empty() && response->Results.size() > 1 && GetAttributeValue(response->Results[1], displayName))
        name = displayName.GetText();
    // Reached whenever the server answered, even if neither attribute held a name; an empty name
    // is then passed on too.
    m_sessionManager->KeepDataTypeName(dataType, name);
    return name;
}

// Translates between two numberings that only partly agree. The cases use the order of
// kBuiltInTypeNames: Boolean stays 1, but Byte goes from 3 to 6, Int16 from 4 to 3 and String from
// 12 to 22. Types without a case, such as Int64 or Guid, give 0, as do a missing session manager,
// an unresolved type and an exception.
int32_t COpcUaNodeBrowser::GetPexolDataType(const CNodeId& dataType) {
    try {
        int builtInType = 0;
        if (!m_sessionManager || !m_sessionManager->GetBuiltInUaDataType(dataType, builtInType))
            return 0;
        switch (builtInType) {
            case 1:
                return 1;
            case 2:
                return 2;
            case 3:
                return 6;
            case 4:
                return 3;
            case 5:
                return 7;
            case 6:
                return 4;
            case 7:
                return 8;
            case 10:
                return 10;
            case 11:
                return 11;
            case 12:
                return 22;
            case 13:
                return 13;
            case 15:
                return 21;
            default:
                return 0;
        }
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::GetPexolDataType(%ls): An unhandled exception was caught!",
                          m_settings.Url.c_str());
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Reads

void COpcUaNodeBrowser::ReadMultipleNodeAttributes(const CBrowseResult& result,
                                                   std::shared_ptr<CReadResponse>& response) {
    const wchar_t* url = m_settings.Url.c_str();
    utils::TraceInfo(L"-->COpcUaTagBrowser::ReadMultipleNodeAttributes");
    // Variables, node class 2, are counted first because the final size of the request depends on
    // their number, whether or not the loop below is cancelled.
    size_t count = 0;
    for (const CReferenceDescription& reference : result.References)
        count += reference.NodeClass == 2 ? 1 : 0;
    // With no Variable there is nothing to ask, and a server rejects a read without items.
    // response stays as the caller passed it, so null has to be expected after this call.
    if (count == 0)
        return;
    try {
        Opc::Ua::CReadRequest request = BuildReadRequest(m_callTimeout);
        for (const CReferenceDescription& reference : result.References) {
            // A cancel ends only the collecting; the request is still sent at full size. Cancelled
            // after 2 of 5 Variables, it has 6 filled items and is resized to 15, so the result
            // indices of the later Variables still exist when their properties are filled.
            if (IsCancelled()) {
                utils::TraceInfo(
                    L"COpcUaTagBrowser::ReadMultipleNodeAttributes(%ls): Browse has been 'Canceled' by "
                    L"user.",
                    url);
                break;
            }
            if (reference.NodeClass != 2)
                continue;
            const CNodeId& nodeId = reference.NodeId.GetNodeId();
            // SetVariableProperties takes the results in just this order: Variable k, counted from
            // 0, owns 3k for the data type, 3k + 1 for the array dimensions and 3k + 2 for the
            // value rank. Change both places together.
            AddNodeAttribute(request, nodeId, kDataType);
            AddNodeAttribute(request, nodeId, kArrayDimensions);
            AddNodeAttribute(request, nodeId, kValueRank);
        }
        // Items of the Variables left after a cancel stay in the request, empty.
        request.NodesToRead.resize(static_cast<uint32_t>(3 * count));
        // Tested just before m_session is used. The exception is caught in this method, so the
        // caller sees only that response was not set.
        if (!IsConnected())
            throw CStatusCodeException(Opc::Ua::StatusCodes::BadInvalidState);
        std::shared_ptr<CReadResponse> read = m_session->get_SvcSetAttribute()->Read(request);
        // Results are matched to nodes by position alone, so a response with another number of
        // entries is refused as a whole; it could give a node the attributes of its neighbour.
        if (!read || read->Results.size() != static_cast<size_t>(request.NodesToRead.size()))
            throw CStatusCodeException(Opc::Ua::StatusCodes::BadUnexpectedError);
        if (!Opc::Ua::IsGoodStatusCode(read->ResponseHeader.ServiceResult))
            throw CStatusCodeException(read->ResponseHeader.ServiceResult);
        // Handed over only after the checks. After a failure the caller's pointer is unchanged and
        // no half-checked response gets out.
        response = read;
        utils::TraceInfo(L"<--COpcUaTagBrowser::ReadMultipleNodeAttributes");
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaTagBrowser::ReadMultipleNodeAttributes(%ls): Exception: %hs (Status code = 0x%08X).",
                          url, e.what(), e.GetStatusCode());
        utils::TraceInfo(L"<--COpcUaTagBrowser::ReadMultipleNodeAttributes");
    } catch (...) {
        utils::TraceError(L"COpcUaTagBrowser::ReadMultipleNodeAttributes(%ls): An unhandled exception was caught!",
                          url);
        utils::TraceInfo(L"<--COpcUaTagBrowser::ReadMultipleNodeAttributes");
    }
}

// Results stand in the order of attributes. True means only that the call returned: the response
// may still be null, shorter than asked or hold bad status codes, so callers test all three.
// Exceptions other than CStatusCodeException pass through to the caller.
bool COpcUaNodeBrowser::ReadSingleNodeAttributes(const CNodeId& nodeId, const std::vector<uint32_t>& attributes,
                                                 std::shared_ptr<CReadResponse>& response) {
    try {
        Opc::Ua::CReadRequest request = BuildReadRequest(m_callTimeout);
        for (uint32_t attribute : attributes)
            AddNodeAttribute(request, nodeId, attribute);
        if (!IsConnected())
            throw CStatusCodeException(Opc::Ua::StatusCodes::BadInvalidState);
        response = m_session->get_SvcSetAttribute()->Read(request);
        return true;
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::ReadSingleNodeAttributes(%ls): Exception: %hs (Status code = 0x%08X).",
                          m_settings.Url.c_str(), e.what(), e.GetStatusCode());
    }
    return false;
}

// Follows the HasTypeDefinition reference, which costs a call to the server. When the browse fails
// or finds nothing, both outputs keep their values, so callers start them as empty and 0.
void COpcUaNodeBrowser::GetObjectTypeName(const CNodeId& nodeId, std::wstring& typeName, uint16_t& namespaceIndex) {
    try {
        CByteString continuationPoint;
        Opc::Ua::CBrowseResult result;
        if (BrowseOpcUaObject(nodeId, CNodeId(0, NodeIds::HasTypeDefinition), 0, 700, false, continuationPoint, result,
                              0) == kBrowseOk &&
            !result.References.empty()) {
            typeName = result.References[0].BrowseName.GetName();
            // This is the namespace of the type node. It can differ from that of the instance: an
            // object in namespace 3 may have a type from namespace 0.
            namespaceIndex = result.References[0].NodeId.GetNodeId().GetNamespaceIndex();
        }
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::GetObjectTypeName(%ls): Exception: %hs (Status code = 0x%08X).",
                          m_settings.Url.c_str(), e.what(), e.GetStatusCode());
    }
}

// Decides by the exact browse name of the type, so a subtype of another name is no folder here.
// Each call browses the server, while GetNodePropertyValue compares the type id that the reference
// already carries.
bool COpcUaNodeBrowser::IsFolderType(const CNodeId& nodeId) {
    std::wstring typeName;
    uint16_t namespaceIndex = 0;
    GetObjectTypeName(nodeId, typeName, namespaceIndex);
    return typeName == L"FolderType";
}

// An empty text can mean a failed read, a bad status or a node whose display name is empty; the
// caller cannot tell these apart.
std::wstring COpcUaNodeBrowser::ReadDisplayName(const CNodeId& nodeId) {
    std::shared_ptr<CReadResponse> response;
    Opc::Ua::CLocalizedText name;
    if (ReadSingleNodeAttributes(nodeId, {kDisplayName}, response) && response && !response->Results.empty() &&
        GetAttributeValue(response->Results[0], name))
        return name.GetText();
    return {};
}

// Answers for one rule only: true when the node's modelling rule is ExposesItsArray. A node with
// another rule, such as Mandatory, gives false, and so does a failed browse.
bool COpcUaNodeBrowser::IsModellingRuleExists(const CNodeId& nodeId) {
    try {
        CByteString continuationPoint;
        Opc::Ua::CBrowseResult result;
        if (BrowseOpcUaObject(nodeId, CNodeId(0, NodeIds::HasModellingRule), 0, 700, false, continuationPoint, result,
                              0) != kBrowseOk)
            return false;
        for (const CReferenceDescription& reference : result.References) {
            if (reference.NodeId.GetNodeId() == CNodeId(0, NodeIds::ExposesItsArray))
                return true;
        }
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::IsModellingRuleExists(%ls): Exception: %hs (Status code = 0x%08X).",
                          m_settings.Url.c_str(), e.what(), e.GetStatusCode());
    }
    return false;
}

// ---------------------------------------------------------------------------
// Property filling

std::shared_ptr<CPropertyValues2> COpcUaNodeBrowser::GetNodePropertyValue(const CReferenceDescription& reference,
                                                                          const CReadResponse* readResponse,
                                                                          int32_t& readIndex, int32_t flags) {
    // Folders are sorted out first, as GetFolderPropertyValue builds their objects. Null means
    // that this node yields no tag. readIndex moves only for Variables, the one class for which
    // ReadMultipleNodeAttributes requested results.
    const Opc::Ua::CNodeId& type = reference.TypeDefinition.GetNodeId();
    if (type == CNodeId(0, NodeIds::FolderType))
        return nullptr;
    if (reference.NodeClass == 1)
        return GetObjectPropertyValue(reference, flags);
    if (reference.NodeClass == 2)
        return GetVariablePropertyValue(reference, readResponse, readIndex, flags);
    return nullptr;
}

std::shared_ptr<CPropertyValues2> COpcUaNodeBrowser::GetObjectPropertyValue(const CReferenceDescription& reference,
                                                                            int32_t flags) {
    std::shared_ptr<CPropertyValues2> object;
    // A failure while filling does not discard the object: the caller gets it with the properties
    // set so far. Null comes back only if CreatePropertyValues returned none or threw.
    try {
        object = CreatePropertyValues();
        if (object) {
            SetObjectProperties(reference, object, flags);
            SetCommonProperties(reference, object);
        }
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::GetObjectPropertyValue(%ls): Exception: %hs (Status code = 0x%08X).",
                          m_settings.Url.c_str(), e.what(), e.GetStatusCode());
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::GetObjectPropertyValue(%ls): An unhandled exception was caught!",
                          m_settings.Url.c_str());
    }
    return object;
}

// readIndex stands on the last result already used, so a run over a response starts at -1. The
// first Variable then reads 0, 1 and 2 and leaves 2 behind, the next one reads 3, 4 and 5.
std::shared_ptr<CPropertyValues2> COpcUaNodeBrowser::GetVariablePropertyValue(const CReferenceDescription& reference,
                                                                              const CReadResponse* readResponse,
                                                                              int32_t& readIndex, int32_t flags) {
    // Every Variable owns three results, whatever happens while it is filled.
    const int32_t nextIndex = readIndex + 3;
    std::shared_ptr<CPropertyValues2> object;
    try {
        object = CreatePropertyValues();
        if (object) {
            SetVariableProperties(readIndex, reference, readResponse, object, flags);
            SetCommonProperties(reference, object);
        }
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::GetVariablePropertyValue(%ls): Exception: %hs (Status code = 0x%08X).",
                          m_settings.Url.c_str(), e.what(), e.GetStatusCode());
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::GetVariablePropertyValue(%ls): An unhandled exception was caught!",
                          m_settings.Url.c_str());
    }
    // Taken from the value at entry, not from the increments made on the way. If filling breaks
    // off after the first of three results, the next Variable still begins at its own data type.
    readIndex = nextIndex;
    return object;
}

// Creates CFolderValues directly instead of asking CreatePropertyValues, so this version gives the
// same class in whichever browser inherits it. m_typePath has to be that of the folder's
// surroundings before the call. Address, kind and namespace are not set.
std::shared_ptr<CPropertyValues2> COpcUaNodeBrowser::GetFolderPropertyValue(const CReferenceDescription& reference,
                                                                            int32_t) {
    std::shared_ptr<CPropertyValues2> object;
    try {
        object = std::make_shared<CFolderValues>();
        object->SetStructureTypeId(m_typePath);
        SetCommonProperties(reference, object);
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::GetFolderPropertyValue(%ls): Exception: %hs (Status code = 0x%08X).",
                          m_settings.Url.c_str(), e.what(), e.GetStatusCode());
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::GetFolderPropertyValue(%ls): An unhandled exception was caught!",
                          m_settings.Url.c_str());
    }
    return object;
}

void COpcUaNodeBrowser::SetCommonProperties(const CReferenceDescription& reference,
                                            const std::shared_ptr<CPropertyValues2>& object) {
    if (!object)
        return;
    // A name "Speed" in namespace 2 is stored as "2:Speed". Without a name the property stays
    // unset, as an index and a colon alone would name nothing.
    if (!reference.BrowseName.GetName().empty()) {
        std::wostringstream browseName;
        browseName << reference.BrowseName.GetNamespaceIndex() << L":" << reference.BrowseName.GetName();
        object->SetBrowseName(browseName.str());
    }
    object->SetNodeClass(GetNodeClassText(reference.NodeClass));
    const CNodeId& nodeId = reference.NodeId.GetNodeId();
    // ReadNodeDetails later reads the first id of this list and fails on an empty one, so an
    // object that missed this step cannot be given its details.
    object->SetNodeIds({nodeId});
    object->SetIdText(ConvertNodeIdToString(nodeId));
    object->SetName(ShownName(reference));
}

void COpcUaNodeBrowser::SetObjectProperties(const CReferenceDescription& reference,
                                            const std::shared_ptr<CPropertyValues2>& object, int32_t flags) {
    const CNodeId& nodeId = reference.NodeId.GetNodeId();
    object->SetNamespace(GetNamespaceText(nodeId.GetNamespaceIndex()));
    object->SetAddress(GetAddress(nodeId, 0, -1));
    object->SetKind(GetPropertyKind(reference, flags));
    // Decides where type and path come from. An object with a type of its own asks the server for
    // its type definition and is shown by its name alone; any other object is a part of something
    // larger and gets paths made from the current type and display path.
    const bool ownType =
        flags == 0 || ((flags & kFlagAllClasses) && (m_objectKind == 1 || m_objectKind == 3 || m_objectKind == 8));
    if (ownType) {
        std::wstring typeName;
        uint16_t typeNamespace = 0;
        GetObjectTypeName(nodeId, typeName, typeNamespace);
        object->SetStructureTypeId(typeName);
        object->SetDisplayPath(ShownName(reference));
        // This member outlasts the call. Parts and Variables filled later take their type
        // namespace from it, so the object that owns the type has to be processed before its
        // members.
        m_typeNamespace = GetNamespaceText(typeNamespace);
    } else {
        object->SetStructureTypeId(MakeTypePath(reference.BrowseName.GetName()));
        object->SetDisplayPath(MakeDisplayPath(ShownName(reference)));
    }
    object->SetStructureTypeNamespace(m_typeNamespace);
}

void COpcUaNodeBrowser::SetVariableProperties(int32_t& readIndex, const CReferenceDescription& reference,
                                              const CReadResponse* readResponse,
                                              const std::shared_ptr<CPropertyValues2>& object, int32_t flags) {
    CNodeId dataType;
    if (readResponse) {
        const auto& results = readResponse->Results;
        // Each of the three reads moves readIndex first and then takes the result, in the order of
        // the request. The index moves even if the attribute is bad, which keeps the next ones
        // aligned. An index beyond the response makes at() throw, and GetVariablePropertyValue
        // catches that.
        GetAttributeValue(results.at(static_cast<size_t>(++readIndex)), dataType);
        std::vector<uint32_t> dimensions;
        object->SetArraySize(GetArraySize(results.at(static_cast<size_t>(++readIndex)).Value, dimensions));
        int32_t valueRank = -1;
        if (GetAttributeValue(results.at(static_cast<size_t>(++readIndex)), valueRank))
            object->SetValueRank(valueRank);
    }
    // Read back from the object, so that a rank the server did not deliver is replaced by the
    // object's own default and the address agrees with the stored property.
    const int32_t valueRank = object->GetValueRank();
    object->SetDataType(GetPexolDataType(dataType));
    const CNodeId& nodeId = reference.NodeId.GetNodeId();
    object->SetNamespace(GetNamespaceText(nodeId.GetNamespaceIndex()));
    object->SetDataTypeNodeId(dataType);
    // Identifier type 0 is the numeric one. A data type i=11 passes 11 to the address, while one
    // with a string, GUID or opaque identifier has no number and passes -1.
    const int32_t numeric = dataType.GetIdentifierType() == 0 ? static_cast<int32_t>(dataType.GetNumeric()) : -1;
    object->SetAddress(GetAddress(nodeId, numeric, valueRank));
    object->SetKind(GetPropertyKind(reference, flags));
    if (flags & kFlagStructureMember) {
        object->SetStructureTypeId(MakeTypePath(reference.BrowseName.GetName()));
        if (auto tag = std::dynamic_pointer_cast<CTagValues>(object)) {
            const int32_t kind = tag->GetKind();
            // Kinds 2 and 4 take the path reached so far as it is; the other kinds add their shown
            // name to it.
            tag->SetDisplayPath(kind == 2 || kind == 4 ? m_displayPath : MakeDisplayPath(ShownName(reference)));
        }
    } else {
        object->SetStructureTypeId(L"");
        object->SetDisplayPath(ShownName(reference));
    }
    object->SetStructureTypeNamespace(m_typeNamespace);
}

// Adds the costlier details to one object that the browse has already filled. Mode 0 reads the
// description and names the data type, mode 1 adds the attributes suited to the kind, mode 2 the
// event notifier. Kind, value rank and data type id must be set beforehand, as they choose what is
// read.
HRESULT COpcUaNodeBrowser::ReadNodeDetails(const void*, int32_t mode, std::shared_ptr<CPropertyValues2> object) {
    if (!object || object->GetNodeIds().empty())
        return kBrowseFailed;
    // An unknown mode is no error: the object stays unchanged and the server is not asked.
    if (mode < 0 || mode > 2)
        return kBrowseOk;
    const int32_t kind = object->GetKind();
    const bool variable = kind == 1 || kind == 3;
    const bool isObject = kind == 2 || kind == 4;
    // The description is requested in each mode and always first, so it is result 0. Whatever is
    // appended below begins at index 1.
    std::vector<uint32_t> attributes{kDescription};
    bool valueRead = false;
    if (mode == 1) {
        if (variable) {
            // This order is repeated by the indices further down: access level 1, sampling
            // interval 2, user access level 3. A new attribute put between them would shift those.
            attributes.insert(attributes.end(), {kAccessLevel, kMinimumSamplingInterval, kUserAccessLevel});
        } else if (isObject) {
            attributes.push_back(kEventNotifier);
        }
        // A rank of -1 is a scalar, which has no dimensions, so its value is not fetched. For the
        // others the value itself tells the real lengths. It is appended last and found again as
        // the last attribute, index 4 for a variable.
        if (object->GetValueRank() != -1) {
            attributes.push_back(kValue);
            valueRead = true;
        }
    } else if (mode == 2) {
        attributes.push_back(kEventNotifier);
    }
    std::shared_ptr<CReadResponse> response;
    if (!ReadSingleNodeAttributes(object->GetNodeIds().front(), attributes, response) || !response ||
        response->Results.empty())
        return kBrowseFailed;
    const auto& results = response->Results;
    // An index beyond a short response gives an empty value. GetAttributeValue then returns false
    // and the property keeps what it had, so no caller below needs a size check.
    auto result = [&](size_t i) { return i < results.size() ? results[i] : CDataValue(); };
    Opc::Ua::CLocalizedText description;
    if (GetAttributeValue(result(0), description))
        object->SetDescription(description.GetText());
    uint8_t bits = 0;
    if (mode == 0) {
        object->SetOpcUaDataType(GetOpcUaDataType(object->GetDataTypeNodeId(), L""));
    } else if (mode == 2) {
        if (GetAttributeValue(result(1), bits))
            object->SetEventNotifier(GetEventNotifierText(bits));
    } else if (isObject) {
        if (GetAttributeValue(result(1), bits))
            object->SetEventNotifier(GetEventNotifierText(bits));
    } else if (variable) {
        // Access levels, sampling interval and dimensions exist only on CTagValues. An object of
        // another class passes these steps with a null tag and still gets its data type name.
        auto tag = std::dynamic_pointer_cast<CTagValues>(object);
        if (tag && GetAttributeValue(result(1), bits))
            tag->SetAccessLevel(GetAccessLevelText(bits));
        double interval = 0;
        if (tag && GetAttributeValue(result(2), interval)) {
            std::wostringstream text;
            text << interval;
            tag->SetMinimumSamplingInterval(text.str());
        }
        if (tag && GetAttributeValue(result(3), bits))
            tag->SetUserAccessLevel(GetAccessLevelText(bits));
        std::wstring dimensions;
        if (valueRead) {
            const CDataValue value = result(attributes.size() - 1);
            if (value.StatusCode.IsGood())
                dimensions = GetArrayDimensionsText(value.Value);
        }
        if (tag)
            tag->SetArrayDimension(dimensions);
        // For a Double holding a 2 by 3 matrix, dimensions is "[2,3]" and the stored name
        // "Double[2,3]". A scalar or a value with a bad status leaves dimensions empty and gives
        // the plain name.
        object->SetOpcUaDataType(GetOpcUaDataType(object->GetDataTypeNodeId(), dimensions));
    }
    // Single attributes that came back bad do not change the result; only a missing node id or a
    // read without any results reports failure.
    return kBrowseOk;
}

}  // namespace QvUaBrowser
