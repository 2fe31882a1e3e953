// The finite and shelved state machines on a ShelvingState made through its
// type below an alarm that records the shelving calls: the structure read
// from the type, the method bindings, the set-up's errors, the state
// changes with their TransitionEvents, sub-state machines and the dispatch
// of the shelving and program methods.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/uasdk/model/instances/InstanceTestSupport.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/CallMethodRequest.h"
#include "uasdk/encoding/generated/CallMethodResult.h"
#include "uasdk/model/generated/events/BaseEventType.h"
#include "uasdk/model/generated/events/TransitionEventType.h"
#include "uasdk/model/generated/types/ExclusiveLimitStateMachineType.h"
#include "uasdk/model/generated/types/FiniteStateMachineType.h"
#include "uasdk/model/generated/types/FiniteStateVariableType.h"
#include "uasdk/model/generated/types/FiniteTransitionVariableType.h"
#include "uasdk/model/generated/types/InitialStateType.h"
#include "uasdk/model/generated/types/ProgramStateMachineType.h"
#include "uasdk/model/generated/types/ShelvedStateMachineType.h"
#include "uasdk/model/generated/types/StateMachineType.h"
#include "uasdk/model/generated/types/StateType.h"
#include "uasdk/model/generated/types/TransitionType.h"
#include "uasdk/model/instances/AlarmCondition.h"
#include "uasdk/model/instances/ExclusiveLimitStateMachine.h"
#include "uasdk/model/instances/ProgramStateMachine.h"
#include "uasdk/model/instances/ShelvedStateMachine.h"
#include "uasdk/model/instances/StateChangeParameter.h"
#include "uasdk/nodes/BaseObjectType.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/server/MonitoredEventItemParam.h"

namespace Opc::Ua::test {
namespace {

// Drives shelved, limit and program state machines made from their types, most of them below an
// alarm that records shelving calls. Initialize reads the type's states and transitions into a
// table and binds the methods to it. Afterwards the tests send requests as notifications through
// the alarm, and the results show in the state variables, the methods' executable flags and the
// events a listener collects. Machine gives a machine before its set-up, Unshelved2930 one that is
// set up and has entered its first state.
constexpr uint32_t BadDataUnavailable = 0x809E0000;
constexpr uint32_t BadInvalidArgument = 0x80AB0000;
constexpr uint32_t BadNotImplemented = 0x80400000;
constexpr uint32_t BadStateNotActive = 0x80BF0000;
constexpr uint32_t BadTypeMismatch = 0x80740000;
constexpr uint32_t BadUnexpectedError = 0x80010000;
constexpr uint32_t HasSubStateMachine = 117;
constexpr uint32_t HasTypeDefinition = 40;
constexpr uint16_t AlarmSeverity = 201;

// These node ids are the keys of the state table, the targets of the change requests and the names
// used in the method tables below.
constexpr uint32_t Unshelved = 2930, TimedShelved = 2932, OneShotShelved = 2933;
constexpr uint32_t UnshelveMethod = 2947, OneShotShelveMethod = 2948, TimedShelveMethod = 2949;

// The alarm's shelving table.
constexpr StateMethodEntry UnshelveStates[] = {
    {Unshelved, false}, {TimedShelved, true}, {OneShotShelved, true}, {0, false}};
// Each entry pairs a state with whether the method may run in it; OneShotShelve is barred only in
// the state it leads to. The table rows keep just a pointer to this array, so the entry with state
// 0 has to close it.
constexpr StateMethodEntry OneShotShelveStates[] = {
    {Unshelved, true}, {TimedShelved, true}, {OneShotShelved, false}, {0, false}};
constexpr StateMethodEntry TimedShelveStates[] = {
    {Unshelved, true}, {TimedShelved, false}, {OneShotShelved, true}, {0, false}};
// The order of the rows is the order in which methods are bound to a state. The tests rely on it:
// index 0 is Unshelve, 1 is OneShotShelve and 2 is TimedShelve. The row with the null pointer
// closes the table.
constexpr StateMethodRow ShelvingTable[] = {{UnshelveMethod, UnshelveStates},
                                            {OneShotShelveMethod, OneShotShelveStates},
                                            {TimedShelveMethod, TimedShelveStates},
                                            {0, nullptr}};

// A method the type does not have, then TimedShelve naming a state the
// machine lacks after a good entry.
constexpr StateMethodEntry MissingStateEntries[] = {{Unshelved, true}, {1234, true}, {0, false}};
constexpr StateMethodRow BadTable[] = {
    {4711, UnshelveStates}, {UnshelveMethod, UnshelveStates}, {TimedShelveMethod, MissingStateEntries}, {0, nullptr}};

// An alarm that notes the shelving asked of it and whether the machine
// that asked could be locked by another thread meanwhile.
class RecordingAlarm : public CAlarmCondition {
public:
    using CAlarmCondition::CAlarmCondition;

    // The overrides only take notes and send no request back, so a shelving method called in these
    // tests does not move the machine to another state.
    void Unshelve() override { Note(L"Unshelve", 0); }
    void OneShotShelve() override { Note(L"OneShotShelve", 0); }
    void TimedShelve(int64_t shelvingTime) override { Note(L"TimedShelve", shelvingTime); }

