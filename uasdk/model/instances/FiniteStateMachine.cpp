/*
 * Runs a state machine from the states and transitions declared under its type node. Initialize
 * reads them into a table keyed by numeric identifier, finds the owner and subscribes to it, then
 * optionally binds methods and creates a transition event. A change request reaches
 * dispatch_notification_event, goes through ChangeState, which writes the variables and reports
 * the event, and ends in ApplyExecutable. A machine owned by another one also watches the parent's
 * state Id and goes inactive when the parent leaves the hosting state. The node mutex guards the
 * table and the links, and a state change releases it before writing variables or notifying.
 */
#include "uasdk/model/instances/FiniteStateMachine.h"

#include <atomic>
#include <string>

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/BrowsePath.h"
#include "uasdk/encoding/generated/BrowsePathResult.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/RelativePathElement.h"
#include "uasdk/encoding/generated/ViewDescription.h"
#include "uasdk/model/generated/events/TransitionEventType.h"
#include "uasdk/model/generated/types/StateType.h"
#include "uasdk/model/generated/types/TransitionType.h"
#include "uasdk/model/instances/StateChangeParameter.h"
#include "uasdk/model/instances/StateVariable.h"
#include "uasdk/model/instances/TransitionVariable.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseObjectType.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/NodeRemoval.h"
#include "uasdk/nodes/TypedValue.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/Variable.h"
#include "uasdk/server/MonitoredEventItemParam.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {

// Numeric identifiers, in namespace 0, of the reference types used below.
constexpr uint32_t Organizes = 35;
constexpr uint32_t HasEventSource = 36;
constexpr uint32_t HasTypeDefinition = 40;
constexpr uint32_t GeneratesEvent = 41;
constexpr uint32_t HasComponent = 47;
constexpr uint32_t FromState = 51;
constexpr uint32_t ToState = 52;
constexpr uint32_t HasSubStateMachine = 117;
// Stands for an index not looked up yet.
constexpr uint16_t UnresolvedNamespace = 0xFFFF;
// The access level bits Initialize leaves on the state variables. It clears the complement, 0xF2,
// which includes the write bit 0x02.
constexpr uint8_t OwnAccessLevelKept = 0x0D;

const wchar_t* const DeviceIntegrationUri = L"http://opcfoundation.org/UA/DI/";

// Shared by every machine of the process; whichever needs it first resolves
// it, and all of them compute the same values.
std::atomic<bool> deviceIntegrationOn{true};
// CollectMethods fills this on first need. A failed lookup switches deviceIntegrationOn off for
// the rest of the process, so it is not tried again.
std::atomic<uint16_t> deviceIntegrationIndex{UnresolvedNamespace};

// Follows references of exactly the given type, without subtypes, and returns the target nodes
// that fit the class mask.
std::vector<std::shared_ptr<INode>> BrowseForward(const std::shared_ptr<INodeMgt>& nodeMgt, const INode& node,
                                                  uint32_t referenceType, uint32_t nodeClassMask) {
    CBrowseDescription description;
    description.NodeId = node.get_NodeId();
    description.BrowseDirection = BrowseDirection_Forward;
    description.ReferenceTypeId = CNodeId(0, referenceType);
    description.IncludeSubtypes = false;
    description.NodeClassMask = nodeClassMask;
    description.ResultMask = 0;
    return nodeMgt->Browse(CViewDescription(), description, nullptr);
}

// The table key is the number alone; the namespace index is not part of it. A NodeId with any
// other kind of identifier throws.
uint32_t KeyOf(const INode& node) {
    const CNodeId& nodeId = node.get_NodeId();
    if (nodeId.GetIdentifierType() != CNodeId::IdentifierNumeric)
        ThrowInvalidType();
    return nodeId.GetNumeric();
}

// Gives null when the node has no such reference, so callers must test the result.
std::shared_ptr<INode> FirstTarget(const std::shared_ptr<INodeMgt>& nodeMgt, INode& node, uint32_t referenceType) {
    const CNodeId target = node.GetFirstTarget(CNodeId(0, referenceType)).GetNodeId();
    return target.IsNull() ? nullptr : nodeMgt->FindNode(target);
}

// The value of a variable of any class, status Good; an empty child is
// passed over.
void SetVariant(const std::shared_ptr<CBaseVariable>& child, const CVariant& value) {
    if (child)
        child->SetValue(value, OpcUa_Good);
}

// A state or transition without a number child yields an empty variant, not an error.
CVariant NumberOf(const std::shared_ptr<CBaseVariable>& number) {
    return number ? GetVariableValue(number) : CVariant();
}

