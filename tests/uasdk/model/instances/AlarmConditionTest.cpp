// Acknowledgeable conditions and alarms made through their types, called as
// clients call them: acknowledge and confirm with their Executable flags,
// the active state's transitions and what they report, suppression, and
// shelving with its countdown run by the scheduler on the test's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/ResourceMgt.h"
#include "tests/uasdk/model/instances/EventTestSupport.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/CallMethodRequest.h"
#include "uasdk/encoding/generated/CallMethodResult.h"
#include "uasdk/model/generated/events/AcknowledgeableConditionType.h"
#include "uasdk/model/generated/events/AlarmConditionType.h"
#include "uasdk/model/generated/events/BaseConditionClassType.h"
#include "uasdk/model/generated/events/ConditionType.h"
#include "uasdk/model/generated/events/ConditionVariableType.h"
#include "uasdk/model/generated/events/DialogConditionType.h"
#include "uasdk/model/generated/events/ExclusiveLevelAlarmType.h"
#include "uasdk/model/generated/events/ExclusiveLimitAlarmType.h"
#include "uasdk/model/generated/events/LimitAlarmType.h"
#include "uasdk/model/generated/events/TransitionEventType.h"
#include "uasdk/model/generated/types/ExclusiveLimitStateMachineType.h"
#include "uasdk/model/generated/types/FiniteStateMachineType.h"
#include "uasdk/model/generated/types/FiniteStateVariableType.h"
#include "uasdk/model/generated/types/FiniteTransitionVariableType.h"
#include "uasdk/model/generated/types/InitialStateType.h"
#include "uasdk/model/generated/types/ShelvedStateMachineType.h"
#include "uasdk/model/generated/types/StateMachineType.h"
#include "uasdk/model/generated/types/StateType.h"
#include "uasdk/model/generated/types/StateVariableType.h"
#include "uasdk/model/generated/types/TransitionType.h"
#include "uasdk/model/generated/types/TransitionVariableType.h"
#include "uasdk/model/generated/types/TwoStateVariableType.h"
#include "uasdk/model/instances/AcknowledgeableCondition.h"
#include "uasdk/model/instances/AlarmCondition.h"
#include "uasdk/model/instances/ConditionVariable.h"
#include "uasdk/model/instances/ShelvedStateMachine.h"
#include "uasdk/model/instances/TwoStateVariable.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/TypedVariable.h"

namespace Opc::Ua::test {
namespace {

// Both ways of calling are compared against these plain numbers: the StatusCode of a method call,
// and the code CodeOf takes from a raised exception. CodeOf gives Good when nothing is raised,
// which lets one table hold refused and accepted rows.
constexpr uint32_t Good = 0;
constexpr uint32_t BadNotImplemented = 0x80400000;
constexpr uint32_t BadInvalidArgument = 0x80AB0000;
constexpr uint32_t BadInvalidState = 0x80AF0000;
constexpr uint32_t BadStateNotActive = 0x80BF0000;
constexpr uint32_t BadConditionAlreadyShelved = 0x80D10000;
constexpr uint32_t BadConditionNotShelved = 0x80D20000;
constexpr uint32_t BadShelvingTimeOutOfRange = 0x80D30000;
constexpr uint32_t HasNotifier = 48;
constexpr uint32_t HasCondition = 9006;

// The operations on the alarm take 100-ns ticks, while its variables and the TimedShelve method
// use milliseconds as a double. One hour is 3600 * Second = 36,000,000,000 ticks and reads back as
// 3600000.0.
constexpr int64_t TicksPerMs = 10000;
constexpr int64_t Second = 1000 * TicksPerMs;
// Marks a shape without a MaxTimeShelved child. It is not a time: SetUp leaves the child out and
// hands Initialize 0 instead of this value.
constexpr int64_t NoMaxTimeShelved = -1;
// What a shelving without MaxTimeShelved may last, in milliseconds.
constexpr double Longest = static_cast<double>(std::numeric_limits<int64_t>::max()) / TicksPerMs;

CVariant DoubleValue(double value) {
    CVariant variant;
    variant.SetDouble(value);
    return variant;
}

CVariant Int32Value(int32_t value) {
    CVariant variant;
    variant.SetInt32(value);
    return variant;
}

// Counts the values a variable tells its observers of.
class ValueCounter : public utils::tobserver<ValueCounter>, public utils::tshared_object<ValueCounter> {
public:
    void dispatch_notification_event(const utils::notification_param& param) override {
        if (param.id() == 13)
            ++count;
    }
    // Atomic because the countdown's ticks run on a pool worker while the test reads the count on
    // its own thread.
    std::atomic<int> count{0};
};

// What an alarm is made with besides its mandatory children.
struct AlarmShape {
    bool confirm = true;
    bool suppression = true;
    bool shelving = true;
    // Any value but NoMaxTimeShelved adds the MaxTimeShelved child and is passed to Initialize as
    // the limit.
    int64_t maxTimeShelved = NoMaxTimeShelved;  // 100-ns ticks
};

// Resource management that keeps sight of every task scheduled on it, so a
// test sees when the scheduler has let one go.
class WatchedResources : public utils::test::ResourceMgtDouble {
public:
    using ResourceMgtDouble::ResourceMgtDouble;
    // The task is recorded before it is forwarded, so it is in the list even if it runs at once.
    // The inner scope releases m_lock first, so the base class is not called with the lock held.
    void schedule_task(const std::shared_ptr<utils::scheduled_task>& work) override {
        {
            std::lock_guard lock(m_lock);
            m_scheduled.push_back(work);
        }
        ResourceMgtDouble::schedule_task(work);
    }
    // Hands out a copy taken under the lock, so a test can look through it while more tasks are
    // scheduled. It also holds the marker tasks that Pass schedules.
    std::vector<std::weak_ptr<utils::scheduled_task>> Scheduled() {
        std::lock_guard lock(m_lock);
        return m_scheduled;
    }

private:
    std::mutex m_lock;
    // Weak on purpose: a shared pointer here would keep a finished task alive, and a test could no
    // longer see the scheduler let it go.
    std::vector<std::weak_ptr<utils::scheduled_task>> m_scheduled;
};

// Makes alarms through their types and calls them in two ways: the method helpers go through Call,
// where the Executable flag counts, while tests that use CodeOf on an operation skip that flag.
// This is why the same misuse can give two different codes. Time stands still until a test moves
// the clock, and countdowns run only after StartScheduler.
class AlarmTest : public EventsTest {
protected:
    // The fixture gives up its resource management before the types go. The types are then
    // released from the derived ones down to their bases, such as ExclusiveLevel, ExclusiveLimit,
    // Limit, AlarmCondition; a new type belongs ahead of its base in this list.
    ~AlarmTest() override {
        if (resources) {
            resources.reset();
        }
        CExclusiveLevelAlarmType::ReleaseInstance(ns);
        CExclusiveLimitAlarmType::ReleaseInstance(ns);
        CLimitAlarmType::ReleaseInstance(ns);
        CAlarmConditionType::ReleaseInstance(ns);
        CAcknowledgeableConditionType::ReleaseInstance(ns);
        CDialogConditionType::ReleaseInstance(ns);
        CConditionType::ReleaseInstance(ns);
        CBaseConditionClassType::ReleaseInstance(ns);
        CTransitionEventType::ReleaseInstance(ns);
        CExclusiveLimitStateMachineType::ReleaseInstance(ns);
        CShelvedStateMachineType::ReleaseInstance(ns);
        CFiniteStateMachineType::ReleaseInstance(ns);
        CStateMachineType::ReleaseInstance(ns);
        CInitialStateType::ReleaseInstance(ns);
        CStateType::ReleaseInstance(ns);
        CTransitionType::ReleaseInstance(ns);
        CConditionVariableType::ReleaseInstance(ns);
        CTwoStateVariableType::ReleaseInstance(ns);
        CFiniteStateVariableType::ReleaseInstance(ns);
        CFiniteTransitionVariableType::ReleaseInstance(ns);
        CStateVariableType::ReleaseInstance(ns);
        CTransitionVariableType::ReleaseInstance(ns);
    }

