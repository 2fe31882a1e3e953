/*
 * Completes the declarations of a state machine type by writing the numbers of its states and
 * transitions and tying each transition to the two states it joins. Both parts tolerate
 * declarations that were not made, so one missing child does not stop the rest.
 */
#include "uasdk/model/members/StateMachineMembers.h"

#include "framework/Trace.h"
#include "uasdk/model/generated/types/StateType.h"
#include "uasdk/model/generated/types/TransitionType.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/ValueUpdateScope.h"

namespace Opc::Ua::Members {

namespace {

constexpr uint32_t FromState = 51;
constexpr uint32_t ToState = 52;

// The number properties are UInt32 variables: a value of any other type
// would be refused by their exact type check.
using NumberVariable = CSimpleVariable<uint32_t>;

// The cast gives null both for a missing property and for one of another class, so the two cases
// take the same path.
void WriteNumber(const std::shared_ptr<CBaseVariable>& property, uint32_t number) {
    SetVariableValue(std::dynamic_pointer_cast<NumberVariable>(property), number);
}

}  // namespace

void NumberState(const std::shared_ptr<CState>& state, uint32_t number) {
    WriteNumber(state ? state->get_StateNumber() : nullptr, number);
}

void NumberTransition(const std::shared_ptr<CTransition>& transition, uint32_t number) {
    WriteNumber(transition ? transition->get_TransitionNumber() : nullptr, number);
}

void LinkTransition(const std::shared_ptr<CTransition>& transition, const std::shared_ptr<CState>& from,
                    const std::shared_ptr<CState>& to) {
    // All three are tested before the first reference is added, so a transition never ends up with
    // a FromState but no ToState.
    if (!transition || !from || !to) {
        utils::TraceError(L"A transition or one of its states was not made; the transition is not linked");
        return;
    }
    transition->AddReference(CNodeId(0, FromState), false, CExpandedNodeId(from->get_NodeId()));
    transition->AddReference(CNodeId(0, ToState), false, CExpandedNodeId(to->get_NodeId()));
}

}  // namespace Opc::Ua::Members