    std::vector<std::wstring> calls;
    int64_t shelvingTime = 0;
    bool machineFree = false;
    // Has to be set before a shelving method is called, because Note dereferences it. The
    // fixture's Machine does this.
    std::shared_ptr<CObject> machine;

private:
    // The lock is tried on a second thread because a try on the calling thread would say nothing:
    // a recursive mutex would grant it again, and for a plain one the behaviour is undefined. The
    // join comes before the return, so machineFree is settled when the test reads it.
    void Note(const wchar_t* call, int64_t time) {
        calls.push_back(call);
        shelvingTime = time;
        std::thread other([&] {
            machineFree = machine->object_mutex().try_lock();
            // Only a lock that was obtained may be released, and by the same thread that took it.
            if (machineFree)
                machine->object_mutex().unlock();
        });
        other.join();
    }
};

// What one TransitionEvent said when it left.
struct SeenEvent {
    // The texts are copies, so a later change to the event does not alter what was seen at the
    // time of the report.
    std::wstring from, to, transition, message;
    uint16_t severity = 0;
};

// Records what a machine tells its observers.
class MachineListener : public utils::tobserver<MachineListener>, public utils::tshared_object<MachineListener> {
public:
    // Sorts two kinds of notification. A state request that the machine passes on is kept by its
    // target; anything else must be an event item that carries a transition event. The ASSERT
    // macros return from this function when they fail, so a parameter of another kind is reported
    // as a failure and not dereferenced.
    void dispatch_notification_event(const utils::notification_param& param) override {
        // Covers notifications that come from different threads. The tests read both vectors
        // without this lock, after the call that notifies has returned.
        std::lock_guard lock(m_lock);
        if (const auto* request = dynamic_cast<const CStateChangeParameter*>(&param)) {
            requests.push_back(request->TargetState);
            return;
        }
        const auto* reported = dynamic_cast<const Sdk::Server::CMonitoredEventItemParam*>(&param);
        ASSERT_NE(reported, nullptr);
        const auto event = std::dynamic_pointer_cast<CTransitionEvent>(reported->event());
        ASSERT_TRUE(event);
        events.push_back({TextOf(event->get_FromState()).GetText(), TextOf(event->get_ToState()).GetText(),
                          TextOf(event->get_Transition()).GetText(), event->GetMessageValue().GetText(),
                          event->GetSeverityValue()});
    }

    std::vector<uint32_t> requests;
    std::vector<SeenEvent> events;

private:
    std::mutex m_lock;
};

// CountingNodeMgt gives this index out for the namespace, and the MethodSet object of the test
// below is named with the same index. The two must agree for the object to be found.
constexpr uint16_t DeviceIntegrationIndex = 3;

// A numeric node management that counts the namespace look-ups, knows the
// Device Integration namespace when told to, and runs a hook on each browse.
class CountingNodeMgt : public Sdk::Server::CNumericNodeMgt {
public:
    using CNumericNodeMgt::CNumericNodeMgt;
    // Counts before it looks at the name, so look-ups of other namespaces add to the number too.
    // While knowsDeviceIntegration is false, the base class answers for the Device Integration
    // namespace as well.
    uint16_t GetNamespaceIndex(const std::wstring& uri) override {
        ++lookups;
        if (knowsDeviceIntegration && uri == L"http://opcfoundation.org/UA/DI/")
            return DeviceIntegrationIndex;
        return CNumericNodeMgt::GetNamespaceIndex(uri);
    }
    // The hook runs before the base class browses and on the caller's thread, so it meets the
    // locks that the caller holds at that moment.
    std::vector<std::shared_ptr<INode>> Browse(const CViewDescription& view, const CBrowseDescription& description,
                                               CBrowseResult* result) override {
        if (onBrowse)
            onBrowse(description);
        return CNumericNodeMgt::Browse(view, description, result);
    }
    std::atomic<int> lookups{0};
    bool knowsDeviceIntegration = false;
    std::function<void(const CBrowseDescription&)> onBrowse;
};

// Each test gets a node management of its own with the nodes of namespace 0 and an alarm
// registered as 5100. That alarm is the default parent of the machines, and its notifier is the
// way by which requests reach them.
class StateMachineTest : public ::testing::Test {
protected:
    StateMachineTest() {
        MakeNamespace0(*nodeMgt);
        CAddObject record(CNodeId(), CNodeId(), 0, 5100, 0, L"Overheat", L"", L"", L"", L"", 0, 0);
        alarm = (new RecordingAlarm(record))->SharedFromThisAs<RecordingAlarm>();
        ns->Register(alarm);
    }
    // Releases the type nodes kept for this node management, whether or not the test has used
    // them. Derived types go before their bases, for example the shelved type, then the finite
    // one, then CStateMachineType, and CBaseVariableType comes last. A newly used type belongs
    // ahead of its base in this list.
    ~StateMachineTest() override {
        CExclusiveLimitStateMachineType::ReleaseInstance(ns);
        CProgramStateMachineType::ReleaseInstance(ns);
        CShelvedStateMachineType::ReleaseInstance(ns);
        CFiniteStateMachineType::ReleaseInstance(ns);
        CStateMachineType::ReleaseInstance(ns);
        CTransitionEventType::ReleaseInstance(ns);
        CBaseEventType::ReleaseInstance(ns);
        CInitialStateType::ReleaseInstance(ns);
        CStateType::ReleaseInstance(ns);
        CTransitionType::ReleaseInstance(ns);
        CBaseObjectType::ReleaseInstance(ns);
        CFiniteStateVariableType::ReleaseInstance(ns);
        CFiniteTransitionVariableType::ReleaseInstance(ns);
        CStateVariableType::ReleaseInstance(ns);
        CTransitionVariableType::ReleaseInstance(ns);
        CBaseDataVariableType::ReleaseInstance(ns);
        CPropertyType::ReleaseInstance(ns);
        CBaseVariableType::ReleaseInstance(ns);
    }