    // The optional children of shape added to a node of an alarm type,
    // then set up on the fixture's source.
    template <class Alarm>
    std::shared_ptr<Alarm> SetUp(std::shared_ptr<Alarm> alarm, const AlarmShape& shape) {
        // The optional children are added before Initialize, so that the set-up covers them too: a
        // fresh alarm already has a ShelvingState that reads Unshelved. The template keeps the
        // concrete type, so an alarm of a derived type comes back as such.
        EXPECT_TRUE(alarm);
        if (shape.confirm) {
            CAcknowledgeableConditionType::Instance(ns)->AddConfirmedState(ns, alarm, nullptr, true);
            CAcknowledgeableConditionType::Instance(ns)->AddConfirm(ns, alarm, nullptr, true);
        }
        const auto alarmType = CAlarmConditionType::Instance(ns);
        if (shape.suppression)
            alarmType->AddSuppressedState(ns, alarm, nullptr, true);
        if (shape.shelving)
            alarmType->AddShelvingState(ns, alarm, nullptr, true);
        if (shape.maxTimeShelved != NoMaxTimeShelved)
            alarmType->AddMaxTimeShelved(ns, alarm, nullptr, true);
        // The returned type is not used; the call is made for the instance it brings up in ns,
        // which the destructor releases again.
        CTransitionEventType::Instance(ns);
        // The severity 500 and the input node 5002 are what later checks read back. A shape
        // without a limit passes 0 here, not the marker value -1.
        alarm->Initialize(ns, source, 500, nullptr, CNodeId(0, 5002),
                          shape.maxTimeShelved == NoMaxTimeShelved ? 0 : shape.maxTimeShelved);
        return alarm;
    }
    // The default id serves a test with a single alarm. A test that makes several passes an id of
    // its own for each further one, mostly by counting up.
    std::shared_ptr<CAlarmCondition> Alarm(const AlarmShape& shape = {}, uint32_t id = 23000) {
        return SetUp(CAlarmConditionType::CreateInstance(*EventRecord(id, L"HighLevel"), ns, false), shape);
    }
    // Activated without a report, so the count of reports starts at zero. The alarm is
    // unacknowledged and retained all the same, so a test can acknowledge it right away.
    std::shared_ptr<CAlarmCondition> ActiveAlarm(const AlarmShape& shape = {}) {
        auto alarm = Alarm(shape);
        alarm->SetActiveState(true, false);
        return alarm;
    }

    // The scheduler of a resource management the process finds, on a pool
    // whose second worker runs the tasks one after the other.
    void StartScheduler() {
        // Has to run before the alarm is shelved: a shelving made while the process finds no
        // resource management gets no countdown.
        resources = std::make_shared<WatchedResources>(1, 2, 1);
        ASSERT_TRUE(utils::set_resource_mgt(resources));
    }
    // The clock moved on; returns once every task due by then has run.
    void Pass(int64_t ms) {
        // The clock moves first, then a marker task due at the new time is queued. As one worker
        // runs the tasks one after the other, the marker's turn comes after the tasks that were
        // due earlier. Pass(0) is allowed and only drains what is due now.
        clock.advance_ms(ms);
        utils::test::Gate done;
        resources->schedule_task(utils::test::make_task([&] { done.open(); }, utils::now()));
        ASSERT_TRUE(done.wait());
        // The gate opens inside the marker, while its worker is still busy with it. Waiting until
        // a single worker is busy, the one that does the scheduling, makes sure the other has left
        // its last task, so checks on released tasks do not race with it.
        ASSERT_TRUE(Eventually([&] { return resources->pool().statistics(false).busy == 1; }));
    }

    // The EventId is a parameter so that a test can pass an outdated one. The default comment is
    // empty, which leaves the alarm's comment as it was.
    uint32_t Acknowledge(const std::shared_ptr<CAcknowledgeableCondition>& condition, const CByteString& eventId,
                         const CLocalizedText& comment = {}) {
        return Call(condition, condition->get_Acknowledge(), {ByteStringValue(eventId), TextValue(comment)}).StatusCode;
    }
    // Takes the EventId at the moment of the call, because each report gives the alarm a new one.
    uint32_t Confirm(const std::shared_ptr<CAcknowledgeableCondition>& condition) {
        return Call(condition, condition->get_Confirm(), {ByteStringValue(condition->GetEventIdValue()), TextValue({})})
            .StatusCode;
    }
    // The method belongs to the ShelvingState node, not to the alarm, and takes milliseconds:
    // 60000.0 here equals 60 * Second for the operation of the same name on the alarm.
    uint32_t TimedShelve(const std::shared_ptr<CAlarmCondition>& alarm, double ms) {
        const auto machine = alarm->get_ShelvingState();
        return Call(machine, machine->get_TimedShelve(), {DoubleValue(ms)}).StatusCode;
    }
    uint32_t OneShotShelve(const std::shared_ptr<CAlarmCondition>& alarm) {
        const auto machine = alarm->get_ShelvingState();
        return Call(machine, machine->get_OneShotShelve()).StatusCode;
    }
    uint32_t Unshelve(const std::shared_ptr<CAlarmCondition>& alarm) {
        const auto machine = alarm->get_ShelvingState();
        return Call(machine, machine->get_Unshelve()).StatusCode;
    }

