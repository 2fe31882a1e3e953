// Received events turned into host alarm records: the state change against
// the condition's remembered state, the event's own state for unknown
// conditions and refreshes, the header and process texts, and the traces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/Base64.h"
#include "platform/host/HostAlarms.h"
#include "platform/winapi/Text.h"
#include "service/alarms/EmulInfoModel.h"
#include "service/alarms/UaEventHandler.h"
#include "tests/service/alarms/EmulModelTestSupport.h"
#include "tests/service/alarms/ReceivedEventSupport.h"
#include "tests/uasdk/base/RecordingTrace.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/nodes/IType.h"

namespace QvDAS::test {
namespace {

using Opc::Ua::CNodeId;
using Opc::Ua::CVariant;
using Fields = ReceivedEvent::Fields;

// The namespace is part of the identity: the same text under indexes 2 and 3 makes two different
// conditions, which a test below relies on. Branch ids are built here too, in namespace 1.
CNodeId StringId(uint16_t namespaceIndex, const std::wstring& text) {
    CNodeId id;
    id.SetNamespaceIndex(namespaceIndex);
    id.SetString(text);
    return id;
}

// The condition fields an event shows; an empty one is left out.
struct Shown {
    // The tables fill this struct by position, so the order of the members is part of their
    // meaning: {true, false, true} is retain=1, acked=0, active=1. An empty {} in a place means
    // the event does not carry that field, which is a different case from sending false.
    std::optional<bool> retain;
    std::optional<bool> acked;
    std::optional<bool> active;
};

// Builds the field list of one event. The condition's fields are appended behind those passed in
// `more`, and std::nullopt as the id leaves out the ConditionId field, which is not the same input
// as a field that holds a null id.
Fields ConditionFields(const std::optional<CNodeId>& conditionId, const Shown& shown, Fields more = {}) {
    if (conditionId)
        more.emplace_back(L"ConditionId", NodeId(*conditionId));
    // This asks whether the field is shown, not whether it is true. A shown false must still be
    // added, otherwise {true, false, false} would become an event with Retain alone.
    if (shown.retain)
        more.emplace_back(L"Retain", Boolean(*shown.retain));
    if (shown.acked)
        more.emplace_back(L"AckedState/Id", Boolean(*shown.acked));
    if (shown.active)
        more.emplace_back(L"ActiveState/Id", Boolean(*shown.active));
    return more;
}

// Gives the expected memory for a shown state. A field not shown gets value false and its present
// flag false, so it packs differently from a shown false. The numeric bits themselves are pinned
// by the last test, so the other tests can compare through this helper without spelling them out.
ConditionStateBits BitsOf(const Shown& shown) {
    CUaEvent::ConditionState state;
    state.retainPresent = shown.retain.has_value();
    state.retain = shown.retain.value_or(false);
    state.ackedPresent = shown.acked.has_value();
    state.acked = shown.acked.value_or(false);
    state.activePresent = shown.active.has_value();
    state.active = shown.active.value_or(false);
    return ConditionStateBits::FromState(state);
}

// The expected ids are wide text while the captured prints are narrow, so the ids are converted
// before they are searched for.
std::string Narrow(const std::wstring& text) { return winapi::WideToUtf8(text); }

// One string makes a whole SYSTEMTIME comparable in a single check, the weekday included (0 is
// Sunday, so 2026-12-14 ends in "dow 1"). The buffer is large enough even for nonsense values:
// eight WORDs of up to five digits and eleven other characters need 51 places and the terminator.
std::string Format(const SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return text;
}

using ProcessTexts = std::vector<std::pair<uint16_t, std::wstring>>;

// Keeps the record's own order and any duplicates, so comparing the result with a list also fails
// on an extra text, a text added twice or texts in another order.
ProcessTexts TextsOf(const OPCUAQDX::Alarm& alarm) {
    ProcessTexts texts;
    for (const auto& text : alarm.ProcessTexts)
        texts.emplace_back(text->Index, text->Text);
    return texts;
}

// Selects the handler method under test. Change compares the event with the remembered state of
// its condition and updates that memory; Refresh takes the event's own state and leaves the memory
// alone.
enum class Path { Change, Refresh };

// The outcome of one conversion. The alarm is kept even when nothing is to be sent, because the
// tests also check what an ignored event leaves in the record.
struct Converted {
    bool sent = false;
    std::shared_ptr<OPCUAQDX::Alarm> alarm;
    std::string printed;
};

// An ordinary Time, 2026-12-14 12:34:56.789 UTC.
constexpr int64_t kOrdinaryTime = 17972516967890000;

// The fields with an ordinary Time when they have none: servers send one
// with every event, and an event without one is marked.
Fields Timed(Fields fields) {
    // A Time of whatever type or value counts as given, even an empty one, so the field is not
    // added a second time.
    for (const auto& [name, value] : fields)
        if (name == L"Time")
            return fields;
    // The value counts steps of 100 ns from 1970: 17972516967890000 is 1797251696.789 seconds,
    // which gives the milliseconds .789 that the tests expect back.
    fields.emplace_back(L"Time", DateTimeValue(kOrdinaryTime));
    return fields;
}

// GoogleTest builds a new fixture for each test, so each starts with a handler that knows no
// condition. Within a test the handler's memory lasts from one Convert to the next until
// ClearConditionStates, which is what lets a table of steps play a sequence of events.
class UaEventConversionTest : public testing::Test {
protected:
    // Must stay declared before m_handler: members are initialised in the order of declaration,
    // and the handler is constructed from this table.
    CEmulInfoModel::NamespaceTable m_namespaces;
    CUaEventHandler m_handler{m_namespaces};
    // The cases about the Time give their events the Time they test.
    bool m_timeAsGiven = false;