// The text, Id and EffectiveDisplayName come from the change, where the requester may have set its
// own; Name and Number come from the state node. Children the variable lacks are passed over, so
// the same code serves CurrentState and the event's ToState.
void ApplyState(const CStateChangeParameter& change, const CState& state, CStateVariable& variable) {
    SetVariableValue(variable.SharedFromThisAs<CSimpleVariable<CLocalizedText>>(), change.StateName);
    if (variable.get_Id())
        SetVariableValue<CVariant>(variable.get_Id(), change.StateNumber);
    if (variable.get_Name())
        SetChildValue<CQualifiedName>(variable.get_Name(), state.get_BrowseName());
    if (variable.get_Number())
        SetVariant(variable.get_Number(), NumberOf(state.get_StateNumber()));
    if (variable.get_EffectiveDisplayName())
        SetChildValue<CLocalizedText>(variable.get_EffectiveDisplayName(), change.EffectiveDisplayName);
}

// Works as ApplyState does, for LastTransition and the event's Transition. The change carries its
// times as ticks, so they are converted here.
void ApplyTransition(const CStateChangeParameter& change, const CTransition& transition,
                     CTransitionVariable& variable) {
    SetVariableValue(variable.SharedFromThisAs<CSimpleVariable<CLocalizedText>>(), change.TransitionName);
    if (variable.get_Id())
        SetVariableValue<CVariant>(variable.get_Id(), change.TransitionNumber);
    if (variable.get_Name())
        SetChildValue<CQualifiedName>(variable.get_Name(), transition.get_BrowseName());
    if (variable.get_Number())
        SetVariant(variable.get_Number(), NumberOf(transition.get_TransitionNumber()));
    if (variable.get_TransitionTime())
        SetChildValue<DateTime>(variable.get_TransitionTime(), DateTimeFromTicks(change.TransitionTime));
    if (variable.get_EffectiveTransitionTime())
        SetChildValue<DateTime>(variable.get_EffectiveTransitionTime(),
                                DateTimeFromTicks(change.EffectiveTransitionTime));
}

// Returns false without touching anything when the variable is not of class V, which lets
// MarkInactive try one class after another.
template <class V>
bool MarkInactiveAs(const std::shared_ptr<CBaseVariable>& variable) {
    const auto typed = std::dynamic_pointer_cast<V>(variable);
    if (!typed)
        return false;
    auto scope = typed->BeginValueUpdate();
    (void)scope.Value();
    scope.SetStatusCode(StatusCodes::BadStateNotActive);
    return true;
}

// The status only: the value stays (an empty Id could not be written back
// against its DataType).
void MarkInactive(const std::shared_ptr<CBaseVariable>& variable) {
    // The chain stops at the first class that matches, so one update is made at most.
    if (MarkInactiveAs<CVariable>(variable) || MarkInactiveAs<CSimpleVariable<CLocalizedText>>(variable) ||
        MarkInactiveAs<CSimpleVariable<CQualifiedName>>(variable) ||
        MarkInactiveAs<CSimpleVariable<uint32_t>>(variable) || MarkInactiveAs<CSimpleVariable<DateTime>>(variable))
        return;
    // A variable of some other class gets its present value written back with the bad status.
    variable->SetValue(variable->GetValue(), StatusCodes::BadStateNotActive);
}

// CurrentState and LastTransition with their children, as far as they exist.
std::vector<std::shared_ptr<CBaseVariable>> StateVariablesOf(const std::shared_ptr<CStateVariable>& current,
                                                             const std::shared_ptr<CTransitionVariable>& last) {
    std::vector<std::shared_ptr<CBaseVariable>> variables;
    if (current)
        variables = {current, current->get_Id(), current->get_Name(), current->get_Number(),
                     current->get_EffectiveDisplayName()};
    // A braced list in a range-for needs a single element type, hence the explicit conversions.
    if (last)
        for (const std::shared_ptr<CBaseVariable>& child :
             {std::shared_ptr<CBaseVariable>(last), std::shared_ptr<CBaseVariable>(last->get_Id()), last->get_Name(),
              last->get_Number(), last->get_TransitionTime(), last->get_EffectiveTransitionTime()})
            variables.push_back(child);
    // Optional children come back as null; dropping them here lets the callers use each entry
    // without a test.
    std::erase(variables, nullptr);
    return variables;
}

}  // namespace

CFiniteStateMachine::CFiniteStateMachine(const CAddNodesItem& item) : CFiniteStateMachineGenerated(item) {}

CFiniteStateMachine::~CFiniteStateMachine() = default;