    static CAddObject Record(uint32_t parent, uint32_t id, const wchar_t* name) {
        return CAddObject(Ns0(parent), Ns0(47), 0, id, 0, name, L"", L"", L"", L"", 0, 0);
    }

    // A ShelvingState below parent with LastTransition and every optional
    // child of both state variables.
    std::shared_ptr<CShelvedStateMachine> Machine(uint32_t parent = 5100, uint32_t id = 5200) {
        auto machine = CShelvedStateMachineType::CreateInstance(Record(parent, id, L"ShelvingState"), ns, false);
        EXPECT_TRUE(machine);
        CShelvedStateMachineType::Instance(ns)->AddLastTransition(ns, machine, nullptr, true);
        CompleteChildren(machine);
        // The alarm knows a single machine. When a test makes several, this is the one made last.
        alarm->machine = machine;
        return machine;
    }
    void CompleteChildren(const std::shared_ptr<CStateMachine>& machine) {
        auto stateType = CStateVariableType::Instance(ns);
        auto current = machine->get_CurrentState();
        stateType->AddName(ns, current, nullptr, true);
        stateType->AddNumber(ns, current, nullptr, true);
        stateType->AddEffectiveDisplayName(ns, current, nullptr, true);
        // LastTransition is an optional child, so a machine may come without it; the children of
        // the transition variable are then left out.
        if (auto last = machine->get_LastTransition()) {
            auto transitionType = CTransitionVariableType::Instance(ns);
            transitionType->AddName(ns, last, nullptr, true);
            transitionType->AddNumber(ns, last, nullptr, true);
            transitionType->AddTransitionTime(ns, last, nullptr, true);
            transitionType->AddEffectiveTransitionTime(ns, last, nullptr, true);
        }
    }
    std::shared_ptr<CBaseObjectType> EventType() { return CTransitionEventType::Instance(ns); }

    // Set up as the alarm does, then entered into Unshelved.
    std::shared_ptr<CShelvedStateMachine> Unshelved2930() {
        auto machine = Machine();
        machine->Initialize(ns, ShelvingTable, EventType(), AlarmSeverity);
        // After Initialize the machine is in no state yet. This request enters the first one
        // without a transition or an event, so the next change a test asks for is the first to be
        // recorded.
        Ask(L"Unshelved", Unshelved);
        return machine;
    }
    // The alarm's request, as its notifier sends it.
    void Ask(const wchar_t*, uint32_t target) { alarm->notify(CStateChangeParameter(alarm, target)); }

    // The call raises code, and the trace's last line carries text.
    void ExpectRaised(const std::function<void()>& call, uint32_t code, const char* text) {
        const size_t before = trace->lines().size();
        EXPECT_EQ(CodeOf(call), code) << text;
        const auto lines = trace->lines();
        // Insists on a new line before the last one is searched; otherwise the text of an earlier
        // failure could satisfy the check.
        ASSERT_GT(lines.size(), before) << text;
        // Widens the text character by character, which is enough for the plain ASCII messages
        // passed in.
        const std::wstring wide(text, text + std::strlen(text));
        EXPECT_NE(lines.back().text.find(wide), std::wstring::npos) << text;
    }

    // Reads through ReadAttribute because the status travels with the data value and not with the
    // bare variant. Zero is the good status, and the tests compare with 0u for an active variable.
    static uint32_t StatusOf(const std::shared_ptr<CBaseVariable>& variable) {
        CDataValue value;
        variable->ReadAttribute(13, 0, value);
        return value.StatusCode.GetCode();
    }