    // Runs one event through the chosen path with a fresh alarm record, so the only thing carried
    // over between calls is what m_handler remembers. The defaults map no process values and give
    // the event an empty session namespace table.
    Converted Convert(const Fields& fields, Path path = Path::Change, const OPCUAQDX::AttributeMapping& mapping = {},
                      const CEmulInfoModel::NamespaceTable& session = {}) {
        ReceivedEvent event(m_timeAsGiven ? fields : Timed(fields), session);
        Converted converted;
        converted.alarm = std::make_shared<OPCUAQDX::Alarm>();
        // Set to a recognisable number before the conversion, so that the check at the end can
        // tell a kept handle from one the conversion has reset along with the rest of the header.
        converted.alarm->FilterId = 4711;
        CapturedPrints prints;
        // The result is dropped on purpose. The tests that call RememberConditionState and
        // TraceAlarm directly make the same call first, so keep it ahead of the conversion.
        event->get_ConditionState();
        converted.sent = path == Path::Change ? m_handler.UaEventToPexol(event.Ptr(), mapping, converted.alarm)
                                              : m_handler.UaRefreshEventToPexol(event.Ptr(), mapping, converted.alarm);
        // Taken after the conversion and from a capture opened in this call, so the text belongs
        // to this one event and a count of 1 really means one line per event.
        converted.printed = prints.Take();
        EXPECT_EQ(converted.alarm->FilterId, 4711u) << "the caller's item handle is kept";
        return converted;
    }
};

// Plays the life of one condition on one handler. Each step is judged against the state the step
// before it left, so rows cannot be moved, added or removed without working out the expected
// values of the next row again.
TEST_F(UaEventConversionTest, OneConditionIsSentAsTheChangesOfItsState) {
    const CNodeId pump = StringId(2, L"Pump1");
    struct Step {
        const char* what;
        Shown shown;
        bool sent;
        uint32_t dwState;
        uint32_t dwFlags;
        std::string trace;
    };
    // A single change goes out as a step: 1 came, 2 went, 3 acknowledged. The first event has
    // nothing to be compared with, so it is sent by its own state, marked by 0x10000, and its
    // trace line names the refresh method although the change path was called. The own state is
    // also used where one step would leave the host's row wrong: from acked=0/active=1 to
    // acked=1/active=0 is neither just 2 nor just 3, so 0x10003 with flags 0x3 is sent.
    const Step steps[] = {
        {"first event: its own state",
         {true, false, true},
         true,
         0x10001,
         0x5,
         "UaRefreshEventToPexol: /retain=1/acked=0/active=1 ==> dwState=0x10001 dwFlags=0x0005 "
         "instance='ns=2;s=Pump1'"},
        {"acknowledged, still active",
         {true, true, true},
         true,
         3,
         0,
         "UaEventToPexol: /retain=1/acked=1/active=1 ==> dwState=0x0003 instance='ns=2;s=Pump1'"},
        {"went out", {true, true, false}, true, 2, 0, "UaEventToPexol: /retain=1/acked=1/active=0 ==> dwState=0x0002"},
        {"came in again",
         {true, false, true},
         true,
         1,
         0,
         "UaEventToPexol: /retain=1/acked=0/active=1 ==> dwState=0x0001"},
        {"the same state again",
         {true, false, true},
         false,
         0,
         0,
         "UaEventToPexol: event was ignored! (condId='2 : Pump1')"},
        // Sent as the step alone, the row kept the activation unacknowledged.
        {"went out and acknowledged in one event: both, by its own state",
         {true, true, false},
         true,
         0x10003,
         0x3,
         "UaEventToPexol: /retain=1/acked=1/active=0 ==> dwState=0x10003 dwFlags=0x0003"},
        // Sent as "went", the row kept the acknowledgement the condition lost.
        {"gone, its acknowledgement cleared",
         {true, false, false},
         true,
         0x10002,
         0x7,
         "UaEventToPexol: /retain=1/acked=0/active=0 ==> dwState=0x10002 dwFlags=0x0007"},
        // Sent as "came", the row wanted an acknowledgement the condition has.
        {"came in and acknowledged in one event: both, by its own state",
         {true, true, true},
         true,
         0x10003,
         0x1,
         "UaEventToPexol: /retain=1/acked=1/active=1 ==> dwState=0x10003 dwFlags=0x0001"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The Message is given on each step so that the ignored one is covered too: its record
        // still gets the instance and the header text, while dwState and dwFlags stay 0.
        const Converted converted =
            Convert(ConditionFields(pump, step.shown, {{L"Message", Text(L"en", L"Pump stopped")}}));
        EXPECT_EQ(converted.sent, step.sent);
        EXPECT_EQ(converted.alarm->dwState, step.dwState);
        EXPECT_EQ(converted.alarm->dwFlags, step.dwFlags);
        EXPECT_EQ(converted.alarm->Instance, L"ns=2;s=Pump1");
        EXPECT_EQ(TextsOf(*converted.alarm), (ProcessTexts{{0, L"Pump stopped"}})) << "the header once, on every path";
        // The expected text is a part of the line, so some rows stop before the instance. A state
        // is printed with at least four hex digits (2 becomes 0x0002), and dwFlags is missing from
        // the line when it is 0.
        EXPECT_EQ(CountOf(converted.printed, step.trace), 1u) << converted.printed;
        ConditionStateBits remembered;
        // ASSERT rather than EXPECT, because the comparison below has no meaning when the
        // condition was not found.
        ASSERT_TRUE(m_handler.FindConditionState(pump, remembered));
        EXPECT_EQ(remembered.GetBits(), BitsOf(step.shown).GetBits()) << "remembered whatever the outcome";
    }
}

// Only a condition's newest event can be acknowledged, so a new event of a
// condition still active or still to be acknowledged reaches the host even
// when its state did not change: one still to be acknowledged comes again,
// one acknowledged (or gone) changes its row's texts and event, shown by
// its own state. An event the host holds already, or one of a condition
// gone and acknowledged, changes nothing. Two servers' limit alarms: one
// clears the acknowledgement when the alarm escalates, one keeps it; both
// send the null BranchId with every event of the condition itself.
TEST_F(UaEventConversionTest, ANewEventOfAConditionToBeActedOnReachesTheHostWhetherItsStateChangedOrNot) {
    // Both sequences use this one condition, so the memory has to be cleared between them.
    const CNodeId level = StringId(1, L"Alarms.Level");
    struct Step {
        const char* what;
        // Null stands for an event without the EventId field. Such an event cannot be told from
        // one the host already holds, so with an unchanged state it is not sent.
        const char* eventId;
        Shown shown;
        uint16_t severity;
        const wchar_t* message;
        bool sent;
        uint32_t dwState;
        uint32_t dwFlags;
    };
    struct Sequence {
        const char* server;
        std::vector<Step> steps;
    };
    // With the state unchanged, a new EventId decides. E2 repeats acked=0/active=1 under a new id,
    // so the alarm comes again as 1. E6 is gone but unacknowledged and F3 is active but
    // acknowledged, so both go out by their own state, 0x10002 with 0x7 and 0x10003 with 0x1. E8
    // is gone and acknowledged, so even its new id sends nothing. Sending E2 or F4 a second time
    // with the same id sends nothing either.
    const Sequence sequences[] = {
        {"acknowledgement cleared by an escalation",
         {
             {"High comes", "E1", {true, false, true}, 700, L"High", true, 0x10001, 0x5},
             {"HighHigh before anyone acknowledged", "E2", {true, false, true}, 900, L"HighHigh", true, 1, 0},
             {"the same event again", "E2", {true, false, true}, 900, L"HighHigh", false, 0, 0},
             {"acknowledged", "E3", {true, true, true}, 900, L"HighHigh", true, 3, 0},
             {"back to High: acknowledgement cleared", "E4", {true, false, true}, 700, L"High", true, 1, 0},
             {"goes unacknowledged", "E5", {true, false, false}, 100, L"Normal", true, 2, 0},
             {"gone, still to be acknowledged: a new comment",
              "E6",
              {true, false, false},
              100,
              L"Normal",
              true,
              0x10002,
              0x7},
             {"acknowledged while gone", "E7", {false, true, false}, 100, L"Normal", true, 3, 0},
             {"gone and acknowledged: a new severity", "E8", {false, true, false}, 200, L"Normal", false, 0, 0},
         }},
        {"acknowledgement kept by an escalation",
         {
             {"Low comes", "F1", {true, false, true}, 700, L"Low", true, 0x10001, 0x5},
             {"acknowledged", "F2", {true, true, true}, 700, L"Low", true, 3, 0},
             {"LowLow after the acknowledgement", "F3", {true, true, true}, 900, L"LowLow", true, 0x10003, 0x1},
             {"a new severity alone", "F4", {true, true, true}, 950, L"LowLow", true, 0x10003, 0x1},
             {"the same event again", "F4", {true, true, true}, 950, L"LowLow", false, 0, 0},
             {"an event without EventId and no change", nullptr, {true, true, true}, 950, L"LowLow", false, 0, 0},
             {"goes", "F5", {true, true, false}, 100, L"Normal", true, 2, 0},
         }},
    };
    // PV3 lands in the process text with index 2, so each sent alarm must show its own severity
    // beside the message. This proves that an alarm sent without a state change still carries the
    // new texts.
    OPCUAQDX::AttributeMapping mapping;
    mapping.PV3 = L"Severity";
    // The record holds the EventId as Base64 text. The length comes from strlen, so the ids in the
    // tables must not contain a zero byte.
    const auto base64 = [](const char* id) {
        return Base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(id), std::strlen(id)));
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.server);
        // Without this the second sequence would be compared with the last state of the first one,
        // and its opening event would not be sent by its own state as 0x10001.
        m_handler.ClearConditionStates();
        // Follows what the handler should report as held: the id of the last event that was sent,
        // not of the last one received.
        std::string held;
        for (const Step& step : sequence.steps) {
            SCOPED_TRACE(step.what);
            Fields more = {{L"Message", Text(L"en", step.message)}, {L"Severity", UInt16(step.severity)}};
            // The field is left out altogether for a null id; an empty id would be a different
            // input.
            if (step.eventId)
                more.emplace_back(L"EventId", Bytes(step.eventId));
            more.emplace_back(L"BranchId", NodeId(CNodeId()));
            const Converted converted = Convert(ConditionFields(level, step.shown, more), Path::Change, mapping);
            EXPECT_EQ(converted.sent, step.sent) << converted.printed;
            EXPECT_EQ(converted.alarm->dwState, step.dwState);
            EXPECT_EQ(converted.alarm->dwFlags, step.dwFlags);
            if (step.sent) {
                // A row marked as sent needs an EventId, because a std::string must not be
                // assigned from a null pointer. The row without one is expected to be ignored and
                // does not get here.
                held = step.eventId;
                EXPECT_EQ(converted.alarm->EventId, base64(step.eventId));
                EXPECT_EQ(TextsOf(*converted.alarm),
                          (ProcessTexts{{0, step.message}, {2, std::to_wstring(step.severity)}}));
                EXPECT_EQ(Format(converted.alarm->Time), "2026-12-14 12:34:56.789 dow 1");
                EXPECT_EQ(CountOf(converted.printed, "cannot map"), 0u) << converted.printed;
            } else {
                // The ignore line writes the condition as "1 : Alarms.Level", namespace index
                // first, unlike the "ns=1;s=..." form of the alarm's Instance.
                EXPECT_EQ(CountOf(converted.printed, "UaEventToPexol: event was ignored! (condId='1 : Alarms.Level')"),
                          1u)
                    << converted.printed;
            }
            // The held id and the remembered state move separately. After E8, which is ignored,
            // the held id is still E7, because the host never received E8, while the state is
            // remembered from E8.
            const Opc::Ua::CByteString heldBytes = m_handler.HeldEventId(level);
            EXPECT_EQ(std::string(heldBytes.begin(), heldBytes.end()), held) << "the event the host holds";
            ConditionStateBits remembered;
            ASSERT_TRUE(m_handler.FindConditionState(level, remembered));
            EXPECT_EQ(remembered.GetBits(), BitsOf(step.shown).GetBits()) << "remembered whatever the outcome";
        }
    }
}