// The order of the steps matters. The table must exist before InitializeMethodes looks up states
// in it, and the owner must be known before the parent's Id, the owner's methods and the event
// source can be found.
void CFiniteStateMachine::Initialize(const std::shared_ptr<INodeMgt>& nodeMgt, const StateMethodRow* table,
                                     const std::shared_ptr<CBaseObjectType>& eventType, uint32_t severity) {
    NodeMutexGuard guard(this);
    // Defaults for a machine that is not hosted by another one; they are replaced below once the
    // owner is known.
    m_subStateMachine = false;
    m_hostStateNumber = 0;

    const auto variables = StateVariablesOf(RequireCurrentState(), CheckedLastTransition());
    for (const std::shared_ptr<CBaseVariable>& variable : variables)
        ClearAccessLevelBits(variable, static_cast<uint8_t>(~OwnAccessLevelKept));
    // Until a state is entered, the variables show BadStateNotActive.
    Deactivate();

    const auto self = SharedFromThisAs<CFiniteStateMachine>();
    const std::shared_ptr<CFiniteStateMachineType> type = FindTypeDefinition(nodeMgt, self);
    m_type = type;
    m_states.clear();
    // When the type definition is of another class, type is null and the table stays empty, so
    // ChangeState then refuses every request.
    if (type)
        BuildCatalogue(nodeMgt);

    const std::shared_ptr<IObject> owner = GetOwnerObject(nodeMgt, self);
    m_owner = owner;
    const std::shared_ptr<CFiniteStateMachine> ownerMachine = OwnerMachine();
    // Any state machine as owner makes this a sub state machine, but the hosting state can be
    // found only if the owner is a finite one.
    m_subStateMachine = std::dynamic_pointer_cast<CStateMachine>(owner) != nullptr;
    if (ownerMachine && type) {
        // The owner's table must have been built before, as the search runs over it. If no state
        // there hosts this type, the host number stays 0.
        const std::shared_ptr<CState> host = ownerMachine->FindHostingState(type).lock();
        if (host)
            m_hostStateNumber = GetVariableValue<uint32_t>(host->get_StateNumber());
    }

    // Two sources are observed: the parent's state Id, which tells when the parent leaves the
    // hosting state, and the owner, which passes on change requests.
    if (const std::shared_ptr<utils::INotifier> parentId = ParentIdNotifier())
        subscribe(parentId);
    if (const auto notifier = std::dynamic_pointer_cast<utils::INotifier>(owner))
        subscribe(notifier);

    if (table != nullptr)
        InitializeMethodes(nodeMgt, table);
    if (eventType)
        CreateTransitionEvent(nodeMgt, eventType, severity);
}

// The notifiers are looked up again instead of being stored, so this has to run while the owner is
// still alive; once it is gone, both steps are skipped.
void CFiniteStateMachine::Uninitialize() {
    NodeMutexGuard guard(this);
    if (const std::shared_ptr<utils::INotifier> parentId = ParentIdNotifier())
        unsubscribe(parentId);
    if (const auto notifier = std::dynamic_pointer_cast<utils::INotifier>(m_owner.lock()))
        unsubscribe(notifier);
}

// Creates one event node that is kept and reused for each reported transition. The fields that do
// not depend on the transition are set here, the others by ChangeState just before a report.
void CFiniteStateMachine::CreateTransitionEvent(const std::shared_ptr<INodeMgt>& nodeMgt,
                                                const std::shared_ptr<CBaseObjectType>& eventType, uint32_t severity) {
    NodeMutexGuard guard(this);
    // Through the type interface: the type class's static CreateInstance
    // would make a plain object.
    const std::shared_ptr<IType> instanceCreation = eventType;
    CAddObject record(CNodeId(), CNodeId(0, Organizes), nodeMgt->get_NamespaceIndex(), 0, 0, L"TransitionEvent", L"",
                      L"", L"", L"", 0, 0);
    const auto event =
        std::dynamic_pointer_cast<CTransitionEvent>(instanceCreation->CreateInstance(record, nodeMgt, false));
    // An instance of another class is refused, and an event from an earlier call is dropped too,
    // so no report goes out with old settings.
    if (!event) {
        m_transitionEvent.reset();
        ThrowInvalidType();
    }
    m_transitionEvent = event;

    const CNodeId& eventTypeId = eventType->get_NodeId();
    event->SetEventTypeValue(eventTypeId);
    event->SetSeverityValue(static_cast<uint16_t>(severity), false);
    event->SetSourceNameValue(get_BrowseName().GetName());
    event->SetSourceNodeValue(get_NodeId());

    AddReference(CNodeId(0, GeneratesEvent), false, CExpandedNodeId(eventTypeId));
    set_EventNotifier(1);

    // The source is the first owner up the chain that is not itself a state machine; there may be
    // none.
    const std::shared_ptr<INode> source = FindEventSource(nodeMgt, std::dynamic_pointer_cast<INode>(m_owner.lock()));
    if (source) {
        source->AddReference(CNodeId(0, HasEventSource), false, CExpandedNodeId(get_NodeId()));
        if (const auto object = std::dynamic_pointer_cast<IObject>(source))
            object->set_EventNotifier(1);
    }
}

