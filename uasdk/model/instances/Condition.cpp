#include "uasdk/model/instances/Condition.h"

#include "uasdk/base/Exceptions.h"
#include "uasdk/model/instances/TwoStateVariable.h"
#include "uasdk/nodes/ValueUpdateScope.h"
#include "uasdk/nodes/Variable.h"

namespace Opc::Ua {

CCondition::CCondition(const CAddNodesItem& item) : CConditionGenerated(item) {}

CCondition::~CCondition() = default;

void CCondition::Disable() { RaiseNotImplemented(); }

void CCondition::Enable() { RaiseNotImplemented(); }

void CCondition::OnAddCommentCall(const CByteString&, const CLocalizedText&) { RaiseNotImplemented(); }

void CCondition::OnRespondCall(int32_t) { RaiseNotImplemented(); }

bool CCondition::IsReportable() { return GetEnabledStateValue(); }

bool CCondition::GetEnabledStateValue() {
    NodeMutexGuard guard(this);
    std::shared_ptr<IVariable> id = m_EnabledState ? m_EnabledState->get_Id() : nullptr;
    return GetVariableValue(id).GetBoolean();
}

}  // namespace Opc::Ua