// The host's list shows conditions, one row each, in their current state.
// A branch is a former state the server keeps apart to be acknowledged or
// confirmed on its own (by any client): its events never reach the host,
// never change the EventId the condition's row holds (the one the host
// acknowledges with) nor the state the condition's next event is compared
// with, and each is traced once. The sequences are those of two servers
// that keep branches: node-opcua sends a branch's creation before the
// condition's own event, a server keeping previous states as the OPC UA
// alarm model's example does sends it after; other clients acknowledge and
// confirm the branches, which the server then deletes (Retain false).
TEST_F(UaEventConversionTest, EventsOfAConditionsBranchesNeitherReachTheHostNorChangeItsRowOrMemory) {
    // The expected values come from the condition's own events alone. In the second sequence event
    // 10 shows acked=1/active=0 and is compared with event 8, acked=0/active=1: two changes, so
    // 0x10003 with flags 0x3. Compared with branch event 9, acked=1/active=1, it would have been a
    // plain 2.
    const CNodeId tank = StringId(1, L"Alarms.Tank");
    const wchar_t* const b1 = L"Branch 1";
    const wchar_t* const b2 = L"Branch 2";
    struct Step {
        const char* what;
        const char* eventId;
        const wchar_t* branch;  // null: the condition's own event, BranchId the null NodeId
        Shown shown;
        bool sent;
        uint32_t dwState;
        uint32_t dwFlags;
    };
    // Each sequence starts from an empty memory and uses the same condition id, so the sequences
    // do not depend on their order. The steps inside one do.
    struct Sequence {
        const char* server;
        std::vector<Step> steps;
    };
    // Marked "mended" are the steps whose alarm the host got wrong while
    // branches were taken for the condition; every branch step was also
    // remembered as the condition's state or traced as one that cannot be
    // mapped.
    const Sequence sequences[] = {
        {"node-opcua: the branch before the condition's event, acknowledged by a second station and deleted",
         {
             {"high: comes", "E1", nullptr, {true, false, true}, true, 0x10001, 0x5},
             {"goes unacknowledged: first the branch keeping the activation",
              "B1",
              b1,
              {true, false, true},
              false,
              0,
              0},
             // mended: sent as "went", the row kept the activation unacknowledged
             {"then the condition's own event: gone, acknowledged by the server",
              "E2",
              nullptr,
              {true, true, false},
              true,
              0x10003,
              0x3},
             // mended: sent as "came" for a condition that is gone, the row took B2
             {"a second station acknowledges the branch, deleted", "B2", b1, {false, true, true}, false, 0, 0},
             // mended: compared with the branch's state, sent as "went" again
             {"a comment on the condition, its state unchanged", "E3", nullptr, {true, true, false}, false, 0, 0},
             {"high again: comes", "E4", nullptr, {true, false, true}, true, 1, 0},
             {"the host acknowledges it", "E5", nullptr, {true, true, true}, true, 3, 0},
         }},
        {"previous states kept as branches: the branch after the condition's event, acknowledged, confirmed, deleted",
         {
             {"comes", "1", nullptr, {true, false, true}, true, 0x10001, 0x5},
             {"acknowledged, to be confirmed", "2", nullptr, {true, true, true}, true, 3, 0},
             {"goes", "3", nullptr, {true, true, false}, true, 2, 0},
             {"confirmed: no longer retained", "4", nullptr, {false, true, false}, false, 0, 0},
             {"comes", "5", nullptr, {true, false, true}, true, 1, 0},
             {"goes, acknowledged by the server", "6", nullptr, {true, true, false}, true, 0x10003, 0x3},
             // mended: sent as "came", the row took branch #1's event
             {"branch #1 keeps the activation to be acknowledged", "7", b1, {true, false, true}, false, 0, 0},
             {"comes again", "8", nullptr, {true, false, true}, true, 1, 0},
             // mended: sent as "acknowledged" while the condition is not
             {"another client acknowledges branch #1, to be confirmed", "9", b1, {true, true, true}, false, 0, 0},
             {"goes again, acknowledged by the server", "10", nullptr, {true, true, false}, true, 0x10003, 0x3},
             // mended: sent as "came"
             {"branch #2 keeps the second activation", "11", b2, {true, false, true}, false, 0, 0},
             // mended: sent as "acknowledged"
             {"another client confirms branch #1, deleted", "12", b1, {false, true, true}, false, 0, 0},
             {"branch #2 acknowledged and confirmed, deleted", "13", b2, {false, true, true}, false, 0, 0},
             // mended: compared with branch #2's state, sent as "went" again
             {"the condition no longer of interest", "14", nullptr, {false, true, false}, false, 0, 0},
         }},
        {"a branch of a condition not seen yet: another client acknowledges it before the condition's first event",
         {
             // mended: converted by its own state, it made the condition's row
             {"the branch, acknowledged", "B1", b1, {true, true, true}, false, 0, 0},
             // mended: compared with the branch's state, sent as "went"
             {"the condition's first event: by its own state", "E1", nullptr, {true, false, false}, true, 0x10002, 0x7},
             {"comes", "E2", nullptr, {true, false, true}, true, 1, 0},
         }},
    };
    // Turns a table id into the text expected in the alarm record; the check on the held id
    // further down uses the raw bytes instead.
    const auto base64 = [](const char* id) {
        return Base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(id), std::strlen(id)));
    };
    // Korvex's trace file has each branch's line, as it has the refreshes'.
    const pexol::test::ScopedRecordingTrace trace;
    // Counts over everything recorded since the trace was installed, so a step has to take the
    // number before and after its conversion and use the difference.
    const auto tracedBranches = [&trace] {
        size_t count = 0;
        for (const auto& line : trace->lines())
            count += line.text.find(L"UaEventToPexol: event of a branch passed over") != std::wstring::npos ? 1 : 0;
        return count;
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.server);
        // Clears the held EventId together with the states. The last sequence depends on it: its
        // first step is a branch event, after which no held id may be reported although the
        // sequence before has sent alarms for the same condition.
        m_handler.ClearConditionStates();
        std::string held;            // the EventId of the condition's row
        std::optional<Shown> shown;  // the state of the condition's last own event
        for (const Step& step : sequence.steps) {
            SCOPED_TRACE(step.what);
            // Must be read before Convert, or the line of this very step would already be in the
            // count.
            const size_t tracedBefore = tracedBranches();
            const Converted converted =
                Convert(ConditionFields(tank, step.shown,
                                        {{L"EventId", Bytes(step.eventId)},
                                         {L"BranchId", NodeId(step.branch ? StringId(1, step.branch) : CNodeId())}}));
            EXPECT_EQ(converted.sent, step.sent) << converted.printed;
            EXPECT_EQ(converted.alarm->dwState, step.dwState);
            EXPECT_EQ(converted.alarm->dwFlags, step.dwFlags);
            const size_t passedOver = CountOf(converted.printed, "UaEventToPexol: event of a branch passed over");
            // Holds for both kinds of step: a branch event adds one line to each output, an event
            // of the condition itself adds none to either.
            EXPECT_EQ(tracedBranches() - tracedBefore, passedOver) << "in the trace file as in the debug output";
            if (step.branch) {
                EXPECT_EQ(passedOver, 1u) << converted.printed;
                // A branch is turned away before its state is compared. If it reached the
                // comparison, it could add an ignore line or a cannot-map line to the one checked
                // above.
                EXPECT_EQ(CountOf(converted.printed, "cannot map") + CountOf(converted.printed, "was ignored"), 0u)
                    << "one line: " << converted.printed;
                EXPECT_EQ(
                    CountOf(converted.printed, "condId='1 : Alarms.Tank' branchId='1 : " + Narrow(step.branch) + "'"),
                    1u)
                    << converted.printed;
                // The record was new when it was handed over, so an empty EventId shows that the
                // header was not filled, although the event did carry an id.
                EXPECT_EQ(converted.alarm->EventId, L"") << "the alarm record is left as it was";
            } else {
                EXPECT_EQ(passedOver, 0u) << converted.printed;
                // The state follows each event of the condition itself, sent or not, while the
                // held id follows the sent ones. Event 4 of the second sequence only drops Retain
                // and is not sent: the held id stays 3, but event 5 is compared with event 4's
                // state.
                shown = step.shown;
                if (step.sent)
                    held = step.eventId;
            }
            if (step.sent) {
                EXPECT_EQ(converted.alarm->EventId, base64(step.eventId));
            }
            // Before the host has received anything of the condition this must come back empty, as
            // after the branch that opens the last sequence.
            const Opc::Ua::CByteString heldBytes = m_handler.HeldEventId(tank);
            EXPECT_EQ(std::string(heldBytes.begin(), heldBytes.end()), held) << "the event the host acknowledges with";
            ConditionStateBits remembered;
            // A branch event alone must not make its condition known. Otherwise the condition's
            // first own event would be compared with the branch instead of being sent by its own
            // state.
            const bool known = m_handler.FindConditionState(tank, remembered);
            EXPECT_EQ(known, shown.has_value()) << "known by its own events only";
            // Both are checked because a mismatch has been reported just above without ending the
            // test, and an empty optional must not be dereferenced.
            if (known && shown) {
                EXPECT_EQ(remembered.GetBits(), BitsOf(*shown).GetBits()) << "the condition's own last state";
            }
        }
    }
}