// Returns false if the target is not in the table or its node is gone, and true once CurrentState
// is written, even when no transition joins the two states. Values missing in change are filled
// in, so the caller's object is modified.
bool CFiniteStateMachine::ChangeState(CStateChangeParameter& change) {
    std::shared_ptr<CState> state;
    std::shared_ptr<CState> old;
    std::map<uint32_t, std::weak_ptr<CTransition>> incoming;
    std::shared_ptr<CTransitionEvent> event;
    {
        // Only long enough to read the table: the variables and the
        // observers are reached without the machine's lock.
        NodeMutexGuard guard(this);
        const auto record = m_states.find(change.TargetState);
        if (record == m_states.end())
            return false;
        // The previous state must be taken before it is overwritten, since the transition is found
        // through it.
        old = m_currentState.lock();
        state = record->second.state.lock();
        m_currentState = state;
        // A copy, so the lookup further down works after the lock is released.
        incoming = record->second.incoming;
        event = m_transitionEvent;
    }
    if (!state)
        return false;
    const std::shared_ptr<CStateVariable> current = RequireCurrentState();
    const std::shared_ptr<CTransitionVariable> last = CheckedLastTransition();

    FillStateChange(change, state, current);
    // FromState takes its text and Id from CurrentState, so this has to happen before ApplyState
    // overwrites them.
    if (event && event->get_FromState()) {
        const std::shared_ptr<CStateVariable> from = event->get_FromState();
        SetVariableValue(from->SharedFromThisAs<CSimpleVariable<CLocalizedText>>(),
                         GetVariableValue<CLocalizedText>(current));
        // A FromState without Id keeps only the text.
        if (from->get_Id())
            SetVariableValue<CVariant>(from->get_Id(), GetVariableValue(current->get_Id()));
    }
    ApplyState(change, *state, *current);

    // On a first entry, or the first one after the parent left the hosting state, there is no
    // previous state. The state is then set without LastTransition or an event.
    if (!old || (!last && !event))
        return true;

    std::shared_ptr<CTransition> transition;
    // Incoming transitions are keyed by the state they start from: going from state 3 to state 5
    // looks up 3 in the record of 5.
    const auto entry = incoming.find(KeyOf(*old));
    if (entry != incoming.end())
        transition = entry->second.lock();
    // The same instant becomes the default transition time and the event's Time.
    const DateTime now = NodeCore::Now();
    FillTransitionChange(change, transition, now);
    // Without a declared transition between the two states LastTransition keeps what it showed
    // before.
    if (last && transition)
        ApplyTransition(change, *transition, *last);

    if (event && can_notify()) {
        if (event->get_ToState())
            ApplyState(change, *state, *event->get_ToState());
        if (transition && event->get_Transition())
            ApplyTransition(change, *transition, *event->get_Transition());
        // The event node is reused, so each report needs a fresh EventId to be told from the one
        // before.
        event->NewEventId();
        event->SetTimeValue(now);
        // Without a transition the text is empty, and writing it below removes the text left in
        // the event by an earlier report. With one, the transition node's display name replaces a
        // name given in the request.
        const CLocalizedText text = transition ? transition->get_DisplayName() : CLocalizedText();
        if (event->get_Transition())
            SetVariableValue(event->get_Transition()->SharedFromThisAs<CSimpleVariable<CLocalizedText>>(), text);
        event->SetMessageValue(text);
        // What is handed over is the machine's own event node, whose fields the next reported
        // change rewrites. The machine's lock was released above.
        notify(Sdk::Server::CMonitoredEventItemParam({}, std::static_pointer_cast<IEvent>(event), 0));
    }
    return true;
}

