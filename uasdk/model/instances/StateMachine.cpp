/*
 * Reads the identity of the current state and checks the children that a machine depends on,
 * taking the machine's lock before the state variable's own, an order that other code needing both
 * has to keep.
 */
#include "uasdk/model/instances/StateMachine.h"

#include "uasdk/base/Exceptions.h"
#include "uasdk/model/instances/StateVariable.h"
#include "uasdk/model/instances/TransitionVariable.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

CStateMachine::CStateMachine(const CAddNodesItem& item) : CStateMachineGenerated(item) {}

CStateMachine::~CStateMachine() = default;

CVariant& CStateMachine::GetCurrentStateId(CVariant& value) {
    NodeMutexGuard guard(this);
    // RequireCurrentState raises before the assignment, so value keeps its former content when a
    // child is missing.
    value = RequireCurrentState()->GetId();
    return value;
}

void CStateMachine::dispatch_notification_event(const utils::notification_param&) {}

std::shared_ptr<CStateVariable> CStateMachine::RequireCurrentState() const {
    if (!m_CurrentState)
        ThrowStatusCode(StatusCodes::BadDataUnavailable, "CStateMachine missing CurrentState");
    if (!m_CurrentState->get_Id())
        ThrowStatusCode(StatusCodes::BadDataUnavailable, "CStateMachine missing Id");
    return m_CurrentState;
}

// A machine without LastTransition is accepted and yields null, which the caller must test for; a
// LastTransition that lacks its Id raises.
std::shared_ptr<CTransitionVariable> CStateMachine::CheckedLastTransition() const {
    if (m_LastTransition && !m_LastTransition->get_Id())
        ThrowStatusCode(StatusCodes::BadDataUnavailable, "CStateMachine missing Id");
    return m_LastTransition;
}

}  // namespace Opc::Ua
