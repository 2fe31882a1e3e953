/*
 * Keeps the root variable type node as one shared instance and answers reads of its attributes.
 * Instance fills the static pointer through TypeSingleton, CurrentInstance hands out whatever the
 * pointer holds, and ReleaseInstance gives it back through TypeSingleton. ReadAttribute fetches
 * attributes 8 and 13 to 16 through the getters and leaves other ids to CTypeBase. The setters
 * store their argument unchecked, except the one for IsAbstract, which raises.
 */
#include "uasdk/nodes/BaseVariableType.h"

#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/nodes/TypeSingleton.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

std::shared_ptr<CBaseVariableType> CBaseVariableType::TypeInstance;

// Delegates to the long constructor, so m_isAbstract, which has no default initialiser, is set
// whichever constructor runs.
CBaseVariableType::CBaseVariableType()
    : CBaseVariableType(0, 62, 0, L"BaseVariableType", L"", L"", L"", L"", 0, true) {}

CBaseVariableType::CBaseVariableType(uint16_t namespaceIndex, uint32_t numericId, uint16_t browseNameNamespaceIndex,
                                     const wchar_t* browseName, const wchar_t* displayNameLocale,
                                     const wchar_t* displayNameText, const wchar_t* descriptionLocale,
                                     const wchar_t* descriptionText, uint32_t writeMask, bool isAbstract)
    : CTypeBase(namespaceIndex, numericId, browseNameNamespaceIndex, browseName, displayNameLocale, displayNameText,
                descriptionLocale, descriptionText, writeMask),
      m_isAbstract(isAbstract) {}

CBaseVariableType::~CBaseVariableType() = default;

std::shared_ptr<CBaseVariableType> CBaseVariableType::Instance(const std::shared_ptr<INodeMgt>& ns) {
    // Once the type exists, ns plays no part: a later call with another ns gets the same node.
    if (TypeInstance)
        return TypeInstance;
    return TypeSingleton::Install(TypeInstance, TypeSingleton::Construct<CBaseVariableType>(), ns);
}

// Makes nothing, so callers must expect an empty pointer before the first successful Instance
// call.
std::shared_ptr<CBaseVariableType> CBaseVariableType::CurrentInstance() { return TypeInstance; }

void CBaseVariableType::ReleaseInstance(const std::shared_ptr<INodeMgt>& ns) {
    TypeSingleton::Release(TypeInstance, ns);
}

std::shared_ptr<IType> CBaseVariableType::GetSuperType() { return {}; }

std::shared_ptr<INode> CBaseVariableType::NewInstance(const CAddNodesItem&) { return {}; }

bool CBaseVariableType::get_IsAbstract() const { return m_isAbstract; }

void CBaseVariableType::set_IsAbstract(bool) { RaiseNotImplemented(); }

const CVariant& CBaseVariableType::get_Value() const { return m_value; }

void CBaseVariableType::set_Value(const CVariant& value) { m_value = value; }

const CNodeId& CBaseVariableType::get_DataType() const { return m_dataType; }

void CBaseVariableType::set_DataType(const CNodeId& dataType) { m_dataType = dataType; }

int32_t CBaseVariableType::get_ValueRank() const { return m_valueRank; }

void CBaseVariableType::set_ValueRank(int32_t valueRank) { m_valueRank = valueRank; }

const BuiltInArray<uint32_t>& CBaseVariableType::get_ArrayDimensions() const { return m_arrayDimensions; }

void CBaseVariableType::set_ArrayDimensions(const BuiltInArray<uint32_t>& arrayDimensions) {
    m_arrayDimensions = arrayDimensions;
}

bool CBaseVariableType::IsAttributeValid(uint32_t attributeId) const {
    // Value to ArrayDimensions is the closed range 13 to 16: 14 passes here, while 17 is left to
    // the base class to decide.
    return attributeId == AttributeIds::IsAbstract ||
           (attributeId >= AttributeIds::Value && attributeId <= AttributeIds::ArrayDimensions) ||
           CTypeBase::IsAttributeValid(attributeId);
}

void CBaseVariableType::ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) {
    NodeMutexGuard guard(this);
    // Set before the switch so that a status left in the caller's DataValue does not survive a
    // successful read; the catch below overwrites it.
    value.StatusCode = OpcUa_Good;
    try {
        switch (attributeId) {
            case 8:
                value.Value.SetBoolean(get_IsAbstract());
                break;
            case 13:
                value.Value = get_Value();
                break;
            case 14:
                value.Value.SetNodeId(get_DataType());
                break;
            case 15:
                value.Value.SetInt32(get_ValueRank());
                break;
            case 16:
                value.Value.SetContainer(get_ArrayDimensions());
                break;
            default:
                CTypeBase::ReadAttribute(attributeId, timestampsToReturn, value);
                // Returns at once because the base call was given timestampsToReturn itself; the
                // stamping below is for the attributes handled here.
                return;
        }
    } catch (const CStatusCodeException& e) {
        // Execution goes on after the catch, so a read that failed with a status code still gets
        // its timestamps. Other exception types leave the method.
        value.StatusCode = e.GetStatusCode();
    }
    if (timestampsToReturn == TimestampsToReturn_Neither)
        return;
    // Neither has already returned, so Server and Both get the server time here.
    if (timestampsToReturn != TimestampsToReturn_Source) {
        value.ServerTimestamp = get_ServerTimestamp(attributeId);
        value.ServerPicoseconds = 0;
    }
    // The source time goes with the Value alone: with Both, attribute 13 gets two timestamps and
    // attribute 14 just the server's. No time is stored with m_value, so the present is used.
    if (attributeId == AttributeIds::Value && timestampsToReturn != TimestampsToReturn_Server) {
        value.SourceTimestamp = NodeCore::Now();
        value.SourcePicoseconds = 0;
    }
}

}  // namespace Opc::Ua