// Fills only what the requester left open and sets the flag for it, so values given in the request
// win. The Id and EffectiveDisplayName parts are filled only if the variable has these children.
void CFiniteStateMachine::FillStateChange(CStateChangeParameter& change, const std::shared_ptr<CState>& state,
                                          const std::shared_ptr<CStateVariable>& variable) {
    if (!change.IsSet(CStateChangeParameter::StateNameSet)) {
        change.StateName = state->get_DisplayName();
        change.Flags |= CStateChangeParameter::StateNameSet;
    }
    if (!change.IsSet(CStateChangeParameter::StateNumberSet) && variable->get_Id()) {
        change.StateNumber = NumberOf(state->get_StateNumber());
        change.Flags |= CStateChangeParameter::StateNumberSet;
    }
    if (!change.IsSet(CStateChangeParameter::EffectiveDisplayNameSet) && variable->get_EffectiveDisplayName()) {
        change.EffectiveDisplayName = state->get_DisplayName();
        change.Flags |= CStateChangeParameter::EffectiveDisplayNameSet;
    }
}

// Keeps the requester's values in the same way. Both times default to the same instant, in ticks;
// without a transition nothing is filled.
void CFiniteStateMachine::FillTransitionChange(CStateChangeParameter& change,
                                               const std::shared_ptr<CTransition>& transition, DateTime time) {
    if (!transition)
        return;
    if (!change.IsSet(CStateChangeParameter::TransitionNameSet)) {
        change.TransitionName = transition->get_DisplayName();
        change.Flags |= CStateChangeParameter::TransitionNameSet;
    }
    if (!change.IsSet(CStateChangeParameter::TransitionNumberSet)) {
        change.TransitionNumber = NumberOf(transition->get_TransitionNumber());
        change.Flags |= CStateChangeParameter::TransitionNumberSet;
    }
    if (!change.IsSet(CStateChangeParameter::TransitionTimeSet)) {
        change.TransitionTime = DateTimeToTicks(time);
        change.Flags |= CStateChangeParameter::TransitionTimeSet;
    }
    if (!change.IsSet(CStateChangeParameter::EffectiveTransitionTimeSet)) {
        change.EffectiveTransitionTime = DateTimeToTicks(time);
        change.Flags |= CStateChangeParameter::EffectiveTransitionTimeSet;
    }
}

// Two kinds of notification arrive here, told apart by id: a changed Value attribute, which
// matters only when it comes from the parent's state Id, and a request to change state. Others are
// ignored.
void CFiniteStateMachine::dispatch_notification_event(const utils::notification_param& param) {
    if (param.id() == static_cast<int32_t>(AttributeIds::Value)) {
        const auto* change = dynamic_cast<const notification_param_variant*>(&param);
        {
            NodeMutexGuard guard(this);
            // Nothing is to be done for a machine without a parent machine or one already
            // inactive. The cast above gives null for a parameter of another class, so it is
            // tested here too.
            if (!m_subStateMachine || m_currentState.expired() || change == nullptr || change->value() == nullptr)
                return;
            // The owner's own attribute changes come the same way; only the
            // parent's state Id tells where the parent is.
            if (change->sender().lock() != ParentIdNotifier())
                return;
        }
        const CVariant value = change->value()->GetDataValue().Value;
        // The parent's Id must hold a scalar UInt32, because it is compared with the host state's
        // number.
        if (!TypedValue::IsScalarOf<uint32_t>(value))
            ThrowInvalidType();
        uint32_t parentState = 0;
        TypedValue::Take(value, parentState);
        {
            NodeMutexGuard guard(this);
            // With host number 5, a parent value of 5 changes nothing, while 3 means that the
            // parent has left and this machine goes inactive.
            if (parentState == m_hostStateNumber)
                return;
            // Forgetting the state makes the next request count as a first entry, without a
            // transition. It also makes further parent changes return early above.
            m_currentState.reset();
        }
        // Called after the lock is released, so that the variables and their observers are reached
        // without it.
        Deactivate();
        return;
    }
    if (param.id() != CStateChangeParameter::Id)
        return;
    const auto* request = dynamic_cast<const CStateChangeParameter*>(&param);
    if (request == nullptr)
        return;
    // The received request is const, and ChangeState fills in missing values, so it works on a
    // copy.
    CStateChangeParameter change(*request);
    const bool entered = ChangeState(change);
    ApplyExecutable(change.TargetState);
    // A request for a state this machine could not enter is passed on. A sub state machine
    // subscribes to its owner, so a request sent to the outermost machine travels down until one
    // of them knows the state.
    if (!entered && has_observers())
        notify(change);
}

// Returns a copy, which the caller can walk without the lock while the machine's own table
// changes.
CFiniteStateMachine::StateTable CFiniteStateMachine::GetStateTable() {
    NodeMutexGuard guard(this);
    return m_states;
}

std::shared_ptr<CTransitionEvent> CFiniteStateMachine::GetTransitionEvent() {
    NodeMutexGuard guard(this);
    return m_transitionEvent;
}

