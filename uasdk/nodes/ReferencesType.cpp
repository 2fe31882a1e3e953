/*
 * Implements the root ReferenceType node and its shared instance. It adds three attributes to
 * those of the type base: reads and validity checks handle ids 8 to 10 here and pass the others
 * down.
 */
#include "uasdk/nodes/ReferencesType.h"

#include "uasdk/nodes/TypeSingleton.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

std::shared_ptr<CReferencesType> CReferencesType::TypeInstance;

// Delegating rules out member initialisers, so the two flags are set in the body, after the other
// constructor has left them false. Derived types use that constructor directly and start with both
// clear.
CReferencesType::CReferencesType() : CReferencesType(0, 31, 0, L"References", L"", L"", L"", L"", 0) {
    m_isAbstract = true;
    m_symmetric = true;
}

CReferencesType::~CReferencesType() = default;

std::shared_ptr<CReferencesType> CReferencesType::Instance(const std::shared_ptr<INodeMgt>& ns) {
    // Once the singleton exists, the ns argument is ignored.
    if (TypeInstance)
        return TypeInstance;
    return TypeSingleton::Install(TypeInstance, TypeSingleton::Construct<CReferencesType>(), ns);
}

std::shared_ptr<CReferencesType> CReferencesType::CurrentInstance() { return TypeInstance; }

void CReferencesType::ReleaseInstance(const std::shared_ptr<INodeMgt>& ns) { TypeSingleton::Release(TypeInstance, ns); }

std::shared_ptr<IType> CReferencesType::GetSuperType() { return {}; }

std::shared_ptr<INode> CReferencesType::NewInstance(const CAddNodesItem&) { return {}; }

void CReferencesType::set_InverseName(const CLocalizedText& inverseName) {
    if (&inverseName != &m_inverseName)
        m_inverseName = inverseName;
}

// The two ranges leave a gap at 7, UserWriteMask, which the node record does not report as valid.
bool CReferencesType::IsAttributeValid(uint32_t attributeId) const {
    return (attributeId >= AttributeIds::IsAbstract && attributeId <= AttributeIds::InverseName) ||
           CTypeBase::IsAttributeValid(attributeId);
}

void CReferencesType::ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) {
    NodeMutexGuard guard(this);
    switch (attributeId) {
        case 8:
            value.Value.SetBoolean(get_IsAbstract());
            break;
        case 9:
            value.Value.SetBoolean(get_Symmetric());
            break;
        case 10:
            value.Value.SetLocalizedText(get_InverseName());
            break;
        default:
            // Returns past FinishAttributeRead, which would set the status to Good over the base's
            // answer, such as a bad status for an unknown id.
            CTypeBase::ReadAttribute(attributeId, timestampsToReturn, value);
            return;
    }
    NodeCore::FinishAttributeRead(*this, attributeId, timestampsToReturn, value);
}

}  // namespace Opc::Ua