    // Members are constructed in this order and destroyed in reverse, so the manual clock and the
    // recording trace are in place before any node is made and outlive the nodes held here.
    utils::test::ManualClock clock;
    pexol::test::ScopedRecordingTrace trace;
    std::shared_ptr<CountingNodeMgt> nodeMgt = std::make_shared<CountingNodeMgt>(nullptr, 100000, 0xFFFFFFFF);
    // The same object as nodeMgt. The model's functions take this interface pointer, while nodeMgt
    // keeps the counter, the flag and the browse hook within reach.
    std::shared_ptr<INodeMgt> ns = nodeMgt;
    std::shared_ptr<RecordingAlarm> alarm;
    std::shared_ptr<MachineListener> listener = utils::create_shared_object<MachineListener>();
};

// A std::map is walked in ascending key order, so the result can be compared with a list written
// in that order, such as {2930, 2933}. On the way it also checks that the weak pointers still lead
// to a transition.
std::vector<uint32_t> Keys(const std::map<uint32_t, std::weak_ptr<CTransition>>& transitions) {
    std::vector<uint32_t> keys;
    for (const auto& [key, transition] : transitions) {
        EXPECT_FALSE(transition.expired()) << key;
        keys.push_back(key);
    }
    return keys;
}

TEST_F(StateMachineTest, TheStructureOfTheShelvingTypeAndTheAlarmsMethodTableAreRead) {
    auto machine = Machine();
    machine->Initialize(ns, ShelvingTable, nullptr, 0);
    const CFiniteStateMachine::StateTable table = machine->GetStateTable();
    // In this type each state is linked with the other two in both directions, which is why from
    // and to are equal within a row: TimedShelved is entered from 2930 and 2933 and left towards
    // the same two. The flags repeat ShelvingTable seen from the state instead of from the method.
    const struct {
        uint32_t key;
        std::vector<uint32_t> from, to;
        std::vector<bool> unshelveOneShotTimed;
    } rows[] = {
        {Unshelved, {TimedShelved, OneShotShelved}, {TimedShelved, OneShotShelved}, {false, true, true}},
        {TimedShelved, {Unshelved, OneShotShelved}, {Unshelved, OneShotShelved}, {true, true, false}},
        {OneShotShelved, {Unshelved, TimedShelved}, {Unshelved, TimedShelved}, {true, false, true}},
    };
    ASSERT_EQ(table.size(), 3u);
    for (const auto& row : rows) {
        const auto record = table.find(row.key);
        ASSERT_NE(record, table.end()) << row.key;
        EXPECT_EQ(record->second.state.lock()->get_NodeId(), Ns0(row.key));
        EXPECT_EQ(Keys(record->second.incoming), row.from) << row.key;
        EXPECT_EQ(Keys(record->second.outgoing), row.to) << row.key;
        EXPECT_TRUE(record->second.subStateMachineType.expired()) << row.key;
        // Bound to the instance's own methods, in the table's order.
        const auto& methods = record->second.methods;
        ASSERT_EQ(methods.size(), 3u) << row.key;
        const std::shared_ptr<CMethod> own[] = {machine->get_Unshelve(), machine->get_OneShotShelve(),
                                                machine->get_TimedShelve()};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(methods[i].method.lock(), own[i]) << row.key << " " << i;
            EXPECT_EQ(methods[i].executable, row.unshelveOneShotTimed[i]) << row.key << " " << i;
        }
    }
    EXPECT_EQ(machine->GetOwner(), alarm);
    EXPECT_FALSE(machine->IsSubStateMachine());
}

TEST_F(StateMachineTest, AnUnknownMethodIsSkippedAndAMissingStateFailsTheBindingKeepingEarlierOnes) {
    auto machine = Machine();
    ExpectRaised([&] { machine->Initialize(ns, BadTable, nullptr, 0); }, BadInvalidArgument,
                 "CFiniteStateMachine::InitializeMethodes, invalid state identifier");
    const auto table = machine->GetStateTable();
    // Unshelve bound in all three states, TimedShelve in Unshelved before the
    // bad entry; row 4711 named nothing.
    EXPECT_EQ(table.at(Unshelved).methods.size(), 2u);
    EXPECT_EQ(table.at(TimedShelved).methods.size(), 1u);
    EXPECT_EQ(table.at(OneShotShelved).methods.size(), 1u);
    // Unshelve took index 0, so index 1 shows that TimedShelve was bound in Unshelved before the
    // entry for state 1234 stopped the set-up. What was bound by then is not rolled back.
    EXPECT_EQ(table.at(Unshelved).methods[1].method.lock(), machine->get_TimedShelve());
}

TEST_F(StateMachineTest, TheTypeDefinitionMustBeOneAndAStateHostsOnlyASingleSubStateMachine) {
    auto machine = Machine();
    // Two HasSubStateMachine targets: no sub-state-machine type.
    auto timedShelved = CShelvedStateMachineType::Instance(ns)->m_TimedShelved;
    // The references go onto the state node of the type, so they must be there before Initialize
    // reads the type. Their targets are the alarm and the machine of this test.
    timedShelved->AddReference(Ns0(HasSubStateMachine), false, CExpandedNodeId(Ns0(5100)));
    timedShelved->AddReference(Ns0(HasSubStateMachine), false, CExpandedNodeId(Ns0(5200)));
    machine->Initialize(ns, nullptr, nullptr, 0);
    EXPECT_TRUE(machine->GetStateTable().at(TimedShelved).subStateMachineType.expired());

    const struct {
        const char* what;
        int definitions;
        const char* message;
    } cases[] = {{"none", 0, "missing type definition"}, {"two", 2, "too many type definitions!"}};
    for (const auto& c : cases) {
        // Adding the number of definitions gives the ids 5300 and 5302, so the two loose nodes do
        // not collide in the node management.
        CAddObject record(CNodeId(), CNodeId(), 0, 5300 + c.definitions, 0, L"Loose", L"", L"", L"", L"", 0, 0);
        auto node = (new CObject(record))->SharedFromThisAs<CObject>();
        ns->Register(node);
        // With no definitions the loop does nothing. With two it adds the targets 2929 and 2771,
        // and FindTypeDefinition raises an error instead of taking the first.
        for (int i = 0; i < c.definitions; ++i)
            node->AddReference(Ns0(HasTypeDefinition), false, CExpandedNodeId(Ns0(i == 0 ? 2929 : 2771)));
        ExpectRaised([&] { FindTypeDefinition(ns, node); }, BadUnexpectedError, c.message);
    }
}

TEST_F(StateMachineTest, WithoutTheDeviceIntegrationNamespaceOnlyTheFirstMachineAsks) {
    // At most once: another test of this process may have asked already.
    Machine()->Initialize(ns, ShelvingTable, nullptr, 0);
    const int asked = nodeMgt->lookups;
    EXPECT_LE(asked, 1);
    // Another machine below the same alarm, with an id of its own because the first one still
    // exists.
    auto second = Machine(5100, 5201);
    second->Initialize(ns, ShelvingTable, nullptr, 0);
    // An unchanged count shows that the answer is remembered across machines: the second set-up
    // does not look the namespace up again.
    EXPECT_EQ(nodeMgt->lookups, asked);
    // The methods are still bound without the MethodSet search.
    EXPECT_EQ(second->GetStateTable().at(Unshelved).methods.size(), 3u);
}

// With the Device Integration namespace known, the owner's "MethodSet"
// object is searched too, before the machine's own methods: its method of
// the type method's name is the one bound.
TEST_F(StateMachineTest, WithTheDeviceIntegrationNamespaceTheOwnersMethodSetIsSearched) {
    nodeMgt->knowsDeviceIntegration = true;
    // Writes the reference on both nodes, forward on the source and inverse on the target, so that
    // a browse from either end finds the other.
    const auto link = [&](uint32_t source, uint32_t target) {
        ns->FindNode(Ns0(source))->AddReference(Ns0(47), false, CExpandedNodeId(Ns0(target)));
        ns->FindNode(Ns0(target))->AddReference(Ns0(47), true, CExpandedNodeId(Ns0(source)));
    };
    // The Device Integration index qualifies the name MethodSet, while the node itself stays in
    // namespace 0, where link looks it up by its id.
    CAddObject methodSet(Ns0(5100), Ns0(47), 0, 5400, DeviceIntegrationIndex, L"MethodSet", L"", L"", L"", L"", 0, 0);
    ns->Register((new CObject(methodSet))->SharedFromThisAs<CObject>());
    link(5100, 5400);
    CAddMethod unshelve(Ns0(5400), Ns0(47), 0, 5401, 0, L"Unshelve", L"", L"", L"", L"", 0, true);
    const auto deviceUnshelve = (new CMethod(unshelve))->SharedFromThisAs<CMethod>();
    ns->Register(deviceUnshelve);
    link(5400, 5401);

    auto machine = Machine();
    machine->Initialize(ns, ShelvingTable, nullptr, 0);
    const auto table = machine->GetStateTable();
    ASSERT_EQ(table.at(TimedShelved).methods.size(), 3u);
    // No look-up and no device method together mean that an earlier machine of this process has
    // already found the namespace unknown, so there is nothing left to test here. If a look-up did
    // take place, the test goes on and a wrong binding fails below.
    if (nodeMgt->lookups == 0 && table.at(TimedShelved).methods[0].method.lock() != deviceUnshelve)
        GTEST_SKIP() << "an earlier test of this process switched the MethodSet search off; ctest runs it alone";
    for (const uint32_t state : {Unshelved, TimedShelved, OneShotShelved}) {
        const auto& methods = table.at(state).methods;
        EXPECT_EQ(methods[0].method.lock(), deviceUnshelve) << state;
        // The MethodSet object holds only Unshelve, so for OneShotShelve the binding falls back to
        // the machine's own method.
        EXPECT_EQ(methods[1].method.lock(), machine->get_OneShotShelve()) << state;
    }
    // The method node is the device's, but its flag still comes from the alarm's table, where
    // Unshelve is allowed in TimedShelved.
    EXPECT_TRUE(table.at(TimedShelved).methods[0].executable);
}

// The event source is the first owner up the chain that is no state
// machine; each machine on the way is locked while its owner is looked up.
TEST_F(StateMachineTest, TheEventSourceIsTheFirstOwnerThatIsNoMachineAndEachMachineIsLockedOnTheWay) {
    auto machine = Machine();
    auto inner = CShelvedStateMachineType::CreateInstance(Record(5200, 5201, L"InnerShelvingState"), ns, false);
    ASSERT_TRUE(inner);
    std::vector<std::pair<CNodeId, bool>> lookups;
    // The owner is found by following references backwards, so only inverse browses belong to the
    // walk. The mutex is again tried from a second thread, because the browsing thread may be the
    // one that holds it. The join comes before the result is stored, as locked is written by that
    // other thread.
    nodeMgt->onBrowse = [&](const CBrowseDescription& description) {
        if (description.BrowseDirection != BrowseDirection_Inverse)
            return;
        const auto node = std::dynamic_pointer_cast<CObject>(ns->FindNode(description.NodeId));
        bool locked = false;
        std::thread other([&] {
            locked = !node->object_mutex().try_lock();
            if (!locked)
                node->object_mutex().unlock();
        });
        other.join();
        lookups.emplace_back(description.NodeId, locked);
    };
    const std::shared_ptr<INode> source = FindEventSource(ns, std::weak_ptr<INode>(inner));
    // The hook captures locals of this test and would go on adding to lookups, so it is removed as
    // soon as the walk is over.
    nodeMgt->onBrowse = nullptr;
    EXPECT_EQ(source, std::static_pointer_cast<INode>(alarm));
    // The walk starts at the inner machine 5201, goes on to 5200 and ends at the alarm 5100. The
    // alarm is no machine, so it is the answer and its own owner is not looked up.
    const std::vector<std::pair<CNodeId, bool>> expected{{Ns0(5201), true}, {Ns0(5200), true}};
    EXPECT_EQ(lookups, expected);
    EXPECT_EQ(FindEventSource(ns, std::weak_ptr<INode>(alarm)), std::static_pointer_cast<INode>(alarm))
        << "an owner that is no machine is the source itself";
}

TEST_F(StateMachineTest, AfterTheSetUpTheMachineIsInactiveAndCountsAsUnshelved) {
    auto machine = Machine();
    machine->Initialize(ns, ShelvingTable, EventType(), AlarmSeverity);
    auto current = machine->get_CurrentState();
    auto last = machine->get_LastTransition();
    for (const auto& variable : std::vector<std::shared_ptr<CBaseVariable>>{
             current, current->get_Id(), current->get_Name(), current->get_Number(),
             current->get_EffectiveDisplayName(), last, last->get_Id(), last->get_Name(), last->get_Number(),
             last->get_TransitionTime(), last->get_EffectiveTransitionTime()}) {
        // Until a first state is entered, the state variables and their children all answer with
        // this status, so a client can tell them from variables that hold a real state.
        EXPECT_EQ(StatusOf(variable), BadStateNotActive) << variable->get_BrowseName().GetName();
        EXPECT_EQ(variable->get_AccessLevel() & 0x02, 0) << variable->get_BrowseName().GetName();
    }
    // Having no state counts as unshelved, so this answer alone does not show that the Unshelved
    // state has been entered. Other tests therefore look at the text or the status of CurrentState
    // as well.
    EXPECT_TRUE(machine->IsUnshelved());
    EXPECT_FALSE(machine->IsTimedShelved());
    EXPECT_FALSE(machine->IsOneShotShelved());
    EXPECT_EQ(GetVariableValue<double>(machine->get_UnshelveTime()), 0.0);

    // The event hangs below no node; machine and alarm announce it.
    auto event = machine->GetTransitionEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->GetSeverityValue(), AlarmSeverity);
    // The source named in the event is the machine itself and not the alarm that owns it.
    EXPECT_EQ(event->GetSourceNodeValue(), machine->get_NodeId());
    EXPECT_EQ(event->GetSourceNameValue(), L"ShelvingState");
    EXPECT_EQ(machine->get_EventNotifier(), 1);
    EXPECT_EQ(alarm->get_EventNotifier(), 1);
    EXPECT_EQ(alarm->GetFirstTarget(Ns0(36)).GetNodeId(), machine->get_NodeId());
    EXPECT_EQ(machine->GetFirstTarget(Ns0(41)).GetNodeId(), Ns0(2311));
}