std::shared_ptr<IObject> CFiniteStateMachine::GetOwner() {
    NodeMutexGuard guard(this);
    return m_owner.lock();
}

bool CFiniteStateMachine::IsSubStateMachine() {
    NodeMutexGuard guard(this);
    return m_subStateMachine;
}

uint32_t CFiniteStateMachine::GetHostStateNumber() {
    NodeMutexGuard guard(this);
    return m_hostStateNumber;
}

// Reads the objects directly under the type node. States come first, because transitions are
// attached only to records that already exist.
void CFiniteStateMachine::BuildCatalogue(const std::shared_ptr<INodeMgt>& nodeMgt) {
    NodeMutexGuard guard(this);
    const std::shared_ptr<CFiniteStateMachineType> type = m_type.lock();
    if (!type)
        return;
    const auto components = BrowseForward(nodeMgt, *type, HasComponent, NodeClass_Object);
    CollectStates(nodeMgt, components);
    CollectTransitions(nodeMgt, components);
}

void CFiniteStateMachine::CollectStates(const std::shared_ptr<INodeMgt>& nodeMgt,
                                        const std::vector<std::shared_ptr<INode>>& nodes) {
    NodeMutexGuard guard(this);
    for (const std::shared_ptr<INode>& node : nodes) {
        const auto state = std::dynamic_pointer_cast<CState>(node);
        if (!state)
            continue;
        StateRecord& record = m_states[KeyOf(*state)];
        // Starting from an empty record drops the transitions and method bindings of an earlier
        // build.
        record = StateRecord();
        record.state = state;
        const auto hosted = BrowseForward(nodeMgt, *state, HasSubStateMachine, NodeClass_Object);
        // The hosted type is noted only if the state has exactly one sub state machine; with none
        // or several it stays empty.
        if (hosted.size() == 1)
            record.subStateMachineType = FindTypeDefinition(nodeMgt, hosted.front());
    }
}

// Enters each transition on both of its ends: one from state 3 to state 5 becomes outgoing[5] in
// record 3 and incoming[3] in record 5. ChangeState uses the incoming side. A second transition
// between the same two states replaces the first.
void CFiniteStateMachine::CollectTransitions(const std::shared_ptr<INodeMgt>& nodeMgt,
                                             const std::vector<std::shared_ptr<INode>>& nodes) {
    NodeMutexGuard guard(this);
    for (const std::shared_ptr<INode>& node : nodes) {
        const auto transition = std::dynamic_pointer_cast<CTransition>(node);
        if (!transition)
            continue;
        const std::shared_ptr<INode> from = FirstTarget(nodeMgt, *transition, FromState);
        const std::shared_ptr<INode> to = FirstTarget(nodeMgt, *transition, ToState);
        if (std::dynamic_pointer_cast<CState>(from) && to) {
            const auto record = m_states.find(KeyOf(*from));
            // An end that is not among the collected states is passed over.
            if (record != m_states.end())
                record->second.outgoing[KeyOf(*to)] = transition;
        }
        if (from && std::dynamic_pointer_cast<CState>(to)) {
            const auto record = m_states.find(KeyOf(*to));
            if (record != m_states.end())
                record->second.incoming[KeyOf(*from)] = transition;
        }
    }
}

// Compares type nodes by identity, so a state hosting a subtype or supertype of the given type
// does not match. The result is empty if no state matches.
std::weak_ptr<CState> CFiniteStateMachine::FindHostingState(const std::shared_ptr<INode>& type) {
    NodeMutexGuard guard(this);
    for (const auto& [key, record] : m_states) {
        const std::shared_ptr<CFiniteStateMachineType> hosted = record.subStateMachineType.lock();
        if (hosted && hosted == type)
            return record.state;
    }
    return {};
}

// Both tables end with a zero: rows at methodId 0, entries at stateKey 0. A method with the
// entries 3 true and 5 false becomes executable on entering state 3, not executable on entering 5,
// and keeps its flag in other states.
void CFiniteStateMachine::InitializeMethodes(const std::shared_ptr<INodeMgt>& nodeMgt, const StateMethodRow* table) {
    NodeMutexGuard guard(this);
    std::vector<std::shared_ptr<CMethod>> typeMethods;
    std::vector<std::shared_ptr<CMethod>> instanceMethods;
    CollectMethods(nodeMgt, typeMethods, instanceMethods);
    for (const StateMethodRow* row = table; row->methodId != 0; ++row) {
        const std::shared_ptr<CMethod> method = FindMethodById(typeMethods, instanceMethods, row->methodId);
        // A method that the type or the instance does not have is skipped without an error,
        // whereas an unknown state below throws. Bindings made before the throw remain.
        if (!method)
            continue;
        for (const StateMethodEntry* entry = row->entries; entry->stateKey != 0; ++entry) {
            const auto record = m_states.find(entry->stateKey);
            if (record == m_states.end())
                ThrowStatusCode(StatusCodes::BadInvalidArgument,
                                "CFiniteStateMachine::InitializeMethodes, invalid state identifier");
            // Bindings are appended, so a second call without rebuilding the table would enter
            // them twice.
            record->second.methods.push_back({method, entry->executable});
        }
    }
}

