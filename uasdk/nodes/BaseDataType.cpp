/*
 * Supplies the root DataType node and gives enumeration DataTypes the property that lists their
 * values. Instance makes the singleton on first use and keeps it in TypeInstance, the one slot
 * that CurrentInstance reads and ReleaseInstance passes on for emptying. CreateEnumProperties
 * initialises the node first, then scans the descriptor's table once to choose between two
 * property forms, and fills the chosen one from the same table. ReadAttribute answers IsAbstract
 * itself and leaves the other attributes to the type base.
 */
#include "uasdk/nodes/BaseDataType.h"

#include <cstddef>

#include "uasdk/base/TextConversion.h"
#include "uasdk/encoding/EnumTypeDescriptor.h"
#include "uasdk/encoding/generated/EnumValueType.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/TypeSingleton.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/ValueUpdateScope.h"
#include "uasdk/nodes/VariableCreation.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {

struct BuiltInName {
    uint32_t id;
    const wchar_t* name;
};

// Searched from the front by GetBuiltInTypeName, so an entry may be added at any place. The ids
// have gaps (22, 24 and 29 are absent, for example), which rules out indexing by id; a lookup of
// 24 falls through to the empty string. The names are literals, so a returned pointer stays valid
// for the whole run.
constexpr BuiltInName kBuiltInNames[] = {
    {1, L"Boolean"},
    {2, L"SByte"},
    {3, L"Byte"},
    {4, L"Int16"},
    {5, L"UInt16"},
    {6, L"Int32"},
    {7, L"UInt32"},
    {8, L"Int64"},
    {9, L"UInt64"},
    {10, L"Float"},
    {11, L"Double"},
    {12, L"String"},
    {13, L"DateTime"},
    {14, L"Guid"},
    {15, L"ByteString"},
    {16, L"XmlElement"},
    {17, L"NodeId"},
    {18, L"ExpandedNodeId"},
    {19, L"StatusCode"},
    {20, L"QualifiedName"},
    {21, L"LocalizedText"},
    {23, L"DataValue"},
    {25, L"DiagnosticInfo"},
    {26, L"Number"},
    {27, L"Integer"},
    {28, L"UInteger"},
    {30, L"Image"},
    {288, L"IntegerId"},
    {289, L"Counter"},
    {290, L"Duration"},
    {291, L"NumericRange"},
    {292, L"Time"},
    {293, L"Date"},
    {294, L"UtcTime"},
    {295, L"LocaleId"},
    {311, L"ApplicationInstanceCertificate"},
    {388, L"SessionAuthenticationToken"},
    {521, L"ContinuationPoint"},
    {2000, L"ImageBMP"},
    {2001, L"ImageGIF"},
    {2002, L"ImageJPG"},
    {2003, L"ImagePNG"},
};

constexpr uint32_t HasProperty = 46;
constexpr uint32_t LocalizedTextType = 21;
constexpr uint32_t EnumValueType = 7594;
// Bits of SpecifiedAttributes. An attribute set without its bit can go unread:
// CBaseVariable::ApplyVariableAttributes, for one, takes DataType under its bit alone.
constexpr uint32_t DataTypeSpecified = 0x10;
constexpr uint32_t ValueRankSpecified = 0x80000;

// Whether the values run 0, 1, 2, ...: only a first value other than 0 or
// a step up by more than one breaks the run. Counts the entries.
bool IsPlainTable(const EnumValueDescriptor* values, std::size_t& count) {
    bool plain = true;
    count = 0;
    int64_t previous = 0;
    // The table ends at the first entry with a null Name, and a null table counts as empty. The
    // scan goes on after the run is broken, because the caller sizes its array by the full count.
    for (const EnumValueDescriptor* entry = values; entry != nullptr && entry->Name != nullptr; ++entry, ++count) {
        // Values 0, 1, 2 pass. With 0, 1, 3 the last test is 3 > 1 + 1, so the table is not plain;
        // a table starting at 1 fails on its first entry.
        if (count == 0 ? entry->Value != 0 : entry->Value > previous + 1)
            plain = false;
        previous = entry->Value;
    }
    return plain;
}

}  // namespace

std::shared_ptr<CBaseDataType> CBaseDataType::TypeInstance;