// node-opcua's exclusive limit alarm going inactive acknowledges the
// condition and leaves the activation to acknowledge in a branch; another
// station then acknowledges the branch. The host's row ends as the
// condition itself is, live as after a refresh: acknowledged and inactive.
TEST_F(UaEventConversionTest, AConditionThatLeavesItsActivationToABranchEndsAsItsOwnStateLiveAndRefreshed) {
    // The row's instance below is this id in its text form, so the two have to be changed
    // together.
    const CNodeId level = StringId(1, L"Alarms.Limit");
    struct Step {
        const char* what;
        const char* eventId;
        const wchar_t* branch;
        Shown shown;
    };
    // The two branch steps are not sent, so the row is made from E1 (0x10001 with flags 0x5) and
    // E2 (0x10003 with flags 0x3). The refresh further down picks its event by position, index 2,
    // so a row inserted before E2 would make it refresh the wrong event.
    const Step steps[] = {
        {"High comes", "E1", nullptr, {true, false, true}},
        {"goes: the branch keeps the activation", "B1", L"Branch 1", {true, false, true}},
        {"the condition inactive and acknowledged", "E2", nullptr, {true, true, false}},
        {"another station acknowledges the branch, deleted", "B2", L"Branch 1", {false, true, true}},
    };
    // A step without a branch still sends the BranchId field, holding the null id, as a server
    // does for the condition's own events.
    const auto fieldsOf = [&](const Step& step) {
        return ConditionFields(level, step.shown,
                               {{L"EventId", Bytes(step.eventId)},
                                {L"BranchId", NodeId(step.branch ? StringId(1, step.branch) : CNodeId())}});
    };
    // Plays the host's list with a single row. An empty instance means that no alarm has arrived
    // yet.
    host::AlarmRow row;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Converted converted = Convert(fieldsOf(step));
        // An event that is not sent must not touch the row: its record keeps state 0, which would
        // overwrite the state built up so far.
        if (!converted.sent)
            continue;
        host::AlarmRow next;
        next.instance = "ns=1;s=Alarms.Limit";
        next.state = converted.alarm->dwState;
        next.flags = converted.alarm->dwFlags;
        // The new alarm is applied on top of the row before it, or on nothing for the first one.
        // The old row must still be intact during the call, so it is replaced only afterwards.
        host::SetAlarmState(next, row.instance.empty() ? nullptr : &row);
        row = next;
    }
    EXPECT_EQ(row.Change(), "acknowledged inactive") << "live";
    EXPECT_FALSE(row.Active());
    EXPECT_TRUE(row.Acknowledged());

    // A refresh sends the condition's own event; its branch is gone.
    const Converted refreshed = Convert(fieldsOf(steps[2]), Path::Refresh);
    // Built from the refresh alarm of E2, the condition's own last event, as a host would do that
    // starts with an empty list.
    host::AlarmRow image;
    image.instance = row.instance;
    image.state = refreshed.alarm->dwState;
    image.flags = refreshed.alarm->dwFlags;
    // No earlier row is passed, so the result rests on the refreshed event alone. That is what
    // makes the comparison with the live row meaningful.
    host::SetAlarmState(image, nullptr);
    EXPECT_EQ(image.Change(), row.Change()) << "after a refresh";
    EXPECT_EQ(image.state, row.state);
    EXPECT_EQ(image.flags, row.flags);
}