// Gathers methods from the outside in: a sub state machine first lets its owner machine collect,
// the outermost machine adds those of its owner object, and each then adds its own. FindMethodById
// takes the first match, so outer methods come before inner ones.
void CFiniteStateMachine::CollectMethods(const std::shared_ptr<INodeMgt>& nodeMgt,
                                         std::vector<std::shared_ptr<CMethod>>& typeMethods,
                                         std::vector<std::shared_ptr<CMethod>>& instanceMethods) {
    NodeMutexGuard guard(this);
    if (m_subStateMachine) {
        // The owner's mutex is taken while this machine's is held. Code that needs both must keep
        // this order, inner machine before owner, or two threads can deadlock.
        if (const std::shared_ptr<CFiniteStateMachine> ownerMachine = OwnerMachine())
            ownerMachine->CollectMethods(nodeMgt, typeMethods, instanceMethods);
    } else if (const auto owner = std::dynamic_pointer_cast<INode>(m_owner.lock())) {
        const std::shared_ptr<INode> ownerType = FirstTarget(nodeMgt, *owner, HasTypeDefinition);
        // The index has to be resolved before BrowseMethodSet is called with the flag on, as it
        // builds the name of the MethodSet from it.
        if (deviceIntegrationOn && deviceIntegrationIndex == UnresolvedNamespace) {
            try {
                deviceIntegrationIndex = nodeMgt->GetNamespaceIndex(DeviceIntegrationUri);
            } catch (const CStatusCodeException&) {
                deviceIntegrationOn = false;
            }
        }
        if (ownerType)
            BrowseMethodSet(nodeMgt, ownerType, deviceIntegrationOn, typeMethods);
        BrowseMethodSet(nodeMgt, owner, deviceIntegrationOn, instanceMethods);
    }
    if (const std::shared_ptr<CFiniteStateMachineType> type = m_type.lock())
        BrowseMethodSet(nodeMgt, type, false, typeMethods);
    BrowseMethodSet(nodeMgt, SharedFromThisAs<INode>(), false, instanceMethods);
}

// The identifiers in the table are those of the type's methods. The method with that number gives
// the browse name, and the instance method of the same name is the one to switch.
std::shared_ptr<CMethod> CFiniteStateMachine::FindMethodById(
    const std::vector<std::shared_ptr<CMethod>>& typeMethods,
    const std::vector<std::shared_ptr<CMethod>>& instanceMethods, uint32_t id) {
    for (const std::shared_ptr<CMethod>& typeMethod : typeMethods) {
        if (KeyOf(*typeMethod) != id)
            continue;
        const CQualifiedName& name = typeMethod->get_BrowseName();
        for (const std::shared_ptr<CMethod>& method : instanceMethods) {
            const CQualifiedName& candidate = method->get_BrowseName();
            // Whole names of equal length; wide characters hold whole code
            // points, so equal texts are equal as UTF-16 units as well.
            if (candidate.GetNamespaceIndex() == name.GetNamespaceIndex() && candidate.GetName() == name.GetName())
                return method;
        }
        // The first type method with the number decides; if the instance has no method of its
        // name, no other one is tried.
        return {};
    }
    return {};
}

// Changes only the link. Subscriptions and the host number are not touched; those are set by
// Initialize.
void CFiniteStateMachine::SetOwnerObject(const std::shared_ptr<IObject>& owner) {
    NodeMutexGuard guard(this);
    m_owner = owner;
}

// Marks the variables only. A caller that wants the machine to forget its state must reset
// m_currentState itself, as the parent's change does.
void CFiniteStateMachine::Deactivate() {
    std::shared_ptr<CStateVariable> current;
    std::shared_ptr<CTransitionVariable> last;
    {
        NodeMutexGuard guard(this);
        current = RequireCurrentState();
        last = CheckedLastTransition();
    }
    // This method's own lock is released by now; during Initialize the outer guard still holds the
    // mutex.
    for (const std::shared_ptr<CBaseVariable>& variable : StateVariablesOf(current, last))
        MarkInactive(variable);
}

