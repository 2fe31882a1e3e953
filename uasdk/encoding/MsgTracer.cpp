/*
 * Turns one service message into indented text and passes it to the trace service, all within the
 * constructor. The message's type id selects a mask bit; if the service has that bit on, the
 * message encodes itself into this object, and each field arrives as a call to a Write function.
 * Those calls append to one text buffer, while a shared indentation string is lengthened before
 * nested content and shortened after it. On the way the first ServiceResult is remembered, because
 * the constructor needs it at the end to decide whether a fault is worth tracing.
 */
#include "uasdk/encoding/MsgTracer.h"

#include <cstring>

#include "framework/ITraceSrv.h"
#include "framework/Trace.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/ExpectedStatus.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/EnumTypeDescriptor.h"

namespace Opc::Ua {
namespace {

// Bit 63, well clear of the service bits, which run from 0 to 36.
constexpr uint64_t kServiceFaultMask = 0x8000000000000000ull;
// Padded with blanks to twelve characters.
constexpr const char* kSdkTag = "SdkStack    ";

// Inserting a null const char* into a stream is undefined, and the constructor itself passes a
// null field name to Encode.
const char* Name(const char* fieldName) { return fieldName != nullptr ? fieldName : ""; }

// Value texts: numbers in decimal, texts in UTF-8, the rest in the built-in
// types' narrow text forms.
template <class T>
void Put(std::ostream& out, const T& value) {
    using Opc::Ua::operator<<;
    // The using declaration makes the SDK's operators visible even for types whose own namespace
    // would not lead to them.
    out << value;
}
// On an exact match these plain overloads win over the template. An overload for a fundamental
// type must stand above Field, since later ones are not found when Field is instantiated.
void Put(std::ostream& out, bool value) { out << (value ? 1 : 0); }
void Put(std::ostream& out, Boolean value) { out << (value ? 1 : 0); }
// Streams treat the 8-bit integers as characters: without the cast, 65 would appear as the letter
// A.
void Put(std::ostream& out, int8_t value) { out << static_cast<int>(value); }
void Put(std::ostream& out, uint8_t value) { out << static_cast<int>(value); }
void Put(std::ostream& out, const std::wstring& value) { out << WideToUtf8(value); }

}  // namespace

const std::map<uint32_t, uint64_t>& ServiceTraceMaskTable() {
    // A local static is initialised once even when several threads arrive together, and is only
    // read afterwards, so callers need no lock.
    static const std::map<uint32_t, uint64_t> table = [] {
        // Request type ids in the order of their service's bit; the
        // response of each is the request's id + 3.
        const uint32_t requests[] = {420, 426, 435, 444, 450, 459, 465, 471, 477, 486, 492, 498, 504,
                                     525, 531, 552, 558, 564, 613, 619, 629, 662, 671, 698, 710, 749,
                                     761, 767, 773, 779, 785, 791, 797, 824, 830, 839, 845};
        std::map<uint32_t, uint64_t> masks;
        for (uint32_t bit = 0; bit < std::size(requests); ++bit) {
            // The index in the list is the bit, so 426 at index 1 gives mask 2, shared with its
            // response 429. Reordering or inserting ids would change what existing mask settings
            // select. The constant must be 64 bits wide because the indexes pass 31.
            masks[requests[bit]] = 1ull << bit;
            masks[requests[bit] + 3] = 1ull << bit;
        }
        masks[395] = kServiceFaultMask;
        return masks;
    }();
    return table;
}

CMsgTracer::CMsgTracer(const IEncodeable* message, bool full) {
    try {
        if (message == nullptr)
            return;
        const EncodeableTypeDescriptor* type = message->GetEncodeableType();
        const auto& table = ServiceTraceMaskTable();
        const auto found = table.find(type->TypeId);
        // An id outside the table gets mask 0, and the service is still asked about it.
        const uint64_t mask = found != table.end() ? found->second : 0;
        // The shared pointer keeps the service alive until the dump is handed over. Asking it
        // before any text is built keeps an unselected message cheap.
        const std::shared_ptr<utils::ITraceSrv> service = utils::trace_service();
        if (service == nullptr || !service->is_mask_enabled(mask))
            return;
        if (!full) {
            m_text << "{ " << type->TypeName << " }\n";
        } else {
            m_text << "\n{" << type->TypeName << "\n";
            Raise();
            // Each field calls back into this object. The null size would ask a real encoder to
            // write; here it is ignored.
            message->Encode(*this, nullptr, nullptr);
            Lower();
            m_text << "}\n";
        }
        // A timed-out request's fault is routine, and so is one its caller
        // expects (a Republish answered BadMessageNotAvailable tells that
        // the server still holds the subscription): only at level info.
        if (mask == kServiceFaultMask && m_serviceResultSeen &&
            (m_serviceResult == OpcUa_BadTimeout || ExpectedStatusScope::IsExpected(m_serviceResult)) &&
            !service->is_level_enabled(static_cast<int32_t>(utils::trace_level::info)))
            return;
        // The text goes in as an argument, not as the format, so a percent sign in a message value
        // is printed literally.
        service->trace_masked(mask, kSdkTag, "%s", m_text.str().c_str());
    } catch (...) {
        // A message that cannot be shown is not traced; the call goes on.
    }
}

// One line per field: indentation, name, tab, value. Array elements pass an empty name, so their
// line has only the indentation before the tab.
template <class T>
void CMsgTracer::Field(const char* fieldName, const T& value) {
    m_text << m_indent << Name(fieldName) << '\t';
    Put(m_text, value);
    m_text << '\n';
}

void CMsgTracer::ExtensionObjectField(const char* fieldName, const CExtensionObject& value) {
    m_text << m_indent << Name(fieldName) << '\t';
    if (value.GetEncoding() == CExtensionObject::EncodingEncodeable) {
        // Holding the shared pointer keeps the body alive while it is walked.
        const std::shared_ptr<IEncodeable> body = value.GetEncodeable();
        m_text << "{CExtensionObject\n";
        Raise();
        WriteEncodeable(body.get(), body->GetEncodeableType(), "", nullptr);
        Lower();
        m_text << m_indent << " }";
    } else {
        // A body that is not held as a decoded structure has no fields to walk and is shown in its
        // short text form.
        Put(m_text, value);
    }
    m_text << '\n';
}

void CMsgTracer::VariantField(const char* fieldName, const CVariant& value) {
    // The type and kind are tested first, so the extension object is fetched only from a variant
    // that holds a single one. Arrays of them and empty ones take the plain text form below.
    if (value.GetBuiltInType() == BuiltInType_ExtensionObject && value.GetArrayType() == ArrayKind_Scalar &&
        !value.GetExtensionObject().IsEmpty()) {
        ExtensionObjectField(fieldName, value.GetExtensionObject());
        return;
    }
    Field(fieldName, value);
}

template <class T, class F>
void CMsgTracer::ListArray(const BuiltInArray<T>* array, const char* fieldName, F element) {
    // A null array is shown like an empty one, with count 0.
    const size_t count = array != nullptr ? array->size() : 0;
    m_text << m_indent << '{' << Name(fieldName);
    Raise();
    m_text << '[' << count << "]\n";
    // The callback writes the whole line or block of its element, at the raised indentation.
    for (size_t i = 0; i < count; ++i)
        element((*array)[i]);
    Lower();
    m_text << m_indent << "}\n";
}

template <class T>
void CMsgTracer::NumberArray(const BuiltInArray<T>* array, const char* fieldName) {
    const size_t count = array != nullptr ? array->size() : 0;
    m_text << m_indent << '{' << Name(fieldName) << '[' << count << ']';
    // No line break follows the count, so the first number shares its line: without indentation,
    // Ids holding 7 and 8 gives "{Ids[2]", tab, 7, then a line with tab and 8, then the brace.
    for (size_t i = 0; i < count; ++i)
        Field("", (*array)[i]);
    m_text << "}\n";
}

// ---- structures and enumerations

void CMsgTracer::WriteEncodeableArray(const IEncodeableArray* array, const EncodeableTypeDescriptor* type, const char*,
                                      int32_t*) {
    const int32_t count = array != nullptr ? array->size() : 0;
    m_text << m_indent << "{ IEncodeableArray[" << count << "]\n";
    Raise();
    for (int32_t i = 0; i < count; ++i)
        WriteEncodeable(array->element(static_cast<uint32_t>(i)), type, "", nullptr);
    Lower();
    m_text << m_indent << "}\n";
}

void CMsgTracer::WriteEncodeable(const IEncodeable* value, const EncodeableTypeDescriptor*, const char* fieldName,
                                 int32_t*) {
    // The name comes from the value's own descriptor, not from the one passed in. The value must
    // not be null, unlike the arrays.
    m_text << m_indent << '{' << value->GetEncodeableType()->TypeName << '\n';
    Raise();
    value->Encode(*this, fieldName, nullptr);
    Lower();
    m_text << m_indent << "}\n";
}

void CMsgTracer::WriteEnumeratedArray(const IEnumeratedArray*, const char*, int32_t*) {}

void CMsgTracer::WriteEnumerated(const int32_t* value, const EnumTypeDescriptor* type, const char* fieldName,
                                 int32_t*) {
    // A missing descriptor and an unlisted value end in the same fixed text; the number itself is
    // not shown.
    const char* name = type != nullptr ? type->FindName(*value) : nullptr;
    Field(fieldName, std::string(name != nullptr ? name : "enum not found ???"));
}

// ---- arrays

#define PEXOL_TRACE_LIST(Name, T)                                                                        \
    void CMsgTracer::Write##Name##Array(const BuiltInArray<T>* array, const char* fieldName, int32_t*) { \
        ListArray(array, fieldName, [this](const T& e) { Field("", e); });                               \
    }