    // The reports of the alarm itself, not of its ShelvingState.
    size_t ReportsOf(const std::shared_ptr<CBaseEvent>& event) {
        // Matches by node identity, each match adding one. The recorder keeps everything since the
        // start of the test, so tests either expect a total or compare with a count taken earlier.
        size_t n = 0;
        for (const ReportedEvent& seen : recorder->events())
            n += seen.event == event;
        return n;
    }
    // The time left in milliseconds; it is 0.0 while the alarm is not shelved.
    static double UnshelveTime(const std::shared_ptr<CAlarmCondition>& alarm) {
        return GetVariableValue<double>(alarm->get_ShelvingState()->get_UnshelveTime());
    }
    static std::wstring ShelvingStateOf(const std::shared_ptr<CAlarmCondition>& alarm) {
        return GetVariableValue<CLocalizedText>(alarm->get_ShelvingState()->get_CurrentState()).GetText();
    }

    // Null until StartScheduler has run. Pass dereferences it, so tests without a scheduler move
    // the clock directly.
    std::shared_ptr<WatchedResources> resources;
};

TEST_F(AlarmTest, AFreshAlarmIsInactiveAcknowledgedUnshelvedAndTiedToItsSource) {
    const auto alarm = Alarm({true, true, true, 3600 * Second});
    EXPECT_FALSE(alarm->GetActiveStateValue());
    EXPECT_EQ(GetVariableValue<CLocalizedText>(alarm->get_ActiveState()), CLocalizedText(L"en", L"Inactive"));
    EXPECT_TRUE(alarm->GetAckedStateValue());
    EXPECT_EQ(GetVariableValue<CLocalizedText>(alarm->get_AckedState()), CLocalizedText(L"en", L"Acknowledged"));
    // Acknowledged but not confirmed: a fresh alarm differs here from one that has returned to
    // normal, which reads as both.
    EXPECT_FALSE(alarm->GetConfirmedStateValue());
    EXPECT_FALSE(alarm->GetSuppressedStateValue());
    EXPECT_FALSE(alarm->GetSuppressedOrShelvedValue());
    // Nothing is open to acknowledge or confirm yet, so both methods start out not executable.
    EXPECT_FALSE(alarm->get_Acknowledge()->get_Executable());
    EXPECT_FALSE(alarm->get_Confirm()->get_Executable());
    EXPECT_EQ(GetVariableValue<CNodeId>(alarm->get_InputNode()), CNodeId(0, 5002));
    EXPECT_EQ(GetVariableValue<double>(alarm->get_MaxTimeShelved()), 3600000.0);
    EXPECT_EQ(ShelvingStateOf(alarm), L"Unshelved");
    EXPECT_FALSE(alarm->get_ShelvingState()->get_Unshelve()->get_Executable());
    EXPECT_TRUE(alarm->get_ShelvingState()->get_TimedShelve()->get_Executable());
    // Bit 0x02 of an OPC UA AccessLevel is CurrentWrite. These variables are set by the alarm
    // itself, so clients must not be offered to write them.
    for (const auto& child : std::vector<std::shared_ptr<CBaseVariable>>{
             alarm->get_AckedState(), alarm->get_ConfirmedState(), alarm->get_ActiveState(), alarm->get_InputNode(),
             alarm->get_SuppressedState(), alarm->get_SuppressedOrShelved()})
        EXPECT_EQ(child->get_AccessLevel() & 0x02, 0) << child->get_BrowseName().GetName();

    const CExpandedNodeId alarmId(alarm->get_NodeId());
    // The flag tells the direction: false is a forward reference from the source, true the inverse
    // one held by the alarm. HasCondition is checked from both ends.
    EXPECT_TRUE(source->HasReference(CNodeId(0, HasCondition), false, alarmId));
    EXPECT_TRUE(source->HasReference(CNodeId(0, HasNotifier), false, alarmId));
    EXPECT_TRUE(alarm->HasReference(CNodeId(0, HasCondition), true, CExpandedNodeId(source->get_NodeId())));
    EXPECT_EQ(ReportsOf(alarm), 0u);
}

TEST_F(AlarmTest, InitializeRefusesAMissingSourceFirstAndNamesMissingChildren) {
    const auto alarm = CAlarmConditionType::CreateInstance(*EventRecord(23100, L"Orphan"), ns, false);
    ASSERT_TRUE(alarm);
    // Counted before the refused call, so the comparison below shows that the missing source is
    // noticed before any reference is added.
    const size_t references = alarm->GetReferences().size();
    EXPECT_EQ(CodeOf([&] { alarm->Initialize(ns, nullptr, 500, nullptr, CNodeId(), 0); }), BadInvalidArgument);
    EXPECT_TRUE(alarm->get_ActiveState()->GetId().IsEmpty()) << "nothing set up";
    EXPECT_EQ(alarm->GetReferences().size(), references);

    using Clear = std::function<void(CAlarmCondition&)>;
    // Each row removes one mandatory child from a fresh alarm. The first two messages name
    // CAcknowledgeableCondition, since the base part of the set-up is the one that misses those
    // children.
    const struct {
        const char* text;
        Clear clear;
    } rows[] = {
        {"CAcknowledgeableCondition missing AckedState", [](CAlarmCondition& a) { a.m_AckedState.reset(); }},
        {"CAcknowledgeableCondition missing Acknowledge method", [](CAlarmCondition& a) { a.m_Acknowledge.reset(); }},
        {"CAlarmCondition missing ActiveState", [](CAlarmCondition& a) { a.m_ActiveState.reset(); }},
        {"CAlarmCondition missing InputNode", [](CAlarmCondition& a) { a.m_InputNode.reset(); }},
        {"CAlarmCondition missing SuppressedOrShelved", [](CAlarmCondition& a) { a.m_SuppressedOrShelved.reset(); }},
    };
    uint32_t id = 23100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Made directly rather than through Alarm, because SetUp would already have initialized
        // it. Counting up first starts at 23101, as 23100 is taken by the alarm above.
        auto partial = CAlarmConditionType::CreateInstance(*EventRecord(++id, L"Partial"), ns, false);
        row.clear(*partial);
        // The iterator pair widens the narrow text character by character, which is enough as the
        // messages are plain ASCII.
        ExpectRaised([&] { partial->Initialize(ns, source, 500, nullptr, CNodeId(), 0); }, BadDataUnavailable,
                     std::wstring(row.text, row.text + std::strlen(row.text)));
    }
    // The acknowledged state's setter keeps its own, shorter text.
    auto partial = Alarm({}, 23199);
    // The alarm was set up completely before the child is taken away, so the error comes from the
    // setter and not from Initialize.
    partial->m_AckedState.reset();
    ExpectRaised([&] { partial->SetAckedState(false, false); }, BadDataUnavailable,
                 L"CAcknowledgeableCondition missing AckedStat");
}

TEST_F(AlarmTest, AcknowledgeTakesOnlyTheCurrentEventIdAndReportsOnceWithANewOne) {
    const auto alarm = Alarm();
    alarm->SetActiveState(true, true);
    ASSERT_EQ(ReportsOf(alarm), 1u);
    EXPECT_TRUE(alarm->get_Acknowledge()->get_Executable());
    // A marker set without a report: it shows below which calls leave the comment alone, and the
    // report count stays at one.
    alarm->SetComment(CLocalizedText(L"en", L"earlier"), false);

    // An EventId of the state before the report: refused, nothing changed.
    const CByteString stale = recorder->events()[0].eventId;
    // The second report gives the alarm a new EventId and so makes the recorded one stale. The
    // total runs 1, 2 here, still 2 after the refusal, 3 after the acknowledgement and 4 at the
    // end.
    alarm->ReportEvent();
    const CByteString current = alarm->GetEventIdValue();
    ASSERT_NE(stale, current);
    EXPECT_EQ(Acknowledge(alarm, stale, CLocalizedText(L"en", L"late")), BadInvalidArgument);
    EXPECT_FALSE(alarm->GetAckedStateValue());
    EXPECT_EQ(CommentOf(*alarm), CLocalizedText(L"en", L"earlier"));
    EXPECT_EQ(alarm->GetEventIdValue(), current);
    EXPECT_EQ(ReportsOf(alarm), 2u);

    // The current one with an empty comment: acknowledged, comment kept.
    EXPECT_EQ(Acknowledge(alarm, current), Good);
    EXPECT_TRUE(alarm->GetAckedStateValue());
    EXPECT_EQ(GetVariableValue<CLocalizedText>(alarm->get_AckedState()), CLocalizedText(L"en", L"Acknowledged"));
    EXPECT_EQ(CommentOf(*alarm), CLocalizedText(L"en", L"earlier"));
    ASSERT_EQ(ReportsOf(alarm), 3u);
    EXPECT_NE(alarm->GetEventIdValue(), current);
    EXPECT_EQ(recorder->events().back().eventId, alarm->GetEventIdValue());
    EXPECT_FALSE(alarm->get_Acknowledge()->get_Executable());
    // The EventId is the current one, so the refusal can only come from the alarm's state. The
    // code differs from the BadInvalidArgument of a stale id.
    EXPECT_EQ(Acknowledge(alarm, alarm->GetEventIdValue()), BadInvalidState) << "refused while acknowledged";

    // Called again on the operation, a comment that has a text is kept.
    alarm->OnAcknowledgeCall(alarm->GetEventIdValue(), CLocalizedText(L"en", L"seen"));
    EXPECT_EQ(CommentOf(*alarm), CLocalizedText(L"en", L"seen"));
    EXPECT_EQ(ReportsOf(alarm), 4u);
}

TEST_F(AlarmTest, ConfirmIsExecutableOnlyForAnAlarmAcknowledgedWhileActive) {
    // Both rows end up acknowledged, and only the active one may be confirmed. The inactive alarm
    // is first made unacknowledged by hand, since Acknowledge would otherwise be refused with
    // BadInvalidState.
    const struct {
        const char* what;
        bool active;
    } rows[] = {{"acknowledged while active", true}, {"acknowledged while inactive", false}};
    uint32_t id = 23200;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto alarm = Alarm({}, ++id);
        if (row.active)
            alarm->SetActiveState(true, false);
        else
            alarm->SetAckedState(false, false);
        EXPECT_FALSE(alarm->get_Confirm()->get_Executable());
        ASSERT_EQ(Acknowledge(alarm, alarm->GetEventIdValue()), Good);
        EXPECT_EQ(alarm->get_Confirm()->get_Executable(), row.active);
    }