// Methods not bound to the state keep their flag, and a state outside the table changes nothing.
void CFiniteStateMachine::ApplyExecutable(uint32_t stateKey) {
    std::vector<MethodBinding> bindings;
    {
        NodeMutexGuard guard(this);
        const auto record = m_states.find(stateKey);
        if (record == m_states.end())
            return;
        // Copied so that set_Executable runs after the lock is released.
        bindings = record->second.methods;
    }
    for (const MethodBinding& binding : bindings)
        if (const std::shared_ptr<CMethod> method = binding.method.lock())
            method->set_Executable(binding.executable);
}

// Takes no lock, nor does ParentIdNotifier; their callers hold the node mutex. Null if the owner
// is gone or is no finite state machine.
std::shared_ptr<CFiniteStateMachine> CFiniteStateMachine::OwnerMachine() {
    return std::dynamic_pointer_cast<CFiniteStateMachine>(m_owner.lock());
}

// The Id child of the parent's CurrentState. It serves both as the thing to subscribe to and as
// the sender that dispatch_notification_event compares with, so both uses must get it from here.
std::shared_ptr<utils::INotifier> CFiniteStateMachine::ParentIdNotifier() {
    if (!m_subStateMachine)
        return nullptr;
    const std::shared_ptr<CFiniteStateMachine> ownerMachine = OwnerMachine();
    if (!ownerMachine || !ownerMachine->get_CurrentState())
        return nullptr;
    return ownerMachine->get_CurrentState()->get_Id();
}

// Throws unless the node has exactly one type definition. A single one of another class gives
// null, which callers must expect.
std::shared_ptr<CFiniteStateMachineType> FindTypeDefinition(const std::shared_ptr<INodeMgt>& nodeMgt,
                                                            const std::shared_ptr<INode>& node) {
    const uint32_t mask = node->get_NodeClass() == NodeClass_Object ? NodeClass_ObjectType : NodeClass_VariableType;
    const auto types = BrowseForward(nodeMgt, *node, HasTypeDefinition, mask);
    if (types.empty())
        ThrowStatusCode(StatusCodes::BadUnexpectedError, "missing type definition");
    if (types.size() > 1)
        ThrowStatusCode(StatusCodes::BadUnexpectedError, "too many type definitions!");
    return std::dynamic_pointer_cast<CFiniteStateMachineType>(types.front());
}

void BrowseMethodSet(const std::shared_ptr<INodeMgt>& nodeMgt, const std::shared_ptr<INode>& node,
                     bool deviceIntegration, std::vector<std::shared_ptr<CMethod>>& methods) {
    const auto append = [&](const INode& holder) {
        for (const std::shared_ptr<INode>& found : BrowseForward(nodeMgt, holder, HasComponent, NodeClass_Method))
            if (const auto method = std::dynamic_pointer_cast<CMethod>(found))
                methods.push_back(method);
    };
    // Methods directly under the node come before those in its MethodSet.
    append(*node);
    if (!deviceIntegration)
        return;
    CRelativePathElement element;
    element.ReferenceTypeId = CNodeId(0, HasComponent);
    element.IsInverse = false;
    // Unlike the browsing above, this step also accepts subtypes of HasComponent.
    element.IncludeSubtypes = true;
    element.TargetName = CQualifiedName(deviceIntegrationIndex, L"MethodSet");
    CBrowsePath path;
    path.StartingNode = node->get_NodeId();
    path.RelativePath.Elements.push_back(element);
    CBrowsePathResult result;
    const std::shared_ptr<INode> methodSet = nodeMgt->TranslateBrowsePath(path, result);
    // Many nodes have no MethodSet; the result is then null and the direct methods are all there
    // is.
    if (methodSet && methodSet->get_NodeClass() == NodeClass_Object)
        append(*methodSet);
}

std::shared_ptr<INode> FindEventSource(const std::shared_ptr<INodeMgt>& nodeMgt, const std::weak_ptr<INode>& owner) {
    std::shared_ptr<INode> node = owner.lock();
    // Climbs from owner to owner until a node is no state machine. A missing owner also ends the
    // loop, and the result is then null.
    while (const std::shared_ptr<CStateMachine> machine = std::dynamic_pointer_cast<CStateMachine>(node)) {
        // Each machine of the chain is locked while its owner is looked up,
        // as when it reads its own structure.
        NodeMutexGuard guard(machine.get());
        // Replacing node may drop a reference to the machine just locked; machine keeps it alive
        // until the guard has let go.
        node = std::dynamic_pointer_cast<INode>(GetOwnerObject(nodeMgt, machine));
    }
    return node;
}

}  // namespace Opc::Ua
