#include "uasdk/model/instances/StateMachine.h"

#include "uasdk/base/Exceptions.h"
#include "uasdk/model/instances/StateVariable.h"
#include "uasdk/model/instances/TransitionVariable.h"

namespace Opc::Ua {

namespace {

// The stack's header has no name for it.
constexpr uint32_t StateMachineBadDataUnavailable = 0x809E0000;

}  // namespace

CStateMachine::CStateMachine(const CAddNodesItem& item) : CStateMachineGenerated(item) {}

CStateMachine::~CStateMachine() = default;

CVariant& CStateMachine::GetCurrentStateId(CVariant& value) {
    NodeMutexGuard guard(this);
    value = RequireCurrentState()->GetId();
    return value;
}

void CStateMachine::dispatch_notification_event(const utils::notification_param&) {}

std::shared_ptr<CStateVariable> CStateMachine::RequireCurrentState() const {
    if (!m_CurrentState)
        ThrowStatusCode(StateMachineBadDataUnavailable, "CStateMachine missing CurrentState");
    if (!m_CurrentState->get_Id())
        ThrowStatusCode(StateMachineBadDataUnavailable, "CStateMachine missing Id");
    return m_CurrentState;
}

std::shared_ptr<CTransitionVariable> CStateMachine::CheckedLastTransition() const {
    if (m_LastTransition && !m_LastTransition->get_Id())
        ThrowStatusCode(StateMachineBadDataUnavailable, "CStateMachine missing Id");
    return m_LastTransition;
}

}  // namespace Opc::Ua