    // Confirmed once; the second Confirm is refused by the method and by
    // the operation.
    const auto alarm = ActiveAlarm();
    ASSERT_EQ(Acknowledge(alarm, alarm->GetEventIdValue()), Good);
    // Taken after the acknowledgement, which has itself been reported, so that just the reports of
    // Confirm are counted.
    const size_t reports = ReportsOf(alarm);
    EXPECT_EQ(Confirm(alarm), Good);
    EXPECT_TRUE(alarm->GetConfirmedStateValue());
    EXPECT_EQ(GetVariableValue<CLocalizedText>(alarm->get_ConfirmedState()), CLocalizedText(L"en", L"Confirmed"));
    EXPECT_EQ(ReportsOf(alarm), reports + 1);
    EXPECT_EQ(Confirm(alarm), BadInvalidState);
    // The direct call skips the Executable flag, so this shows the operation's own check. The
    // empty EventId does not change the answer: the state decides.
    EXPECT_EQ(CodeOf([&] { alarm->OnConfirmCall(CByteString(), CLocalizedText()); }), BadInvalidState);
    EXPECT_EQ(ReportsOf(alarm), reports + 1);
}

TEST_F(AlarmTest, AnAcknowledgeableConditionWithoutConfirmedStateCannotBeConfirmed) {
    const auto condition =
        CAcknowledgeableConditionType::CreateInstance(*EventRecord(23300, L"Acknowledgeable"), ns, false);
    ASSERT_TRUE(condition);
    // The plain condition has a shorter Initialize, without a namespace, an input node or a
    // shelving limit.
    condition->Initialize(source, 500, nullptr);
    EXPECT_TRUE(condition->GetAckedStateValue());
    EXPECT_FALSE(condition->GetConfirmedStateValue());
    // Set by hand, as this condition has no active state whose change would set it.
    // Unacknowledging it next makes the Acknowledge call permissible.
    condition->SetRetainValue(true);
    condition->SetAckedState(false, false);
    ASSERT_EQ(Acknowledge(condition, condition->GetEventIdValue()), Good);

    BuiltInArray<CVariant> inputs;
    inputs.push_back(ByteStringValue(condition->GetEventIdValue()));
    inputs.push_back(TextValue(CLocalizedText(L"en", L"done")));
    BuiltInArray<CVariant> outputs;
    const size_t reports = ReportsOf(condition);
    EXPECT_EQ(CodeOf([&] {
                  // The condition has no Confirm method of its own to call, so the request goes to
                  // the type by browse name. The comment passed along must not be stored when the
                  // call is refused.
                  CAcknowledgeableConditionType::Instance(ns)->CallMethod(condition, {0, L"Confirm"}, inputs, outputs);
              }),
              BadNotImplemented);
    EXPECT_EQ(CommentOf(*condition), CLocalizedText()) << "nothing changed";
    EXPECT_EQ(ReportsOf(condition), reports);
}

