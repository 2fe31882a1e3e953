// CStateMachine: the node of a StateMachineType instance. Its CurrentState
// tells the state it is in; the finite state machines derived from it
// learn their states from their type and change them on request.
#pragma once

#include <memory>

#include "uasdk/base/Variant.h"
#include "uasdk/model/generated/types/StateMachineType.h"

namespace Opc::Ua {

class CStateMachine : public CStateMachineGenerated {
public:
    explicit CStateMachine(const CAddNodesItem& item);
    ~CStateMachine() override;

    // value = CurrentState's Id value; an empty Variant before the machine
    // entered a state. BadDataUnavailable "CStateMachine missing
    // CurrentState" (or "... missing Id") when a child is missing.
    virtual CVariant& GetCurrentStateId(CVariant& value);

    // A plain state machine does nothing on request.
    void dispatch_notification_event(const utils::notification_param& param) override;

protected:
    // CurrentState with its Id, LastTransition (may be empty) with its Id;
    // the machine's run time relies on these children, so a missing one
    // raises BadDataUnavailable instead of being passed over.
    std::shared_ptr<CStateVariable> RequireCurrentState() const;
    std::shared_ptr<CTransitionVariable> CheckedLastTransition() const;
};

}  // namespace Opc::Ua