TEST_F(StateMachineTest, TheFirstStateIsEnteredWithoutATransitionOrEvent) {
    auto machine = Machine();
    machine->Initialize(ns, ShelvingTable, EventType(), AlarmSeverity);
    // Subscribes before the request, so that an empty event list means that nothing was sent and
    // not that nobody was listening.
    listener->subscribe(machine);
    Ask(L"Unshelved", Unshelved);
    auto current = machine->get_CurrentState();
    EXPECT_EQ(TextOf(current).GetText(), L"Unshelved");
    EXPECT_EQ(StatusOf(current), 0u);
    // Id and Number both show 100, not the node id 2930 by which the request selects the state.
    EXPECT_EQ(GetVariableValue<uint32_t>(current->get_Id()), 100u);
    EXPECT_EQ(GetVariableValue<uint32_t>(current->get_Number()), 100u);
    EXPECT_EQ(GetVariableValue<CQualifiedName>(current->get_Name()).GetName(), L"Unshelved");
    EXPECT_EQ(TextOf(current->get_EffectiveDisplayName()).GetText(), L"Unshelved");
    // Entering the first state has no state to come from, so LastTransition stays inactive
    // although CurrentState is now good.
    EXPECT_EQ(StatusOf(machine->get_LastTransition()), BadStateNotActive);
    EXPECT_TRUE(listener->events.empty());
    // The flags follow the table's entries for Unshelved: false for Unshelve, true for
    // OneShotShelve and TimedShelve. They are switched with each change of state.
    EXPECT_FALSE(machine->get_Unshelve()->get_Executable());
    EXPECT_TRUE(machine->get_OneShotShelve()->get_Executable());
    EXPECT_TRUE(machine->get_TimedShelve()->get_Executable());
    EXPECT_TRUE(machine->IsUnshelved());
    listener->unsubscribe(machine);
}