TEST_F(AlarmTest, ActivationAndReturnToNormalFollowTheTransitionTable) {
    // The rows share one alarm and depend on their order: the second starts from the active state
    // the first leaves. Going active retains the alarm, opens the acknowledgement and clears the
    // comment. Returning to normal gives up Retain and sets acknowledged and confirmed without any
    // client call, but keeps the comment.
    const struct {
        const char* what;
        bool active;
        bool retain, acked, confirmed;
        CLocalizedText state, comment;
    } rows[] = {
        {"inactive to active", true, true, false, false, {L"en", L"Active"}, {}},
        {"active to inactive", false, false, true, true, {L"en", L"Inactive"}, {L"en", L"note"}},
    };
    const auto alarm = Alarm();
    ExpectReportsWithoutTheLock(*alarm);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The same comment is put back before each transition, so the row can tell whether the
        // transition cleared or kept it.
        alarm->SetComment(CLocalizedText(L"en", L"note"), false);
        const size_t reports = ReportsOf(alarm);
        alarm->SetActiveState(row.active, true);
        EXPECT_EQ(alarm->GetActiveStateValue(), row.active);
        EXPECT_EQ(GetVariableValue<CLocalizedText>(alarm->get_ActiveState()), row.state);
        EXPECT_EQ(alarm->GetRetainValue(), row.retain);
        EXPECT_EQ(alarm->GetAckedStateValue(), row.acked);
        EXPECT_EQ(alarm->GetConfirmedStateValue(), row.confirmed);
        EXPECT_EQ(CommentOf(*alarm), row.comment);
        EXPECT_EQ(ReportsOf(alarm), reports + 1);
        // The same state again changes and reports nothing.
        alarm->SetActiveState(row.active, true);
        EXPECT_EQ(ReportsOf(alarm), reports + 1);
    }
}

TEST_F(AlarmTest, ADisabledOrSuppressedAlarmChangesItsStatesButReportsNothing) {
    const struct {
        const char* what;
        std::function<void(CAlarmCondition&)> make;
    } rows[] = {
        {"disabled", [](CAlarmCondition& a) { a.Disable(); }},
        {"suppressed", [](CAlarmCondition& a) { a.SetSuppressedState(true); }},
    };
    uint32_t id = 23400;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto alarm = Alarm({}, ++id);
        row.make(*alarm);
        EXPECT_FALSE(alarm->IsReportable());
        // A report is asked for here, so the zero count below comes from the alarm not being
        // reportable and not from the argument.
        alarm->SetActiveState(true, true);
        EXPECT_TRUE(alarm->GetActiveStateValue());
        EXPECT_FALSE(alarm->GetAckedStateValue());
        EXPECT_EQ(ReportsOf(alarm), 0u);
    }
    // Enabling an active alarm retains it again and reports it.
    const auto alarm = ActiveAlarm();
    ExpectReportsWithoutTheLock(*alarm);
    // Disabling clears Retain although the alarm stays active. The single report counted at the
    // end covers both calls: Disable adds none, Enable one.
    alarm->Disable();
    EXPECT_FALSE(alarm->GetRetainValue());
    alarm->Enable();
    EXPECT_TRUE(alarm->GetRetainValue());
    EXPECT_EQ(ReportsOf(alarm), 1u);
}

TEST_F(AlarmTest, ASeverityRaiseOnAnAcknowledgedRetainedAlarmUnacknowledgesItAndReportsTwice) {
    const auto alarm = ActiveAlarm();
    ASSERT_EQ(Acknowledge(alarm, alarm->GetEventIdValue()), Good);
    // Still active, the alarm stays retained after the acknowledgement. Both conditions are needed
    // for the raise to take the acknowledgement back.
    ASSERT_TRUE(alarm->GetRetainValue());
    const size_t reports = ReportsOf(alarm);
    alarm->SetSeverityValue(900, true);
    EXPECT_FALSE(alarm->GetAckedStateValue());
    EXPECT_EQ(alarm->GetSeverityValue(), 900);
    EXPECT_EQ(alarm->GetLastSeverityValue(), 500);
    // One call adds two reports, and the old severity of 500 moves to LastSeverity.
    EXPECT_EQ(ReportsOf(alarm), reports + 2);
    // Without report the acknowledgement stays untouched.
    ASSERT_EQ(Acknowledge(alarm, alarm->GetEventIdValue()), Good);
    alarm->SetSeverityValue(100, false);
    EXPECT_TRUE(alarm->GetAckedStateValue());
}

TEST_F(AlarmTest, SuppressedOrShelvedSumsUpSuppressionAndShelving) {
    const auto alarm = Alarm();
    alarm->SetSuppressedState(true);
    EXPECT_TRUE(alarm->GetSuppressedOrShelvedValue());
    EXPECT_EQ(GetVariableValue<CLocalizedText>(alarm->get_SuppressedState()), CLocalizedText(L"en", L"Suppressed"));
    alarm->SetSuppressedState(false);
    EXPECT_FALSE(alarm->GetSuppressedOrShelvedValue());

    // No scheduler runs in this test, so the shelving stays in place however long the checks take.
    ASSERT_EQ(TimedShelve(alarm, 60000.0), Good);
    EXPECT_TRUE(alarm->GetSuppressedOrShelvedValue());
    // Lifting the suppression must work out the sum anew from both parts; simply clearing it would
    // lose the shelving that is still on.
    alarm->SetSuppressedState(true);
    alarm->SetSuppressedState(false);
    EXPECT_TRUE(alarm->GetSuppressedOrShelvedValue()) << "still shelved";
    EXPECT_EQ(ReportsOf(alarm), 0u);
}