// What the host's alarm record cannot hold does not travel: a text is cut
// to its length, counted in UTF-16 units and never inside a character, and
// an EventId too long to mean anything is left out, said once.
TEST_F(UaEventConversionTest, TextsAreCutToTheHostsRecordAndAnOverlongEventIdIsLeftOut) {
    // The limit is taken from the handler, so the cases stay right at the edge when it changes.
    const size_t max = CUaEventHandler::MaxHostTextLength;
    const std::wstring longText(100000, L'x');
    // With 16-bit wchar_t the last character is a surrogate pair, so the text is max + 1 units
    // long. A cut at max units would keep half of the pair, so the expected text ends before it,
    // at max - 1 units.
    const std::wstring wide = std::wstring(max - 1, L'a') + L"\U0001F600";  // the last character needs two units
    struct Case {
        const char* what;
        std::wstring text;
        std::wstring kept;
    };
    const Case cases[] = {
        {"100 KB", longText, longText.substr(0, max)},
        {"exactly as long as the record", longText.substr(0, max), longText.substr(0, max)},
        {"a character of two units is left out whole", wide, wide.substr(0, max - 1)},
        {"short", L"Tank full", L"Tank full"},
    };
    // PV2 and PV3 become the texts with index 1 and 2 and the Message is index 0, so the same cut
    // is checked on the header text and on mapped fields.
    OPCUAQDX::AttributeMapping mapping;
    mapping.PV2 = L"SourceName";
    mapping.PV3 = L"ConditionName";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The events carry no condition, and the refresh path does not consult the memory, so the
        // cases cannot influence each other.
        const Converted converted = Convert(
            {{L"Message", Text(L"en", c.text)}, {L"SourceName", String(c.text)}, {L"ConditionName", String(c.text)}},
            Path::Refresh, mapping);
        EXPECT_EQ(TextsOf(*converted.alarm), (ProcessTexts{{0, c.kept}, {1, c.kept}, {2, c.kept}}));
    }

    // An id of exactly the allowed length must still travel, so the limit itself is included.
    const std::string longest(CUaEventHandler::MaxEventIdBytes, '\x7f');
    const Converted kept = Convert({{L"EventId", Bytes(longest)}}, Path::Refresh);
    // Base64 writes four characters for each started group of three bytes: 1024 bytes make 342
    // groups and 1368 characters.
    EXPECT_EQ(kept.alarm->EventId.size(), (longest.size() + 2) / 3 * 4);
    std::string printed;
    // Two refused events, their prints added up, because a message that is given once can only be
    // told from one given each time after a second event.
    for (int i = 0; i < 2; ++i) {
        const Converted refused = Convert({{L"EventId", Bytes(std::string(1 << 20, '\x01'))}}, Path::Refresh);
        EXPECT_TRUE(refused.sent) << "the alarm still comes";
        EXPECT_EQ(refused.alarm->EventId, L"");
        printed += refused.printed;
    }
    // Once per process: this test's process may have said it before.
    EXPECT_LE(CountOf(printed, "an EventId of 1048576 bytes is longer than 1024 bytes"), 1u) << printed;
}