TEST_F(StateMachineTest, ATransitionIsRecordedAndReportedToObservers) {
    auto machine = Unshelved2930();
    listener->subscribe(machine);
    // Puts three seconds between the entry into Unshelved and the transition. The times checked
    // below must be those of the change, so one left from the set-up would not equal the current
    // time.
    clock.advance_ms(3000);
    Ask(L"TimedShelved", TimedShelved);

    auto last = machine->get_LastTransition();
    EXPECT_EQ(TextOf(last).GetText(), L"UnshelvedToTimedShelved");
    EXPECT_EQ(GetVariableValue<uint32_t>(last->get_Id()), 1u);
    EXPECT_EQ(GetVariableValue<uint32_t>(last->get_Number()), 1u);
    EXPECT_EQ(GetVariableValue<CQualifiedName>(last->get_Name()).GetName(), L"UnshelvedToTimedShelved");
    EXPECT_EQ(TicksOf(last->get_TransitionTime()), TicksOf(last->get_EffectiveTransitionTime()));
    EXPECT_EQ(DateTimeFromTicks(TicksOf(last->get_TransitionTime())), NodeCore::Now());
    EXPECT_TRUE(machine->IsTimedShelved());
    EXPECT_FALSE(machine->get_TimedShelve()->get_Executable());
    EXPECT_TRUE(machine->get_Unshelve()->get_Executable());

    ASSERT_EQ(listener->events.size(), 1u);
    const SeenEvent& seen = listener->events.front();
    EXPECT_EQ(seen.from, L"Unshelved");
    EXPECT_EQ(seen.to, L"TimedShelved");
    EXPECT_EQ(seen.transition, L"UnshelvedToTimedShelved");
    EXPECT_EQ(seen.message, L"UnshelvedToTimedShelved");
    EXPECT_EQ(seen.severity, AlarmSeverity);
    listener->unsubscribe(machine);
}