TEST_F(AlarmTest, ATimedShelvingCountsDownSecondBySecondAndUnshelves) {
    StartScheduler();
    const auto alarm = Alarm();
    ASSERT_EQ(TimedShelve(alarm, 60000.0), Good);
    EXPECT_EQ(ShelvingStateOf(alarm), L"TimedShelved");
    EXPECT_TRUE(alarm->get_ShelvingState()->get_Unshelve()->get_Executable());
    EXPECT_FALSE(alarm->get_ShelvingState()->get_TimedShelve()->get_Executable());
    EXPECT_EQ(UnshelveTime(alarm), 60000.0);
    EXPECT_EQ(TimedShelve(alarm, 1000.0), BadInvalidState) << "the method is not executable while timed shelved";
    // The operation skips the Executable flag and answers with its own code, unlike the method
    // call above.
    EXPECT_EQ(CodeOf([&] { alarm->TimedShelve(Second); }), BadConditionAlreadyShelved);
    // A thousandth of 60 s would be 60 ms, so the lower bound of one second applies. The loop
    // takes 59 ticks down to 1000.0, and the sixtieth after it unshelves. Whole thousands are
    // exact in a double, so plain equality is enough.
    for (int tick = 1; tick < 60; ++tick) {
        Pass(1000);
        ASSERT_EQ(UnshelveTime(alarm), 60000.0 - 1000.0 * tick) << tick;
        ASSERT_TRUE(alarm->GetSuppressedOrShelvedValue()) << tick;
    }
    Pass(1000);
    EXPECT_EQ(ShelvingStateOf(alarm), L"Unshelved");
    EXPECT_EQ(UnshelveTime(alarm), 0.0);
    EXPECT_FALSE(alarm->GetSuppressedOrShelvedValue());
}

TEST_F(AlarmTest, TheTickOfACountdownLiesBetweenOneAndTenSeconds) {
    StartScheduler();
    // The expected figures follow one rule: a thousandth of the time, held between 1000 and 10000
    // ms, then stretched so that a whole number of ticks fills the time. For 90500 ms the
    // thousandth is 90.5, raised to 1000; that fits 90 times, so a tick is 90500 / 90, about
    // 1005.56 ms. A hundred days would take 864000 ticks. A time under a second is one tick.
    const struct {
        const char* what;
        double total, tick;  // milliseconds
        int ticks;           // to unshelve; 0: too many to wait for
    } rows[] = {
        {"two hours: a thousandth of the time", 7200000.0, 7200.0, 1000},
        {"a hundred days: ten seconds", 8640000000.0, 10000.0, 0},
        {"90.5 s: whole ticks of a little over a second", 90500.0, 90500.0 / 90, 90},
        {"half a second: in one tick", 500.0, 500.0, 1},
    };
    uint32_t id = 23500;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto alarm = Alarm({}, ++id);
        auto counter = utils::create_shared_object<ValueCounter>();
        // Subscribed before the shelving, so that the value written at its start is counted as
        // well.
        counter->subscribe(alarm->get_ShelvingState()->get_UnshelveTime());
        ASSERT_EQ(TimedShelve(alarm, row.total), Good);
        EXPECT_EQ(UnshelveTime(alarm), row.total);
        // The scheduler's period is in whole milliseconds while the time left falls by the exact
        // fraction. For 90.5 s the ticks come every 1005 ms, each taking off about 1005.56.
        const auto wholeTick = static_cast<int64_t>(row.tick);
        Pass(wholeTick - 1);
        EXPECT_EQ(UnshelveTime(alarm), row.total) << "no tick before its period";
        Pass(1);
        // Only the first two ticks are checked here. The counter is unsubscribed on this way out
        // as well, since continue skips the end of the loop.
        if (row.ticks == 0) {
            EXPECT_DOUBLE_EQ(UnshelveTime(alarm), row.total - row.tick);
            Pass(wholeTick);
            EXPECT_DOUBLE_EQ(UnshelveTime(alarm), row.total - 2 * row.tick);
            counter->unsubscribe(alarm->get_ShelvingState()->get_UnshelveTime());
            continue;
        }
        if (row.ticks > 1) {
            // The remaining ticks back to back, as a scheduler catching up.
            Pass(wholeTick * (row.ticks - 1) - 1);
            // One millisecond before the last tick. With 90 ticks, 1005 + 1005 * 89 - 1 ms have
            // passed, so 89 ticks are done and one tick's worth is left.
            EXPECT_EQ(ShelvingStateOf(alarm), L"TimedShelved");
            // A tolerance is needed because up to 999 subtractions of a fraction add up small
            // rounding errors.
            EXPECT_NEAR(UnshelveTime(alarm), row.tick, 1e-6);
            Pass(1);
        }
        EXPECT_EQ(ShelvingStateOf(alarm), L"Unshelved");
        EXPECT_EQ(counter->count, 1 + row.ticks) << "the set-up's value and one per tick";
        counter->unsubscribe(alarm->get_ShelvingState()->get_UnshelveTime());
    }
}

TEST_F(AlarmTest, MaxTimeShelvedBoundsTheShelvingTimeAndNoTimeIsNoShelving) {
    const auto alarm = Alarm({true, true, true, 3600 * Second});
    // The accepted row comes last because it leaves the alarm shelved, and the checks after the
    // loop read that state. The refused rows must each leave it unshelved with no time left.
    const struct {
        const char* what;
        int64_t time;  // 100-ns ticks
        uint32_t status;
    } rows[] = {
        {"one tick more than MaxTimeShelved", 3600 * Second + 1, BadShelvingTimeOutOfRange},
        {"zero", 0, BadShelvingTimeOutOfRange},
        {"minus five seconds", -5 * Second, BadShelvingTimeOutOfRange},
        {"exactly MaxTimeShelved", 3600 * Second, Good},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(CodeOf([&] { alarm->TimedShelve(row.time); }), row.status);
        if (row.status != Good) {
            EXPECT_EQ(ShelvingStateOf(alarm), L"Unshelved");
            EXPECT_EQ(UnshelveTime(alarm), 0.0);
            EXPECT_FALSE(alarm->GetSuppressedOrShelvedValue());
        }
    }
    EXPECT_EQ(ShelvingStateOf(alarm), L"TimedShelved");
    EXPECT_EQ(UnshelveTime(alarm), 3600000.0);
    // Through the method the Duration is milliseconds.
    ASSERT_EQ(Unshelve(alarm), Good);
    EXPECT_EQ(TimedShelve(alarm, 0.0), BadShelvingTimeOutOfRange);
    EXPECT_EQ(TimedShelve(alarm, -5000.0), BadShelvingTimeOutOfRange);
    EXPECT_EQ(ShelvingStateOf(alarm), L"Unshelved");
}