// Variants and extension objects are left out here because their elements may need unpacking.
// Inside these macros Name is the parameter, so the helper function of that name cannot be called
// there.
PEXOL_TRACE_LIST(DiagnosticInfo, CDiagnosticInfo)
PEXOL_TRACE_LIST(DataValue, CDataValue)
PEXOL_TRACE_LIST(LocalizedText, CLocalizedText)
PEXOL_TRACE_LIST(QualifiedName, CQualifiedName)
PEXOL_TRACE_LIST(StatusCode, CStatusCode)
PEXOL_TRACE_LIST(ExpandedNodeId, CExpandedNodeId)
PEXOL_TRACE_LIST(NodeId, CNodeId)
PEXOL_TRACE_LIST(XmlElement, CXmlElement)
PEXOL_TRACE_LIST(ByteString, CByteString)
PEXOL_TRACE_LIST(Guid, CGuid)
PEXOL_TRACE_LIST(DateTime, DateTime)
PEXOL_TRACE_LIST(String, std::wstring)
#undef PEXOL_TRACE_LIST

void CMsgTracer::WriteVariantArray(const BuiltInArray<CVariant>* array, const char* fieldName, int32_t*) {
    // Going through VariantField lets an element that holds a structure be unfolded field by
    // field.
    ListArray(array, fieldName, [this](const CVariant& e) { VariantField("", e); });
}