TEST_F(StateMachineTest, WithoutObserversOnlyFromStateOfTheEventIsRefreshed) {
    auto machine = Unshelved2930();
    auto event = machine->GetTransitionEvent();
    // Kept for the comparison at the end: the same id afterwards shows that no new event was
    // prepared for sending.
    const CByteString eventId = event->GetEventIdValue();
    Ask(L"TimedShelved", TimedShelved);
    EXPECT_EQ(TextOf(machine->get_LastTransition()).GetText(), L"UnshelvedToTimedShelved");
    // FromState is written even though nobody listens, while ToState and the message stay empty
    // because they are filled in only for a report.
    EXPECT_EQ(TextOf(event->get_FromState()).GetText(), L"Unshelved");
    EXPECT_EQ(GetVariableValue<uint32_t>(event->get_FromState()->get_Id()), 100u);
    EXPECT_TRUE(TextOf(event->get_ToState()).GetText().empty());
    EXPECT_TRUE(event->GetMessageValue().GetText().empty());
    EXPECT_EQ(event->GetEventIdValue(), eventId);
}

TEST_F(StateMachineTest, AnUnknownTargetIsPassedOnOnlyToObservers) {
    auto machine = Unshelved2930();
    // No state has the key 4242, so ChangeState answers false and leaves the machine as it is.
    CStateChangeParameter request(alarm, 4242);
    EXPECT_FALSE(machine->ChangeState(request));
    Ask(L"unknown", 4242);
    EXPECT_TRUE(machine->IsUnshelved());
    listener->subscribe(machine);
    // The same request as before, now with a subscriber: it arrives there as a state request, and
    // no event is made from it.
    Ask(L"unknown", 4242);
    EXPECT_EQ(listener->requests, std::vector<uint32_t>{4242});
    EXPECT_TRUE(listener->events.empty());
    listener->unsubscribe(machine);
}

TEST_F(StateMachineTest, AChangeIntoTheCurrentStateRewritesItAndKeepsTheLastTransition) {
    auto machine = Unshelved2930();
    Ask(L"TimedShelved", TimedShelved);
    // Without this step a transition time that was wrongly rewritten would equal the old one, and
    // the comparison below would not notice it.
    clock.advance_ms(5000);
    listener->subscribe(machine);
    auto last = machine->get_LastTransition();
    const int64_t before = TicksOf(last->get_TransitionTime());
    Ask(L"TimedShelved", TimedShelved);
    EXPECT_EQ(TextOf(machine->get_CurrentState()).GetText(), L"TimedShelved");
    EXPECT_EQ(TextOf(last).GetText(), L"UnshelvedToTimedShelved");
    EXPECT_EQ(TicksOf(last->get_TransitionTime()), before);
    // The listener subscribed after the first change, so the single event belongs to the repeated
    // request. It names the same state on both sides and no transition, as the type has none that
    // leads from a state back to itself.
    ASSERT_EQ(listener->events.size(), 1u);
    EXPECT_EQ(listener->events[0].from, L"TimedShelved");
    EXPECT_EQ(listener->events[0].to, L"TimedShelved");
    EXPECT_TRUE(listener->events[0].transition.empty());
    // An event never leaves without a text: its browse name stands in.
    EXPECT_EQ(listener->events[0].message, L"TransitionEvent");
    listener->unsubscribe(machine);
}

TEST_F(StateMachineTest, ASubStateMachineGoesInactiveWhenItsParentLeavesTheHostingState) {
    auto parent = Machine();
    auto child = CExclusiveLimitStateMachineType::CreateInstance(Record(5200, 5210, L"LimitState"), ns, false);
    ASSERT_TRUE(child);
    // TimedShelved hosts the limit machine and carries the number 5.
    auto host = CShelvedStateMachineType::Instance(ns)->m_TimedShelved;
    // The reference and the number are written to the type's state before either machine is set
    // up. The target is the child instance, yet the parent's table holds the type of that
    // instance, as checked below.
    host->AddReference(Ns0(HasSubStateMachine), false, CExpandedNodeId(child->get_NodeId()));
    // The number that the child compares with the Id of its parent's current state to tell whether
    // its host is still active.
    SetChildValue<uint32_t>(host->get_StateNumber(), 5);
    parent->Initialize(ns, nullptr, nullptr, 0);
    child->Initialize(ns, nullptr, nullptr, 0);
    EXPECT_TRUE(child->IsSubStateMachine());
    EXPECT_EQ(child->GetHostStateNumber(), 5u);
    EXPECT_EQ(parent->GetStateTable().at(TimedShelved).subStateMachineType.lock(),
              CExclusiveLimitStateMachineType::Instance(ns));

    Ask(L"Unshelved", Unshelved);
    Ask(L"TimedShelved", TimedShelved);
    // A request the parent does not know reaches the child through it.
    const uint32_t limitState = child->GetStateTable().begin()->first;
    Ask(L"limit", limitState);
    auto current = child->get_CurrentState();
    EXPECT_EQ(StatusOf(current), 0u);

    // Writes the parent's Id directly, so the child's reaction is seen without a change request.
    // The value 5 equals the host's number and leaves the child active; 6 differs and makes it
    // inactive.
    auto parentId = parent->get_CurrentState()->get_Id();
    CVariant id;
    id.SetUInt32(5);
    parentId->SetValue(id, 0);
    EXPECT_EQ(StatusOf(current), 0u);
    id.SetUInt32(6);
    parentId->SetValue(id, 0);
    EXPECT_EQ(StatusOf(current), BadStateNotActive);

    // Active again with its next change; then a parent Id of another type.
    Ask(L"limit", limitState);
    EXPECT_EQ(StatusOf(current), 0u);
    // The number is the 6 used above, but as Int32 where the child expects UInt32. The error the
    // child raises on hearing of the change comes back out of SetValue to the caller.
    ExpectRaised([&] { parentId->SetValue(Int32(6), 0); }, BadTypeMismatch, "Invalid type");
}