TEST_F(AlarmTest, ShelvingAgainBeforeTheOldTickLeavesASingleCountdown) {
    StartScheduler();
    // In the second row the old tick falls due 1000 ms after the first shelving and the new one
    // after 1500 ms, so the old task gets its turn first and must change nothing.
    const struct {
        const char* what;
        int64_t after;  // ms after the first shelving
    } rows[] = {{"at once", 0}, {"half a tick later", 500}};
    uint32_t id = 23600;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto alarm = Alarm({}, ++id);
        ASSERT_EQ(TimedShelve(alarm, 60000.0), Good);
        Pass(row.after);
        ASSERT_EQ(Unshelve(alarm), Good);
        ASSERT_EQ(TimedShelve(alarm, 60000.0), Good);
        // The first shelving's tick is due before or with the new one's.
        Pass(1000 - row.after);
        // Shelved again at once, the new countdown has had its first tick and shows 59000.0.
        // Shelved again 500 ms later, only the old task was due, so the full time is still there.
        EXPECT_EQ(UnshelveTime(alarm), row.after == 0 ? 59000.0 : 60000.0);
        Pass(row.after);
        Pass(1000);
        // Two ticks of the new countdown have passed in either row. Had the old one kept counting
        // beside it, four ticks would have left 56000.0.
        EXPECT_EQ(UnshelveTime(alarm), 58000.0) << "one countdown";
    }
}

TEST_F(AlarmTest, AOneShotShelvingNeedsAnActiveAlarmAndEndsWhenItReturnsToNormal) {
    StartScheduler();
    const auto inactive = Alarm({}, 23700);
    EXPECT_EQ(OneShotShelve(inactive), BadStateNotActive);
    EXPECT_EQ(ShelvingStateOf(inactive), L"Unshelved");

    // Without MaxTimeShelved it may last as long as a tick count holds.
    const auto alarm = Alarm({}, 23701);
    alarm->SetActiveState(true, false);
    ASSERT_EQ(OneShotShelve(alarm), Good);
    EXPECT_EQ(ShelvingStateOf(alarm), L"OneShotShelved");
    EXPECT_TRUE(alarm->GetSuppressedOrShelvedValue());
    EXPECT_DOUBLE_EQ(UnshelveTime(alarm), Longest);
    // Repeating the same kind of shelving is refused. Through the operation this gives the
    // shelving code rather than the one for a method that is not executable.
    EXPECT_EQ(CodeOf([&] { alarm->OneShotShelve(); }), BadConditionAlreadyShelved);
    Pass(9999);
    EXPECT_DOUBLE_EQ(UnshelveTime(alarm), Longest);
    Pass(1);
    // The upper bound of ten seconds applies, stretched to a whole number of ticks, so a tick is a
    // hair over 10000 ms. Doubles of this size, about 9.2e14, are 0.125 apart, so a ten-second
    // step is still clearly visible to EXPECT_DOUBLE_EQ.
    const double tick = Longest / std::trunc(Longest / 10000.0);
    EXPECT_DOUBLE_EQ(UnshelveTime(alarm), Longest - tick);

    // With a report the return to normal unshelves at once. Without one the shelving stays until
    // its next tick, due after 10000 ms, finds the alarm inactive.
    const struct {
        const char* what;
        bool report;
        int64_t tick;  // ms passed until it is unshelved
    } rows[] = {{"reported when it goes inactive", true, 0}, {"not reported", false, 10000}};
    uint32_t id = 23710;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto one = Alarm({}, ++id);
        one->SetActiveState(true, false);
        ASSERT_EQ(OneShotShelve(one), Good);
        one->SetActiveState(false, row.report);
        EXPECT_EQ(ShelvingStateOf(one), row.report ? L"Unshelved" : L"OneShotShelved");
        if (row.tick) {
            Pass(row.tick);
            EXPECT_EQ(ShelvingStateOf(one), L"Unshelved");
        }
        EXPECT_FALSE(one->GetSuppressedOrShelvedValue());
        EXPECT_EQ(UnshelveTime(one), 0.0);
    }
}

TEST_F(AlarmTest, UnshelveEndsAShelvingAtOnceAndItsTaskWithoutFurtherChange) {
    StartScheduler();
    const auto alarm = Alarm();
    // Called on the operation to see its own code; through the method an unshelved alarm would be
    // stopped by the Executable flag.
    EXPECT_EQ(CodeOf([&] { alarm->Unshelve(); }), BadConditionNotShelved);
    ASSERT_EQ(TimedShelve(alarm, 60000.0), Good);
    // One tick has to pass first, so that a countdown in progress is interrupted and not one that
    // has yet to begin.
    Pass(1000);
    ASSERT_EQ(UnshelveTime(alarm), 59000.0);
    ASSERT_EQ(Unshelve(alarm), Good);
    EXPECT_EQ(ShelvingStateOf(alarm), L"Unshelved");
    EXPECT_EQ(UnshelveTime(alarm), 0.0);
    EXPECT_FALSE(alarm->GetSuppressedOrShelvedValue());
    // Gives the task of the ended shelving its next turn. It must leave both state and time alone,
    // not count on below zero or shelve again.
    Pass(1000);
    EXPECT_EQ(ShelvingStateOf(alarm), L"Unshelved");
    EXPECT_EQ(UnshelveTime(alarm), 0.0);

    // From one-shot to timed shelving and back: each step its own state.
    alarm->SetActiveState(true, false);
    ASSERT_EQ(OneShotShelve(alarm), Good);
    ASSERT_EQ(TimedShelve(alarm, 5000.0), Good);
    EXPECT_EQ(ShelvingStateOf(alarm), L"TimedShelved");
    ASSERT_EQ(OneShotShelve(alarm), Good);
    EXPECT_EQ(ShelvingStateOf(alarm), L"OneShotShelved");
}