TEST_F(UaEventConversionTest, AStateThatCannotBeMappedIsTracedWithBothStates) {
    const CNodeId pump = StringId(2, L"Pump1");
    // Makes the condition known. Without this event the next one would be a first event, sent by
    // its own state, and nothing would be traced as unmappable.
    Convert(ConditionFields(pump, {true, false, true}));
    // Neither event has an EventId, so the second does not count as a new event of the condition,
    // and its Severity alone is no change of state.
    const Converted converted = Convert(ConditionFields(pump, {true, false, true}, {{L"Severity", UInt16(900)}}));
    EXPECT_FALSE(converted.sent);
    // The old and the new state read alike here because nothing changed; printing both shows the
    // reader of the trace why no step was found.
    for (const char* line : {"GetPexolAlarmState: cannot map OPC UA event to an alarm state change ",
                             "    . old condition state: /retain=1/acked=0/active=1",
                             "    . new condition state: /retain=1/acked=0/active=1"})
        EXPECT_EQ(CountOf(converted.printed, line), 1u) << converted.printed;
}

// Here a repeated state is sent again, unlike for a condition that shows its active state: with
// nothing to tell whether it is in or out, each event counts as coming in.
TEST_F(UaEventConversionTest, AConditionWithoutActiveStateComesInUnlessNewlyAcknowledged) {
    const CNodeId valve = CNodeId(3, 17);
    struct Step {
        const char* what;
        Shown shown;
        uint32_t dwState;
        uint32_t dwFlags;
    };
    // The order matters. Acked goes from 0 to 1 in the second step, which gives 3; the same value
    // again in the third is no new acknowledgement and gives 1. The first step has no remembered
    // state and goes out by its own, with 0x20 in its flags where the active state is missing.
    const Step steps[] = {
        {"first event, not acknowledged", {true, false, {}}, 0x10001, 0x21},
        {"newly acknowledged", {true, true, {}}, 3, 0},
        {"acknowledgement unchanged", {true, true, {}}, 1, 0},
        {"no acked state either", {true, {}, {}}, 1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Converted converted = Convert(ConditionFields(valve, step.shown));
        EXPECT_TRUE(converted.sent);
        EXPECT_EQ(converted.alarm->dwState, step.dwState);
        EXPECT_EQ(converted.alarm->dwFlags, step.dwFlags);
        EXPECT_EQ(converted.alarm->Instance, L"ns=3;i=17");
    }
}

TEST_F(UaEventConversionTest, EventsOfNoConditionShowTheirOwnStateAndAreNeverRemembered) {
    const CNodeId pump = StringId(2, L"Pump1");
    struct Case {
        const char* what;
        Fields fields;
        uint32_t dwFlags;
    };
    // A missing Retain is what makes an event one of no condition, even when it carries a
    // ConditionId or acked and active states. States that are present still shape the flags:
    // acked=0/active=1 gives 0x5 as it does for a condition, and no states at all give 0x11.
    const Case cases[] = {
        {"no condition fields at all", {}, 0x11},
        {"a ConditionId but no Retain", ConditionFields(pump, {{}, {}, {}}), 0x11},
        {"acked and active but no Retain", ConditionFields(pump, {{}, false, true}), 0x5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second pass is the real check: had the first event been remembered, the repeat would
        // be compared with it and would no longer come out as 0x10001.
        for (int repeat = 0; repeat < 2; ++repeat) {
            const Converted converted = Convert(c.fields);
            EXPECT_TRUE(converted.sent);
            EXPECT_EQ(converted.alarm->dwState, 0x10001u);
            EXPECT_EQ(converted.alarm->dwFlags, c.dwFlags);
        }
        // Both ids are asked because an event without a ConditionId would be stored under the null
        // id, not under the pump's.
        EXPECT_FALSE(m_handler.IsConditionKnown(pump));
        EXPECT_FALSE(m_handler.IsConditionKnown(CNodeId()));
    }
}

TEST_F(UaEventConversionTest, ConditionsAreKeptApartByTheirWholeIdAndTheNullIdIsOneOfThem) {
    // Same identifier, other namespace: another condition.
    EXPECT_EQ(Convert(ConditionFields(StringId(2, L"Tank"), {true, false, true})).alarm->dwState, 0x10001u);
    // Still 0x10001, the value of a first event, although a condition with the same text is
    // already known in namespace 2.
    EXPECT_EQ(Convert(ConditionFields(StringId(3, L"Tank"), {true, false, true})).alarm->dwState, 0x10001u);
    // This one is known, so going out is the plain step 2. An unknown condition in the same state
    // would give 0x10002.
    EXPECT_EQ(Convert(ConditionFields(StringId(2, L"Tank"), {true, false, false})).alarm->dwState, 2u);

    // Conditions that send no ConditionId share the null id.
    EXPECT_EQ(Convert(ConditionFields(std::nullopt, {true, false, true})).alarm->dwState, 0x10001u);
    // The event has a Retain field, which makes it a condition's event, so it is remembered even
    // without an id. Conditions that leave out their id are therefore compared with each other.
    EXPECT_TRUE(m_handler.IsConditionKnown(CNodeId()));
    const Converted went = Convert(ConditionFields(std::nullopt, {true, false, false}));
    EXPECT_EQ(went.alarm->dwState, 2u);
    // A null id yields an empty instance rather than the text form of a null node id.
    EXPECT_EQ(went.alarm->Instance, L"");

    // Forgets the conditions, so the next event of the Tank counts as its first and is sent by its
    // own state again.
    m_handler.ClearConditionStates();
    EXPECT_FALSE(m_handler.IsConditionKnown(StringId(2, L"Tank")));
    EXPECT_EQ(Convert(ConditionFields(StringId(2, L"Tank"), {true, false, true})).alarm->dwState, 0x10001u);
}

TEST_F(UaEventConversionTest, RefreshAlarmsCarryTheEventsOwnStateAndFlags) {
    const CNodeId pump = StringId(2, L"Pump1");
    struct Case {
        const char* what;
        Shown shown;
        uint32_t dwState;
        uint32_t dwFlags;
    };
    // For conditions that show both states the flags add up from 0x1: 0x2 when inactive and 0x4
    // when not acknowledged, so acked=0/active=0 is 0x7. The state is 0x10003 when acknowledged,
    // except for the condition that is inactive and no longer retained, which becomes 0x10002. A
    // missing acked state counts as not acknowledged, and a missing active state gives the state
    // of an alarm that is in.
    const Case cases[] = {
        {"acknowledged, inactive, retained", {true, true, false}, 0x10003, 0x3},
        {"acknowledged, inactive, not retained", {false, true, false}, 0x10002, 0x3},
        {"acknowledged, active, retained", {true, true, true}, 0x10003, 0x1},
        {"unacknowledged, active", {true, false, true}, 0x10001, 0x5},
        {"unacknowledged, inactive", {true, false, false}, 0x10002, 0x7},
        {"active without acked state: counts as not acked", {true, {}, true}, 0x10001, 0x5},
        {"acked state alone, not acked", {true, false, {}}, 0x10001, 0x21},
        {"acked state alone, acked and retained", {true, true, {}}, 0x10003, 0x1},
        {"Retain alone", {true, {}, {}}, 0x10001, 0x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Converted converted = Convert(ConditionFields(pump, c.shown), Path::Refresh);
        EXPECT_TRUE(converted.sent);
        EXPECT_EQ(converted.alarm->dwState, c.dwState);
        EXPECT_EQ(converted.alarm->dwFlags, c.dwFlags);
        // One line per conversion, under the refresh method's own name, so the two paths can be
        // told apart in the trace.
        EXPECT_EQ(CountOf(converted.printed, "UaRefreshEventToPexol: "), 1u) << converted.printed;
    }
    // Nine refresh conversions of this condition have run by now, and none may have made it known.
    EXPECT_FALSE(m_handler.IsConditionKnown(pump)) << "a refresh conversion leaves the memory alone";

    const Fields first = ConditionFields(pump, {true, false, true});
    ReceivedEvent event(first);
    event->get_ConditionState();
    // Remembering is a separate call on this path: whoever converts a refresh event has to make it
    // if later events are to be compared with the refreshed state.
    m_handler.RememberConditionState(event.Ptr());
    ConditionStateBits remembered;
    ASSERT_TRUE(m_handler.FindConditionState(pump, remembered));
    EXPECT_EQ(remembered.GetBits(), BitsOf({true, false, true}).GetBits());
}

// A Time that is no usable time is marked on both paths, so the host shows
// no time rather than the empty one as the alarm's.
TEST_F(UaEventConversionTest, TheTimeBecomesAUtcSystemTimeAndATimeThatIsNoneIsMarked) {
    const CNodeId pump = StringId(2, L"Pump1");
    // The time expected when there is none: a SYSTEMTIME with all members zero, month and day
    // included, which no real time can produce.
    const std::string zero = Format(SYSTEMTIME{});
    struct Case {
        const char* what;
        // std::nullopt leaves the field out of the event, while an empty CVariant sends a Time
        // without a value. Both must end up marked.
        std::optional<CVariant> time;
        uint32_t change;   // dwState on the change path
        uint32_t refresh;  // on the refresh path
        std::string shown;
    };
    // The mark is the bit 0x100000 on top of the usual state, so 1 becomes 0x100001 and 0x10001
    // becomes 0x110001. The values count 100 ns from 1970: -10000000 is one second before it, and
    // -116444736000000000 is the start of 1601.
    const Case cases[] = {
        {"an ordinary time", DateTimeValue(kOrdinaryTime), 1, 0x10001, "2026-12-14 12:34:56.789 dow 1"},
        {"exactly 1970-01-01 00:00 UTC: FILETIME 0", DateTimeValue(0), 1, 0x10001, "1601-01-01 00:00:00.000 dow 1"},
        {"before 1970", DateTimeValue(-10000000), 0x100001, 0x110001, zero},
        {"the null time of the wire", DateTimeValue(-116444736000000000), 0x100001, 0x110001, zero},
        {"beyond the years of a FILETIME", DateTimeValue(INT64_MAX), 0x100001, 0x110001, zero},
        {"a Time of another type", String(L"2026-12-14T12:34:56Z"), 0x100001, 0x110001, zero},
        {"no Time field", std::nullopt, 0x100001, 0x110001, zero},
        {"an empty Time", CVariant(), 0x100001, 0x110001, zero},
    };
    // Has to be set before the first Convert. Otherwise an ordinary Time would be added to the
    // event without one and the case would test nothing.
    m_timeAsGiven = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fields more;
        if (c.time)
            more.emplace_back(L"Time", *c.time);
        // Each path starts from a cleared memory, so the second run does not see what the first
        // one remembered.
        for (const Path path : {Path::Change, Path::Refresh}) {
            m_handler.ClearConditionStates();
            // Makes the condition known as inactive, so that the event under test is a plain
            // "came" on the change path. Without it that path would send the event's own state and
            // both columns would be alike.
            Convert(ConditionFields(pump, {true, false, false}));
            const Converted converted = Convert(ConditionFields(pump, {true, false, true}, more), path);
            EXPECT_EQ(converted.alarm->dwState, path == Path::Change ? c.change : c.refresh);
            EXPECT_EQ(Format(converted.alarm->Time), c.shown);
        }
    }
}

TEST_F(UaEventConversionTest, TheHeaderCarriesTheEventsIdentityAndResetsTheRest) {
    struct Case {
        const char* what;
        Fields fields;
        std::wstring instance;
        std::wstring eventId;
    };
    // The bytes 01 02 03 ff encode to "AQID/w==": the first three fill one group of four
    // characters and the last needs padding. A condition in namespace 0 is written without the
    // "ns=" part.
    const Case cases[] = {
        {"namespace 0 has no prefix",
         {{L"ConditionId", NodeId(Ns0(2253))}, {L"EventId", Bytes("\x01\x02\x03\xff")}},
         L"i=2253",
         L"AQID/w=="},
        {"other namespaces have one", {{L"ConditionId", NodeId(StringId(5, L"Tank 1"))}}, L"ns=5;s=Tank 1", L""},
        {"nothing to say", {}, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The header is filled directly here, without Convert, so the ordinary Time has to be
        // added by hand.
        ReceivedEvent event(Timed(c.fields));
        auto alarm = std::make_shared<OPCUAQDX::Alarm>();
        // The record starts with values other than zero, so the checks below show that the header
        // resets them and does not merely find a new record's defaults.
        alarm->dwState = 0x33;
        alarm->dwFlags = 0x44;
        alarm->Value64 = 99;
        alarm->dwAckType = 5;
        CapturedPrints prints;
        CUaEventHandler::FillAlarmHeader(event.Ptr(), alarm);
        EXPECT_EQ(alarm->Instance, c.instance);
        EXPECT_EQ(alarm->EventId, c.eventId);
        EXPECT_EQ(alarm->dwState, 0u);
        EXPECT_EQ(alarm->dwFlags, 0u);
        EXPECT_EQ(alarm->Value64, 0u);
        EXPECT_EQ(alarm->dwAckType, 0u);
        EXPECT_TRUE(alarm->ProcessValues.empty());
        // Index 0 belongs to the message and is present even for an event without one; this is why
        // the expected lists of the other tests start with it.
        EXPECT_EQ(TextsOf(*alarm), (ProcessTexts{{0, L""}})) << "the message text, even when empty";
    }
}

TEST_F(UaEventConversionTest, MappedFieldsBecomeProcessTextsUnderTheirPvNumbers) {
    const std::wstring uri = L"urn:pexol:test:conversion";
    auto model = CEmulInfoModel::GetInstance();
    auto alarmType = std::dynamic_pointer_cast<Opc::Ua::IObjectType>(model->TryFindNode(Ns0(AlarmConditionTypeId)));
    // The type has to be in the model before the conversions run, since its browse name is the
    // text expected for the EventType. A failure here ends the test, as the rows could not hold.
    ASSERT_TRUE(model->EmulSubType(Opc::Ua::CExpandedNodeId(CNodeId(2, 6101), uri, 0), L"PumpAlarm", alarmType));
    // The position in this list is the namespace index the server uses: the URI stands at 2, so
    // EventType ns=2;i=6101 leads to the subtype registered under the same URI.
    const CEmulInfoModel::NamespaceTable session(
        std::vector<std::wstring>{Opc::Ua::OpcUaNamespaceUri, L"urn:server", uri});

    struct Case {
        const char* what;
        // Pairs a member of the mapping with the name of the event field, so a row can fill
        // whichever PV slots it needs and leave the others empty.
        std::vector<std::pair<std::wstring OPCUAQDX::AttributeMapping::*, std::wstring>> mapped;
        Fields fields;
        ProcessTexts texts;
    };
    using M = OPCUAQDX::AttributeMapping;
    // PV numbers count from 1 and text indexes from 0, so PV3 gives index 2 and PV10 gives index
    // 9. A mapped field that is empty or not in the event adds no text and does not shift the
    // others, whereas the message at index 0 stays even when empty.
    const Case cases[] = {
        {"only PV3 = Severity",
         {{&M::PV3, L"Severity"}},
         {{L"Message", Text(L"en", L"Level high")}, {L"Severity", UInt16(500)}},
         {{0, L"Level high"}, {2, L"500"}}},
        {"PV2 = EventType of a server subtype: its own browse name",
         {{&M::PV2, L"EventType"}},
         {{L"EventType", NodeId(CNodeId(2, 6101))}},
         {{0, L""}, {1, L"PumpAlarm"}}},
        {"PV2 = EventType of a standard type",
         {{&M::PV2, L"EventType"}},
         {{L"EventType", NodeId(Ns0(AlarmConditionTypeId))}},
         {{0, L""}, {1, L"AlarmConditionType"}}},
        {"a Message of type String", {}, {{L"Message", String(L"Tank full")}}, {{0, L"Tank full"}}},
        {"unknown fields and empty values add nothing; PV10 is index 9",
         {{&M::PV4, L"SourceName"}, {&M::PV5, L"NotSelected"}, {&M::PV10, L"ConditionName"}},
         {{L"SourceName", String(L"")}, {L"ConditionName", String(L"HighLevel")}},
         {{0, L""}, {9, L"HighLevel"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OPCUAQDX::AttributeMapping mapping;
        for (const auto& [field, name] : c.mapped)
            mapping.*field = name;
        // The refresh path converts an event whether or not it belongs to a known condition, so
        // the rows need no states. The session table goes along to resolve the namespace of the
        // EventType.
        const Converted converted = Convert(c.fields, Path::Refresh, mapping, session);
        EXPECT_EQ(TextsOf(*converted.alarm), c.texts) << converted.printed;
    }
}

TEST(UaEventConversion, TheAlarmTraceShowsStateFlagsAckTypeAndInstance) {
    struct Case {
        const char* what;
        Fields fields;
        uint32_t dwState, dwFlags, dwAckType;
        std::wstring instance;
        std::string line;
    };
    // The condition part of the line comes from the event, the rest from the alarm record, so the
    // two need not agree: the first row's event has no ConditionId, yet the record's instance is
    // printed. Flags and acknowledgement type appear when they are not 0, while the instance is
    // printed even when empty.
    const Case cases[] = {
        {"no flags", ConditionFields(std::nullopt, {true, false, true}), 1, 0, 0, L"ns=2;s=Pump1",
         "UaEventToPexol: /retain=1/acked=0/active=1 ==> dwState=0x0001 instance='ns=2;s=Pump1'"},
        {"flags of an event of no condition",
         {},
         0x10001,
         0x11,
         0,
         L"",
         "UaEventToPexol: <no condition> ==> dwState=0x10001 dwFlags=0x0011 instance=''"},
        {"an acknowledgement type", ConditionFields(std::nullopt, {{}, true, {}}), 0x100003, 0, 0x2, L"i=85",
         "UaEventToPexol: /acked=1 ==> dwState=0x100003 dwAckType=0x0002 instance='i=85'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceivedEvent event(c.fields);
        OPCUAQDX::Alarm alarm;
        alarm.dwState = c.dwState;
        alarm.dwFlags = c.dwFlags;
        alarm.dwAckType = c.dwAckType;
        alarm.Instance = c.instance;
        CapturedPrints prints;
        // Called before the trace for the same reason as in Convert: the line starts with the
        // event's condition state.
        event->get_ConditionState();
        CUaEventHandler::TraceAlarm(L"UaEventToPexol", event.Ptr(), alarm);
        const std::string printed = prints.Take();
        EXPECT_EQ(CountOf(printed, c.line), 1u) << printed;
    }
}

TEST(UaEventConversion, RememberedBitsReadBackAsTheStateTheyCameFrom) {
    struct Case {
        Shown shown;
        uint32_t bits;
        std::wstring text;
    };
    // Presence and value have separate bits. The low three say which fields were shown, so three
    // shown false values give 0x7 and none shown gives 0x0. Retain's value is 0x8 and acked's is
    // 0x20, which leaves 0x10 for active: acked=1/active=0 is 0x06 for the two fields present plus
    // 0x20, together 0x26.
    const Case cases[] = {
        {{}, 0x0, L"<no condition>"},
        {{true, true, true}, 0x3F, L"/retain=1/acked=1/active=1"},
        {{false, false, false}, 0x7, L"/retain=0/acked=0/active=0"},
        {{{}, true, false}, 0x26, L"/acked=1/active=0"},
        {{true, {}, {}}, 0x9, L"/retain=1"},
    };
    for (const Case& c : cases) {
        const ConditionStateBits bits = BitsOf(c.shown);
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ(bits.GetBits(), c.bits);
        EXPECT_EQ(bits.ToText(), c.text);
        EXPECT_EQ(bits.HasRetain(), c.shown.retain.has_value());
        // Reads false both for a shown false and for a missing field, so this answer alone cannot
        // tell the two apart; the bits and the text can.
        EXPECT_EQ(bits.IsAcked(), c.shown.acked.value_or(false));
        EXPECT_EQ(bits.IsActive(), c.shown.active.value_or(false));
    }
}

}  // namespace
}  // namespace QvDAS::test