TEST_F(StateMachineTest, AShelvingStateWithoutItsChildrenIsRefused) {
    const struct {
        const char* what;
        bool dropUnshelveTime;
        const char* message;
    } cases[] = {{"UnshelveTime", true, "CShelvedStateMachine missing UnshelveTime"},
                 {"TimedShelve", false, "CShelvedStateMachine missing method TimedShelve"}};
    // Counts up so that the machines of the two cases do not share a node id.
    uint32_t id = 5200;
    for (const auto& c : cases) {
        auto machine = Machine(5100, id++);
        if (c.dropUnshelveTime)
            machine->m_UnshelveTime.reset();
        else
            machine->m_TimedShelve.reset();
        // The shelving children are checked before the finite machine's set-up begins, which is
        // why the state table is still empty after the error.
        ExpectRaised([&] { machine->Initialize(ns, ShelvingTable, nullptr, 0); }, BadDataUnavailable, c.message);
        // The finite machine's set-up did not run.
        EXPECT_TRUE(machine->GetStateTable().empty()) << c.what;
    }
}

TEST_F(StateMachineTest, AMachineWithoutItsStateChildrenSaysSoInsteadOfFailingLater) {
    const struct {
        const char* what;
        // The lambdas capture nothing, so a plain function pointer can hold them. Each removes one
        // child between construction and Initialize. The last two drop different Ids, one below
        // CurrentState and one below LastTransition, and expect the same text.
        void (*strip)(CShelvedStateMachine&);
    } cases[] = {
        {"CStateMachine missing CurrentState", [](CShelvedStateMachine& m) { m.m_CurrentState.reset(); }},
        {"CStateMachine missing Id", [](CShelvedStateMachine& m) { m.m_CurrentState->m_Id.reset(); }},
        {"CStateMachine missing Id", [](CShelvedStateMachine& m) { m.m_LastTransition->m_Id.reset(); }},
    };
    uint32_t id = 5200;
    for (const auto& c : cases) {
        auto machine = Machine(5100, id++);
        c.strip(*machine);
        ExpectRaised([&] { machine->Initialize(ns, ShelvingTable, nullptr, 0); }, BadDataUnavailable, c.what);
    }
}

TEST_F(StateMachineTest, TheShelvingMethodsReachTheOwningAlarmWithTheMachineUnlocked) {
    auto machine = Unshelved2930();
    CCallMethodRequest request;
    request.ObjectId = machine->get_NodeId();
    request.MethodId = machine->get_TimedShelve()->get_NodeId();
    CVariant duration;
    duration.SetDouble(5000.0);
    request.InputArguments.assign(1, duration);
    CCallMethodResult result;
    // The call goes through the method node, so the test covers the whole way from the request's
    // arguments to the owner's TimedShelve.
    machine->get_TimedShelve()->Call(ns, request, result);
    EXPECT_EQ(result.StatusCode, 0u);
    EXPECT_EQ(alarm->calls, std::vector<std::wstring>{L"TimedShelve"});
    // The argument is in milliseconds and the alarm receives ticks of 100 ns: 5000.0 ms are 5 s,
    // which makes 5 * 10,000,000 = 50,000,000 ticks.
    EXPECT_EQ(alarm->shelvingTime, 5 * 10000000LL);
    // The machine has to give up its lock before it calls the alarm. Otherwise a thread that holds
    // the alarm's lock and waits for the machine's could block both for good.
    EXPECT_TRUE(alarm->machineFree);
}

TEST_F(StateMachineTest, ShelvingWithoutAnAlarmAndProgramOperationsAreNotImplemented) {
    // The parent 5000 is not the alarm, which is registered as 5100, so the machine has no alarm
    // to hand the shelving call to.
    auto machine = Machine(5000, 5200);
    machine->Initialize(ns, ShelvingTable, nullptr, 0);
    // The program machine is not initialized; its Start method is called just as CreateInstance
    // left it.
    auto program = CProgramStateMachineType::CreateInstance(Record(5000, 5220, L"Program"), ns, false);
    ASSERT_TRUE(program);
    const struct {
        const char* what;
        std::shared_ptr<CObject> object;
        std::shared_ptr<CMethod> method;
    } cases[] = {
        {"OneShotShelve", machine, machine->get_OneShotShelve()},
        {"Start", program, program->get_Start()},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.method) << c.what;
        CCallMethodRequest request;
        request.ObjectId = c.object->get_NodeId();
        request.MethodId = c.method->get_NodeId();
        CCallMethodResult result;
        // The failure comes back as a status code in the result. No exception leaves Call, so both
        // cases run to the end.
        c.method->Call(ns, request, result);
        EXPECT_EQ(result.StatusCode, BadNotImplemented) << c.what;
    }
}

TEST_F(StateMachineTest, AfterUninitializeTheAlarmsRequestsNoLongerArrive) {
    auto machine = Unshelved2930();
    // Cuts the machine off from the alarm's notifier but leaves the values in its variables alone.
    // The request below would otherwise move it to TimedShelved, as in the earlier tests.
    machine->Uninitialize();
    Ask(L"TimedShelved", TimedShelved);
    EXPECT_TRUE(machine->IsUnshelved());
    EXPECT_EQ(TextOf(machine->get_CurrentState()).GetText(), L"Unshelved");
}

}  // namespace
}  // namespace Opc::Ua::test
