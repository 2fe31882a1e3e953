// CFiniteStateMachine: the node of a FiniteStateMachineType instance. Its
// states and transitions are objects of its type; at set-up it reads them
// into a state table, binds the Executable flag of the owner's and its own
// methods to the states, and from then on changes state when its owner
// asks with a CStateChangeParameter, keeping CurrentState and
// LastTransition up to date and reporting each transition as a
// TransitionEvent to whoever listens. Nested below another machine it
// becomes inactive when that machine leaves the state hosting it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "uasdk/base/DateTime.h"
#include "uasdk/model/generated/types/FiniteStateMachineType.h"

namespace Opc::Ua {

class CBaseObjectType;
class CMethod;
class CState;
class CStateChangeParameter;
class CTransition;
class CTransitionEvent;
class IObject;

// The static table an owner hands over: for each method (by the numeric
// identifier of its NodeId on the type) its Executable flag in each state
// (by the numeric identifier of the state node). An entry list ends with
// state key 0, the table with method id 0.
struct StateMethodEntry {
    uint32_t stateKey;
    bool executable;
};
struct StateMethodRow {
    uint32_t methodId;
    const StateMethodEntry* entries;
};

class CFiniteStateMachine : public CFiniteStateMachineGenerated {
public:
    struct MethodBinding {
        std::weak_ptr<CMethod> method;
        bool executable = false;
    };
    // One state of the type; the maps are keyed by the other state's key.
    struct StateRecord {
        std::weak_ptr<CState> state;
        std::weak_ptr<CFiniteStateMachineType> subStateMachineType;
        std::map<uint32_t, std::weak_ptr<CTransition>> incoming;
        std::map<uint32_t, std::weak_ptr<CTransition>> outgoing;
        std::vector<MethodBinding> methods;
    };
    using StateTable = std::map<uint32_t, StateRecord>;

    explicit CFiniteStateMachine(const CAddNodesItem& item);
    ~CFiniteStateMachine() override;

    // Read-only and inactive, the structure read from the type, the owner
    // found and observed, the methods of table (may be null) bound and,
    // with an event type, the transition event made. No state is entered.
    // An error leaves the steps done so far in place.
    virtual void Initialize(const std::shared_ptr<INodeMgt>& nodeMgt, const StateMethodRow* table,
                            const std::shared_ptr<CBaseObjectType>& eventType, uint32_t severity);
    // Stops observing what Initialize subscribed to.
    virtual void Uninitialize();
    // A TransitionEvent instance of eventType hanging below no node, the
    // machine and its event source marked as generating it.
    virtual void CreateTransitionEvent(const std::shared_ptr<INodeMgt>& nodeMgt,
                                       const std::shared_ptr<CBaseObjectType>& eventType, uint32_t severity);
    // Enters the target state of change; false when the machine has no
    // such state. Runs without the machine's lock on the notifying thread.
    virtual bool ChangeState(CStateChangeParameter& change);
    virtual void FillStateChange(CStateChangeParameter& change, const std::shared_ptr<CState>& state,
                                 const std::shared_ptr<CStateVariable>& variable);
    // Nothing for an empty transition.
    virtual void FillTransitionChange(CStateChangeParameter& change, const std::shared_ptr<CTransition>& transition,
                                      DateTime time);

    // Value changes of the parent machine's CurrentState Id (13) and state
    // change requests (4000); everything else is ignored.
    void dispatch_notification_event(const utils::notification_param& param) override;

    // The structure read from the type, for a look from outside.
    StateTable GetStateTable();
    std::shared_ptr<CTransitionEvent> GetTransitionEvent();
    std::shared_ptr<IObject> GetOwner();
    bool IsSubStateMachine();
    uint32_t GetHostStateNumber();

    // The set-up's steps, in the order Initialize takes them.
    void BuildCatalogue(const std::shared_ptr<INodeMgt>& nodeMgt);
    void CollectStates(const std::shared_ptr<INodeMgt>& nodeMgt, const std::vector<std::shared_ptr<INode>>& nodes);
    void CollectTransitions(const std::shared_ptr<INodeMgt>& nodeMgt, const std::vector<std::shared_ptr<INode>>& nodes);
    // Called on the owner machine: the first state in key order hosting a
    // sub-state machine of type.
    std::weak_ptr<CState> FindHostingState(const std::shared_ptr<INode>& type);
    void InitializeMethodes(const std::shared_ptr<INodeMgt>& nodeMgt, const StateMethodRow* table);
    // typeMethods: the methods of the types; instanceMethods: of the
    // nodes themselves. Both appended to.
    void CollectMethods(const std::shared_ptr<INodeMgt>& nodeMgt, std::vector<std::shared_ptr<CMethod>>& typeMethods,
                        std::vector<std::shared_ptr<CMethod>>& instanceMethods);
    // The instance method with the browse name of the type method whose
    // NodeId is id; empty when there is none.
    static std::shared_ptr<CMethod> FindMethodById(const std::vector<std::shared_ptr<CMethod>>& typeMethods,
                                                   const std::vector<std::shared_ptr<CMethod>>& instanceMethods,
                                                   uint32_t id);

protected:
    // The owner as Initialize would find it, for machines set up by hand.
    void SetOwnerObject(const std::shared_ptr<IObject>& owner);
    // The state variables' statuses BadStateNotActive, their values kept.
    void Deactivate();
    void ApplyExecutable(uint32_t stateKey);

private:
    std::shared_ptr<CStateVariable> CurrentStateId() const;
    std::shared_ptr<CFiniteStateMachine> OwnerMachine();
    std::shared_ptr<utils::INotifier> ParentIdNotifier();

    std::weak_ptr<CFiniteStateMachineType> m_type;
    std::weak_ptr<IObject> m_owner;
    bool m_subStateMachine = false;
    uint32_t m_hostStateNumber = 0;
    StateTable m_states;
    std::weak_ptr<CState> m_currentState;
    std::shared_ptr<CTransitionEvent> m_transitionEvent;
};

// The single type definition of node, as a finite state machine type
// (empty when it is another type). BadUnexpectedError "missing type
// definition" or "too many type definitions!" otherwise.
std::shared_ptr<CFiniteStateMachineType> FindTypeDefinition(const std::shared_ptr<INodeMgt>& nodeMgt,
                                                            const std::shared_ptr<INode>& node);
// Appends node's methods to methods and, with deviceIntegration, those of
// its "MethodSet" object in the Device Integration namespace.
void BrowseMethodSet(const std::shared_ptr<INodeMgt>& nodeMgt, const std::shared_ptr<INode>& node,
                     bool deviceIntegration, std::vector<std::shared_ptr<CMethod>>& methods);
// The first node above owner, through the owners of state machines, that
// is no state machine.
std::shared_ptr<INode> FindEventSource(const std::shared_ptr<INodeMgt>& nodeMgt, const std::weak_ptr<INode>& owner);

}  // namespace Opc::Ua