void CMsgTracer::WriteExtensionObjectArray(const BuiltInArray<CExtensionObject>* array, const char* fieldName,
                                           int32_t*) {
    ListArray(array, fieldName, [this](const CExtensionObject& e) { ExtensionObjectField("", e); });
}

#define PEXOL_TRACE_NUMBERS(Name, T)                                                                     \
    void CMsgTracer::Write##Name##Array(const BuiltInArray<T>* array, const char* fieldName, int32_t*) { \
        NumberArray(array, fieldName);                                                                   \
    }
PEXOL_TRACE_NUMBERS(Double, double)
PEXOL_TRACE_NUMBERS(Float, float)
PEXOL_TRACE_NUMBERS(UInt64, uint64_t)
PEXOL_TRACE_NUMBERS(Int64, int64_t)
PEXOL_TRACE_NUMBERS(UInt32, uint32_t)
PEXOL_TRACE_NUMBERS(Int32, int32_t)
PEXOL_TRACE_NUMBERS(UInt16, uint16_t)
PEXOL_TRACE_NUMBERS(Int16, int16_t)
PEXOL_TRACE_NUMBERS(Byte, uint8_t)
PEXOL_TRACE_NUMBERS(SByte, int8_t)
PEXOL_TRACE_NUMBERS(Boolean, Boolean)
#undef PEXOL_TRACE_NUMBERS

