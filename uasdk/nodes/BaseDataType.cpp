#include "uasdk/nodes/BaseDataType.h"

namespace Opc::Ua {

void CBaseDataType::SetDisplayNameText(const std::wstring& locale, const std::wstring& text) {
    m_displayName.SetLocale(locale);
    m_displayName.SetText(text);
}

void CBaseDataType::ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) {
    NodeMutexGuard guard(this);
    if (attributeId != 8) {
        CNode::ReadAttribute(attributeId, timestampsToReturn, value);
        return;
    }
    value.Value.SetBoolean(get_IsAbstract());
    NodeCore::FinishAttributeRead(*this, attributeId, timestampsToReturn, value);
}

}  // namespace Opc::Ua
