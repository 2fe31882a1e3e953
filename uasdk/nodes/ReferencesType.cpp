#include "uasdk/nodes/ReferencesType.h"

namespace Opc::Ua {

void CReferencesType::set_InverseName(const CLocalizedText& inverseName) {
    if (&inverseName != &m_inverseName)
        m_inverseName = inverseName;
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
            CNode::ReadAttribute(attributeId, timestampsToReturn, value);
            return;
    }
    NodeCore::FinishAttributeRead(*this, attributeId, timestampsToReturn, value);
}

}  // namespace Opc::Ua