// ---- scalars

void CMsgTracer::WriteVariant(const CVariant* value, const char* fieldName, int32_t*) {
    VariantField(fieldName, *value);
}

void CMsgTracer::WriteExtensionObject(const CExtensionObject* value, const char* fieldName, int32_t*) {
    ExtensionObjectField(fieldName, *value);
}

void CMsgTracer::WriteStatusCode(const CStatusCode* value, const char* fieldName, int32_t*) {
    // Only the first field of this name counts, so a later one deeper in the message cannot
    // replace the result the constructor checks.
    if (!m_serviceResultSeen && fieldName != nullptr && std::strcmp(fieldName, "ServiceResult") == 0) {
        m_serviceResultSeen = true;
        m_serviceResult = value->GetCode();
    }
    Field(fieldName, *value);
}

// The secret of a user identity token (a user's password, an issued token)
// is a credential: the dump shows that it is there, never its bytes.
void CMsgTracer::WriteByteString(const CByteString* value, const char* fieldName, int32_t*) {
    // The match is by exact field name: a new field that carries a secret must be added here.
    if (fieldName != nullptr && (std::strcmp(fieldName, "Password") == 0 || std::strcmp(fieldName, "TokenData") == 0)) {
        Field(fieldName, std::string("{CByteString hidden}"));
        return;
    }
    Field(fieldName, *value);
}

void CMsgTracer::WriteXmlElement(const CXmlElement* value, const char* fieldName, int32_t*) {
    // The cast selects the text form of the byte string base.
    Field(fieldName, static_cast<const CByteString&>(*value));
}

#define PEXOL_TRACE_SCALAR(Name, T) \
    void CMsgTracer::Write##Name(const T* value, const char* fieldName, int32_t*) { Field(fieldName, *value); }
// The types missing from this list have their own functions above. Boolean is a plain bool here,
// unlike in the array list.
PEXOL_TRACE_SCALAR(DiagnosticInfo, CDiagnosticInfo)
PEXOL_TRACE_SCALAR(DataValue, CDataValue)
PEXOL_TRACE_SCALAR(LocalizedText, CLocalizedText)
PEXOL_TRACE_SCALAR(QualifiedName, CQualifiedName)
PEXOL_TRACE_SCALAR(ExpandedNodeId, CExpandedNodeId)
PEXOL_TRACE_SCALAR(NodeId, CNodeId)
PEXOL_TRACE_SCALAR(Guid, CGuid)
PEXOL_TRACE_SCALAR(DateTime, DateTime)
PEXOL_TRACE_SCALAR(String, std::wstring)
PEXOL_TRACE_SCALAR(Double, double)
PEXOL_TRACE_SCALAR(Float, float)
PEXOL_TRACE_SCALAR(UInt64, uint64_t)
PEXOL_TRACE_SCALAR(Int64, int64_t)
PEXOL_TRACE_SCALAR(UInt32, uint32_t)
PEXOL_TRACE_SCALAR(Int32, int32_t)
PEXOL_TRACE_SCALAR(UInt16, uint16_t)
PEXOL_TRACE_SCALAR(Int16, int16_t)
PEXOL_TRACE_SCALAR(Byte, uint8_t)
PEXOL_TRACE_SCALAR(SByte, int8_t)
PEXOL_TRACE_SCALAR(Boolean, bool)
#undef PEXOL_TRACE_SCALAR

}  // namespace Opc::Ua