TEST_F(AlarmTest, WithoutResourceManagementAShelvingHasNoCountdown) {
    // The test relies on no other test having left a resource management behind, since the
    // shelving would then start a countdown.
    ASSERT_FALSE(utils::resource_mgt());
    const auto alarm = Alarm();
    ASSERT_EQ(TimedShelve(alarm, 60000.0), Good);
    // The clock is moved directly because Pass needs a scheduler. Two minutes are twice the
    // shelving time, so a running countdown would have ended.
    clock.advance_ms(120000);
    EXPECT_EQ(ShelvingStateOf(alarm), L"TimedShelved");
    EXPECT_EQ(UnshelveTime(alarm), 60000.0);
    // Its ticks are still the alarm's to take.
    EXPECT_TRUE(alarm->OnTimedShelveTick());
    // Calling the tick by hand takes off the same 1000 ms a scheduled one would. It answers true
    // while the shelving goes on; the tick of the other kind answers false and leaves the time as
    // it is.
    EXPECT_EQ(UnshelveTime(alarm), 59000.0);
    EXPECT_FALSE(alarm->OnOneShotShelveTick()) << "not one-shot shelved";
    EXPECT_EQ(UnshelveTime(alarm), 59000.0);
}

TEST_F(AlarmTest, AScheduledCountdownDoesNotKeepItsAlarmAlive) {
    StartScheduler();
    std::weak_ptr<CAlarmCondition> gone;
    {
        const auto alarm = Alarm();
        ASSERT_EQ(TimedShelve(alarm, 60000.0), Good);
        gone = alarm;
        // The namespace holds the alarm as well, so it has to let go before the end of the scope
        // can free it.
        ns->Unregister(alarm);
    }
    // Checked before any tick has run, while the task is still scheduled: the task itself must not
    // own the alarm.
    EXPECT_TRUE(gone.expired());
    const std::vector<std::weak_ptr<utils::scheduled_task>> scheduled = resources->Scheduled();
    // Read before Pass is called, because Pass schedules a marker task of its own that would be
    // counted too.
    ASSERT_EQ(scheduled.size(), 1u);
    const std::weak_ptr<utils::scheduled_task> countdown = scheduled.front();
    EXPECT_FALSE(countdown.expired()) << "the scheduler holds the countdown until its tick";
    // Its first tick finds no alarm and ends the task: the scheduler lets it go.
    Pass(1000);
    // Pass returns only after the worker has left the task, so no reference from a run in progress
    // can hold it here.
    EXPECT_TRUE(countdown.expired());
}

TEST_F(AlarmTest, TheNineMethodsOfAnAlarmAndADialogReachTheirOperations) {
    StartScheduler();
    // A derived level alarm goes through the same SetUp, so the rows also show that the methods
    // work on a subtype of the alarm.
    const auto alarm = SetUp(CExclusiveLevelAlarmType::CreateInstance(*EventRecord(23800, L"Level"), ns, false), {});
    ASSERT_TRUE(alarm);
    ExpectReportsWithoutTheLock(*alarm);
    auto dialog = CDialogConditionType::CreateInstance(*EventRecord(23801, L"Question"), ns, false);
    ASSERT_TRUE(dialog);
    dialog->Initialize(source, 500, nullptr);
    const auto machine = alarm->get_ShelvingState();
    // Called when a row runs, not when the table is built: the EventId changes with each report,
    // and one taken early would be refused as stale.
    const auto eventIdAnd = [&](const wchar_t* text) {
        return std::vector<CVariant>{ByteStringValue(alarm->GetEventIdValue()), TextValue(CLocalizedText(L"en", text))};
    };
    // The rows are one sequence on the same alarm: it is enabled again before it is acknowledged,
    // acknowledged before it is confirmed, and shelved before it is unshelved. Methods and inputs
    // are functions so that they are fetched at their row's turn. For Respond the method comes
    // from the dialog's type, and BadNotImplemented is itself the proof that the operation was
    // reached, so its last check is simply true.
    const struct {
        const char* what;
        std::shared_ptr<INode> object;
        std::function<std::shared_ptr<CMethod>()> method;
        std::function<std::vector<CVariant>()> inputs;
        uint32_t status;
        std::function<bool()> reached;
    } rows[] = {
        {"Disable", alarm, [&] { return alarm->get_Disable(); }, [] { return std::vector<CVariant>{}; }, Good,
         [&] { return !alarm->GetEnabledStateValue(); }},
        {"Enable", alarm, [&] { return alarm->get_Enable(); }, [] { return std::vector<CVariant>{}; }, Good,
         [&] { return alarm->GetEnabledStateValue(); }},
        {"AddComment", alarm, [&] { return alarm->get_AddComment(); }, [&] { return eventIdAnd(L"looked"); }, Good,
         [&] { return CommentOf(*alarm) == CLocalizedText(L"en", L"looked"); }},
        {"Acknowledge", alarm, [&] { return alarm->get_Acknowledge(); }, [&] { return eventIdAnd(L""); }, Good,
         [&] { return alarm->GetAckedStateValue(); }},
        {"Confirm", alarm, [&] { return alarm->get_Confirm(); }, [&] { return eventIdAnd(L""); }, Good,
         [&] { return alarm->GetConfirmedStateValue(); }},
        {"OneShotShelve", machine, [&] { return machine->get_OneShotShelve(); }, [] { return std::vector<CVariant>{}; },
         Good, [&] { return ShelvingStateOf(alarm) == L"OneShotShelved"; }},
        {"TimedShelve", machine, [&] { return machine->get_TimedShelve(); },
         [] { return std::vector<CVariant>{DoubleValue(30000.0)}; }, Good,
         [&] { return ShelvingStateOf(alarm) == L"TimedShelved" && UnshelveTime(alarm) == 30000.0; }},
        {"Unshelve", machine, [&] { return machine->get_Unshelve(); }, [] { return std::vector<CVariant>{}; }, Good,
         [&] { return ShelvingStateOf(alarm) == L"Unshelved"; }},
        {"Respond", dialog, [&] { return CDialogConditionType::CurrentInstance()->m_Respond; },
         [] { return std::vector<CVariant>{Int32Value(1)}; }, BadNotImplemented, [] { return true; }},
    };
    // Activated before the first row: Acknowledge needs an unacknowledged alarm, Confirm one
    // acknowledged while active, and OneShotShelve an active one.
    alarm->SetActiveState(true, false);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::shared_ptr<CMethod> method = row.method();
        ASSERT_TRUE(method);
        EXPECT_EQ(Call(row.object, method, row.inputs()).StatusCode, row.status);
        EXPECT_TRUE(row.reached());
    }
}

}  // namespace
}  // namespace Opc::Ua::test