CBaseDataType::CBaseDataType() : CBaseDataType(0, 24, 0, L"BaseDataType", L"", L"", L"", L"", 0) {
    m_isAbstract = true;
}

CBaseDataType::~CBaseDataType() = default;

std::shared_ptr<CBaseDataType> CBaseDataType::Instance(const std::shared_ptr<INodeMgt>& ns) {
    // Once the singleton exists, ns is not looked at: a later call with another manager gets the
    // same node.
    if (TypeInstance)
        return TypeInstance;
    return TypeSingleton::Install(TypeInstance, TypeSingleton::Construct<CBaseDataType>(), ns);
}

std::shared_ptr<CBaseDataType> CBaseDataType::CurrentInstance() { return TypeInstance; }

void CBaseDataType::ReleaseInstance(const std::shared_ptr<INodeMgt>& ns) { TypeSingleton::Release(TypeInstance, ns); }

const wchar_t* CBaseDataType::GetBuiltInTypeName(uint32_t numericId) {
    for (const BuiltInName& entry : kBuiltInNames) {
        if (entry.id == numericId)
            return entry.name;
    }
    return L"";
}

void CBaseDataType::CreateEnumProperties(const std::shared_ptr<INodeMgt>& ns, const EnumTypeDescriptor& descriptor) {
    // Comes before the count test, so that a type without values is still initialised in ns.
    Initialize(ns);
    std::size_t count = 0;
    const bool plain = IsPlainTable(descriptor.Values, count);
    if (count == 0)
        return;
    // The property hangs below this node by HasProperty. Access level 3 is the read bit (1) plus
    // the write bit (2), and -1.0 is the one sampling interval that CBaseVariable's own setter
    // accepts.
    CAddVariable record(get_NodeId(), CNodeId(0, HasProperty), get_NodeId().GetNamespaceIndex(), descriptor.PropertyId,
                        0, plain ? L"EnumStrings" : L"EnumValues", L"", L"", L"", L"", 0, 3, -1.0, false);
    record.Attributes().DataType = CNodeId(0, plain ? LocalizedTextType : EnumValueType);
    record.Attributes().ValueRank = 1;
    // Or-ed in, since the constructor has already set the bits of the attributes it always
    // specifies.
    record.Attributes().SpecifiedAttributes |= DataTypeSpecified | ValueRankSpecified;
    if (plain) {
        auto property = CreateProperty<CArrayVariable<CLocalizedText>>(record, ns, true);
        auto scope = property->BeginValueUpdate();
        auto& names = scope.Value();
        names.reserve(count);
        // No number is stored with a name; its position stands for the value. For a table 0 "Off",
        // 1 "On" the text "On" lands at index 1.
        for (std::size_t i = 0; i < count; ++i)
            names.push_back(CLocalizedText(L"", Utf8ToWide(descriptor.Values[i].Name)));
        return;
    }
    auto property = CreateProperty<CEncodeableArrayVariable<CEnumValueType>>(record, ns, true);
    auto scope = property->BeginValueUpdate();
    auto& values = scope.Value();
    // Here each element carries its own number, so values such as 1, 2, 4 survive. Fields other
    // than Value and DisplayName stay as resize made them.
    values.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i].Value = descriptor.Values[i].Value;
        values[i].DisplayName = CLocalizedText(L"", Utf8ToWide(descriptor.Values[i].Name));
    }
}

std::shared_ptr<IType> CBaseDataType::GetSuperType() { return {}; }

std::shared_ptr<INode> CBaseDataType::NewInstance(const CAddNodesItem&) { return {}; }

void CBaseDataType::SetDisplayNameText(const std::wstring& locale, const std::wstring& text) {
    m_displayName.SetLocale(locale);
    m_displayName.SetText(text);
}

void CBaseDataType::ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) {
    // Still held during the base class call below; a thread may take a node's lock again while it
    // holds it.
    NodeMutexGuard guard(this);
    if (attributeId != AttributeIds::IsAbstract) {
        CTypeBase::ReadAttribute(attributeId, timestampsToReturn, value);
        return;
    }
    value.Value.SetBoolean(get_IsAbstract());
    NodeCore::FinishAttributeRead(*this, attributeId, timestampsToReturn, value);
}

}  // namespace Opc::Ua
