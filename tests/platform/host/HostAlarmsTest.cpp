// The host's alarm side on telegrams laid by hand or built with the
// service's codec (never with the host's own): what it asks and when, the
// alarm list that events and refresh images make, a person's commands, and
// the alarm subscriptions of the project file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/HostAlarms.h"
#include "platform/host/HostRuntime.h"
#include "platform/host/HostScreen.h"
#include "platform/host/Project.h"
#include "service/texts/Telegram.h"
#include "tests/service/texts/StreamBytes.h"

namespace {

using host::HostAlarms;

constexpr char kProject[] = R"([project]
name=Plant

[connection]
name=PEER
text=opc.tcp://localhost:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0

[tag]
name=$A$PEER
connection=PEER
address=RAW_OPC_CHN
type=12
bits=0

[alarms]
connection=PEER
item=4
notifier=ns=1;s=Alarms
namespace=1
mapping=Limits
pv3=Severity

[filter]
id=7
order=2

[condition]
field=EventType
operator==
value=ExclusiveLimitAlarmType

[condition]
field=Severity
operator=range
value=100, 900

[filter]
id=-1
order=1
)";

std::vector<host::ProjectAlarmSubscription> Subscriptions() { return host::ParseProject(kProject, "p").alarms; }

std::vector<uint8_t> Bytes(const std::vector<std::shared_ptr<OPCUAQDX::Function>>& functions) {
    auto telegram = std::make_shared<OPCUAQDX::Telegram>();
    telegram->Marker = 1;
    telegram->Functions = functions;
    CObjectStream stream;
    stream.WriteObject(telegram);
    return stream.GetBytes();
}

std::shared_ptr<OPCUAQDX::Telegram> Read(const std::vector<uint8_t>& bytes) {
    OPCUAQDX::DefaultObjectFactory factory;
    CObjectStream stream(&factory, bytes);
    std::shared_ptr<OPCUAQDX::Telegram> telegram;
    stream.ReadObject(telegram);
    return telegram;
}

std::shared_ptr<OPCUAQDX::Alarm> Alarm(const wchar_t* instance, uint32_t state, uint32_t flags, const wchar_t* eventId,
                                       const wchar_t* message) {
    auto alarm = std::make_shared<OPCUAQDX::Alarm>();
    alarm->Time = SYSTEMTIME{2026, 12, 1, 14, 20, 31, 5, 250};
    alarm->FilterId = 7;
    alarm->Instance = instance;
    alarm->EventId = eventId;
    alarm->dwState = state;
    alarm->dwFlags = flags;
    auto text = std::make_shared<OPCUAQDX::AlarmProcessText>();
    text->Text = message;
    alarm->ProcessTexts.push_back(text);
    auto severity = std::make_shared<OPCUAQDX::AlarmProcessText>();
    severity->Index = 2;
    severity->Text = L"500";
    alarm->ProcessTexts.push_back(severity);
    return alarm;
}

std::shared_ptr<OPCUAQDX::Function> Events(std::vector<std::shared_ptr<OPCUAQDX::Alarm>> alarms) {
    auto events = std::make_shared<OPCUAQDX::AlarmEvt>();
    events->Alarms = std::move(alarms);
    return events;
}

template <class T>
std::shared_ptr<OPCUAQDX::Function> Answer(uint32_t request, uint32_t result = 0) {
    auto answer = std::make_shared<T>();
    answer->RequestId = request;
    answer->Result = result;
    return answer;
}

std::shared_ptr<OPCUAQDX::Function> State(uint32_t state) {
    auto event = std::make_shared<OPCUAQDX::ConnectionStateEvt>();
    event->ConnectionState = state;
    return event;
}

HostAlarms::Output Receive(HostAlarms& alarms, const std::vector<std::shared_ptr<OPCUAQDX::Function>>& functions) {
    const std::vector<uint8_t> bytes = Bytes(functions);
    return alarms.Received(bytes.data(), bytes.size());
}

// The one function of the one telegram the step sent.
template <class T>
std::shared_ptr<T> Sent(const HostAlarms::Output& out) {
    EXPECT_EQ(out.sends.size(), 1u);
    if (out.sends.size() != 1)
        return nullptr;
    auto telegram = Read(out.sends[0]);
    EXPECT_EQ(telegram->Marker, 1u);
    EXPECT_EQ(telegram->Functions.size(), 1u);
    return telegram->Functions.empty() ? nullptr : std::dynamic_pointer_cast<T>(telegram->Functions[0]);
}

bool Has(const HostAlarms::Output& out, const std::string& text) {
    for (const std::string& line : out.lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string Lines(const HostAlarms::Output& out) {
    std::string text;
    for (const std::string& line : out.lines)
        text += line + "\n";
    return text;
}

// Connection up, state 1, subscribed and refreshed: the requests in that
// order, each answered as the service answers.
TEST(HostAlarms, ARunningConnectionAsksItsStateThenSubscribesThenRefreshes) {
    HostAlarms alarms("PEER", Subscriptions(), false);
    const HostAlarms::Output first = alarms.LinkChanged(true);
    ASSERT_EQ(first.sends.size(), 1u);
    EXPECT_EQ(HexText(first.sends[0]), "01 00 00 00 01 00 00 00 01 00 00 00 03 00 00 00 01 00 00 00");

    auto info = std::make_shared<OPCUAQDX::ConnectionInfoRsp>();
    info->RequestId = 1;
    info->ConnectionState = 1;
    const HostAlarms::Output subscribed = Receive(alarms, {info});
    EXPECT_TRUE(Has(subscribed, "alarm PEER: ConnectionInfoRsp request 1 result 0 state 1")) << Lines(subscribed);
    auto request = Sent<OPCUAQDX::SubscribeReq>(subscribed);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->RequestId, 2u);
    ASSERT_EQ(request->Items.size(), 1u);
    const OPCUAQDX::MonitoredItem& item = *request->Items[0];
    EXPECT_EQ(item.ItemId, 4u);
    EXPECT_EQ(item.NamespaceIndex, 1u);
    EXPECT_EQ(item.NotifierNode, L"ns=1;s=Alarms");
    ASSERT_EQ(item.Filters.size(), 2u);
    const OPCUAQDX::MonitoredItemFilter& filter = *item.Filters.at(1);
    EXPECT_EQ(filter.FilterId, 7u);
    EXPECT_EQ(filter.Order, 2u);
    ASSERT_EQ(filter.Conditions.size(), 2u);
    EXPECT_EQ(filter.Conditions.at(1)->FieldName, L"EventType");
    EXPECT_EQ(filter.Conditions.at(1)->Operator, 0u);
    EXPECT_EQ(filter.Conditions.at(1)->Value, L"ExclusiveLimitAlarmType");
    EXPECT_EQ(filter.Conditions.at(2)->Operator, 7u);
    EXPECT_EQ(filter.Conditions.at(2)->Value, L"100, 900");
    EXPECT_EQ(item.Filters.at(2)->FilterId, 0xFFFFFFFFu);  // -1: matches, reports nothing
    ASSERT_NE(item.Mapping, nullptr);
    EXPECT_EQ(item.Mapping->Name, L"Limits");
    EXPECT_EQ(item.Mapping->PV3, L"Severity");
    EXPECT_EQ(item.Mapping->PV2, L"");

    // A repeated state 1 does not subscribe twice.
    EXPECT_TRUE(Receive(alarms, {State(1)}).sends.empty());

    auto result = std::make_shared<OPCUAQDX::SubscribeRsp>();
    result->RequestId = 2;
    result->ItemResults = {0};
    const HostAlarms::Output refreshed = Receive(alarms, {result});
    EXPECT_TRUE(Has(refreshed, "alarm PEER: SubscribeRsp request 2 result 0 items 0")) << Lines(refreshed);
    auto update = Sent<OPCUAQDX::UpdateReq>(refreshed);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->RequestId, 3u);
}

TEST(HostAlarms, EventsAndRefreshImagesMakeTheList) {
    HostAlarms alarms("PEER", Subscriptions(), false);
    const HostAlarms::Output came =
        Receive(alarms, {Events({Alarm(L"ns=1;s=Alarms.Level", 1, 5, L"qrs=", L"Level high"),
                                 Alarm(L"", 0, 0x11, L"AQ==", L"tick 1")})});
    EXPECT_TRUE(Has(came,
                    "alarm PEER: came ns=1;s=Alarms.Level filter=7 state=0x1 flags=0x5 event=qrs= "
                    "time=2026-12-14T20:31:05.250Z message=\"Level high\" text2=\"500\""))
        << Lines(came);
    EXPECT_TRUE(Has(came, "alarm PEER: event filter=7 state=0x0 flags=0x11 event=AQ== ")) << Lines(came);
    std::vector<host::AlarmRow> rows = alarms.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].Active());
    EXPECT_FALSE(rows[0].Acknowledged());
    EXPECT_EQ(rows[1].Change(), "event");

    // A person acknowledges the row: the request names the condition and
    // the event that was shown.
    auto ack = Sent<OPCUAQDX::AckReq>(alarms.Command("ack ns=1;s=Alarms.Level"));
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->ConditionId, L"ns=1;s=Alarms.Level");
    EXPECT_EQ(ack->EventId, L"qrs=");
    EXPECT_TRUE(Has(Receive(alarms, {Answer<OPCUAQDX::AckRsp>(ack->RequestId)}),
                    "AckRsp request " + std::to_string(ack->RequestId) + " result 0"));
    EXPECT_TRUE(Has(Receive(alarms, {Answer<OPCUAQDX::AckRsp>(9, 0xFFFFFFFF)}), "AckRsp request 9 result failed"));
    // An older event of the row, as a screen that had not caught up showed
    // it; the service's reason of its failure, as the channel told the
    // diagnostics, is in the answer's line (a success asks for none).
    std::vector<uint32_t> asked;
    alarms.acknowledgeFailure = [&](uint32_t request) {
        asked.push_back(request);
        return std::string("BadEventIdUnknown (0x809a0000); acknowledge it again");
    };
    auto stale = Sent<OPCUAQDX::AckReq>(alarms.Command("ack ns=1;s=Alarms.Level  nop= "));
    ASSERT_NE(stale, nullptr);
    EXPECT_EQ(stale->EventId, L"nop=");
    const std::string number = std::to_string(stale->RequestId);
    const HostAlarms::Output refused = Receive(alarms, {Answer<OPCUAQDX::AckRsp>(stale->RequestId, 0xFFFFFFFF)});
    EXPECT_TRUE(Has(refused, "alarm PEER: AckRsp request " + number +
                                 " result failed: BadEventIdUnknown (0x809a0000); acknowledge it again"))
        << Lines(refused);
    EXPECT_TRUE(Has(Receive(alarms, {Answer<OPCUAQDX::AckRsp>(stale->RequestId + 1)}), " result 0"));
    EXPECT_EQ(asked, std::vector<uint32_t>{stale->RequestId});

    // The peer's own event makes the row acknowledged.
    Receive(alarms, {Events({Alarm(L"ns=1;s=Alarms.Level", 3, 1, L"tuv=", L"Level high")})});
    rows = alarms.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Change(), "acknowledged active");
    EXPECT_TRUE(rows[0].Active());
    EXPECT_TRUE(rows[0].Acknowledged());

    // A refresh image replaces the conditions; events stay.
    auto image = std::make_shared<OPCUAQDX::UpdateRsp>();
    image->RequestId = 5;
    image->Alarms = {Alarm(L"ns=1;s=Other", 0x10001, 7, L"xyz=", L"Other")};
    const HostAlarms::Output refreshed = Receive(alarms, {image});
    EXPECT_TRUE(Has(refreshed, "alarm PEER: UpdateRsp request 5 result 0 alarms 1")) << Lines(refreshed);
    EXPECT_TRUE(Has(refreshed, "alarm PEER: refresh came ns=1;s=Other")) << Lines(refreshed);
    rows = alarms.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].instance, "ns=1;s=Other");
    EXPECT_FALSE(rows[0].Active());

    // A failed refresh keeps the list.
    Receive(alarms, {Answer<OPCUAQDX::UpdateRsp>(6, 0xFFFFFFFF)});
    EXPECT_EQ(alarms.Rows().size(), 2u);

    const HostAlarms::Output list = alarms.Command("list");
    EXPECT_TRUE(Has(list, "alarm PEER: 2 row(s)")) << Lines(list);
}

// Two alarms, one acknowledged and one not, reached by changes as korvex
// sends them (the change alone, dwFlags 0): each row shows the state its
// last change left, the one not acknowledged is marked and is what `a`
// acknowledges; a person may select the other, whose acknowledgement then
// is not offered.
TEST(HostAlarms, RowsShowTheStateOfTheirLastChangeAndAAcknowledgesTheSelectedOne) {
    HostAlarms alarms("PEER", Subscriptions(), false);
    // First sight of each condition: by its own state, active and not acknowledged.
    Receive(alarms, {Events({Alarm(L"ns=1;s=Done", 0x10001, 5, L"d1", L"done"),
                             Alarm(L"ns=1;s=Open", 0x10001, 5, L"o1", L"open")})});
    // Then changes only: Done acknowledged; Open went and came again.
    Receive(alarms, {Events({Alarm(L"ns=1;s=Done", 3, 0, L"d2", L"done"), Alarm(L"ns=1;s=Open", 2, 0, L"o2", L"open"),
                             Alarm(L"ns=1;s=Open", 1, 0, L"o3", L"open")})});
    const std::vector<host::AlarmRow> rows = alarms.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].Active());
    EXPECT_TRUE(rows[0].Acknowledged());
    EXPECT_TRUE(rows[1].Active());
    EXPECT_FALSE(rows[1].Acknowledged());

    host::ScreenState state;
    state.project = "P";
    for (const host::AlarmRow& a : rows)
        state.alarms.push_back(
            {"PEER", a.instance, a.Change(), a.Active(), a.Acknowledged(), a.filterId, a.time, a.message});
    host::ScreenView view{100, 20, 0, 0, "", "", false};
    std::string text;
    for (const host::ScreenLine& line : host::DrawScreen(state, view))
        text += line.text + "\n";
    EXPECT_NE(text.find("Alarms: 2 rows, 1 not acknowledged\n"
                        ">!20:31:05.250Z PEER ns=1;s=Open came filter 7: open\n"
                        "  20:31:05.250Z PEER ns=1;s=Done acknowledged active filter 7: done\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  a acknowledge"), std::string::npos) << text;
    EXPECT_EQ(host::AlarmToAcknowledge(state, view), 1u);

    // The person selects the acknowledged row: it is marked, and nothing
    // is offered to acknowledge; back down, the open one is again.
    host::MoveAlarmSelection(state, view, -1);
    EXPECT_EQ(host::AlarmToAcknowledge(state, view), 0u);
    text.clear();
    for (const host::ScreenLine& line : host::DrawScreen(state, view))
        text += line.text + "\n";
    EXPECT_NE(text.find("> 20:31:05.250Z PEER ns=1;s=Done acknowledged active"), std::string::npos) << text;
    EXPECT_EQ(text.find("a acknowledge"), std::string::npos) << text;
    host::MoveAlarmSelection(state, view, 5);
    EXPECT_EQ(host::AlarmToAcknowledge(state, view), 1u);

    // `a` on the open row sends its acknowledgement with the event shown.
    auto ack = Sent<OPCUAQDX::AckReq>(alarms.Command("ack " + state.alarms[1].instance));
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->ConditionId, L"ns=1;s=Open");
    EXPECT_EQ(ack->EventId, L"o3");

    // A new event of the acknowledged alarm, shown by its own state: the
    // row keeps its state and takes the event and its texts, and is
    // acknowledged with that event.
    Receive(alarms, {Events({Alarm(L"ns=1;s=Done", 0x10003, 1, L"d3", L"done, higher")})});
    const host::AlarmRow done = alarms.Rows()[0];
    EXPECT_EQ(done.Change(), "acknowledged active");
    EXPECT_EQ(done.eventId, "d3");
    EXPECT_EQ(done.message, "done, higher");
    ack = Sent<OPCUAQDX::AckReq>(alarms.Command("ack ns=1;s=Done"));
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->EventId, L"d3");
}

TEST(HostAlarms, ALostServerIsSubscribedAgainUnlessAPersonUnsubscribed) {
    HostAlarms alarms("PEER", Subscriptions(), false);
    alarms.LinkChanged(true);
    ASSERT_NE(Sent<OPCUAQDX::SubscribeReq>(Receive(alarms, {State(1)})), nullptr);
    EXPECT_TRUE(Receive(alarms, {State(2)}).sends.empty());
    ASSERT_NE(Sent<OPCUAQDX::SubscribeReq>(Receive(alarms, {State(1)})), nullptr);

    // The host connection itself lost and back: its state is asked again.
    alarms.LinkChanged(false);
    ASSERT_NE(Sent<OPCUAQDX::ConnectionInfoReq>(alarms.LinkChanged(true)), nullptr);
    ASSERT_NE(Sent<OPCUAQDX::SubscribeReq>(Receive(alarms, {State(1)})), nullptr);

    auto unsubscribe = Sent<OPCUAQDX::UnsubscribeReq>(alarms.Command("unsubscribe"));
    ASSERT_NE(unsubscribe, nullptr);
    EXPECT_EQ(unsubscribe->ItemIds, std::vector<uint32_t>{4});
    Receive(alarms, {State(2)});
    EXPECT_TRUE(Receive(alarms, {State(1)}).sends.empty());
    ASSERT_NE(Sent<OPCUAQDX::SubscribeReq>(alarms.Command("subscribe")), nullptr);
}

TEST(HostAlarms, AutoAckAcknowledgesEachUnacknowledgedAlarmOnce) {
    HostAlarms alarms("PEER", Subscriptions(), true);
    auto ack = Sent<OPCUAQDX::AckReq>(Receive(alarms, {Events({Alarm(L"ns=1;s=A", 1, 5, L"e1", L"m")})}));
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->EventId, L"e1");
    // The same event again (a refresh of it), and an acknowledged one, ask nothing.
    EXPECT_TRUE(Receive(alarms, {Events({Alarm(L"ns=1;s=A", 0x10001, 5, L"e1", L"m")})}).sends.empty());
    EXPECT_TRUE(Receive(alarms, {Events({Alarm(L"ns=1;s=A", 3, 1, L"e2", L"m")})}).sends.empty());
    // Events that are no condition have nothing to acknowledge.
    EXPECT_TRUE(Receive(alarms, {Events({Alarm(L"", 0, 0x11, L"e3", L"tick")})}).sends.empty());
}

// The words of a row say what its flags mean: "refresh" only for a row of a
// refresh image, "state" for one an event brought by its own state, the
// change with what it leaves open of the state; --auto-ack acknowledges only
// an alarm that came unacknowledged.
TEST(HostAlarms, TheWordsOfARowSayWhatItsStateAndFlagsMean) {
    enum Source { kEvent, kImage };
    const struct {
        Source source;
        uint32_t before;  // dwState of a change that came first, 0 for none
        const wchar_t* instance;
        uint32_t state;
        uint32_t flags;
        const char* words;  // what follows "alarm PEER: "
        bool acknowledges;
    } cases[] = {
        // Changes of a known condition (dwFlags 0).
        {kEvent, 0, L"ns=1;s=A", 0x1, 0x0, "came ns=1;s=A ", true},
        {kEvent, 0x1, L"ns=1;s=A", 0x3, 0x0, "acknowledged active ns=1;s=A ", false},
        {kEvent, 0x1, L"ns=1;s=A", 0x2, 0x0, "went unacknowledged ns=1;s=A ", false},
        {kEvent, 0x3, L"ns=1;s=A", 0x2, 0x0, "went ns=1;s=A ", false},
        // A condition seen first, by its own state.
        {kEvent, 0, L"ns=1;s=A", 0x10001, 0x5, "state came ns=1;s=A ", true},
        {kEvent, 0, L"ns=1;s=A", 0x10001, 0x1, "state came acknowledged ns=1;s=A ", false},
        {kEvent, 0, L"ns=1;s=A", 0x10002, 0x7, "state went unacknowledged ns=1;s=A ", false},
        {kEvent, 0, L"ns=1;s=A", 0x10002, 0x3, "state went ns=1;s=A ", false},
        {kEvent, 0, L"ns=1;s=A", 0x10003, 0x1, "state acknowledged active ns=1;s=A ", false},
        {kEvent, 0, L"ns=1;s=A", 0x10003, 0x3, "state acknowledged inactive ns=1;s=A ", false},
        // An event that is no condition.
        {kEvent, 0, L"", 0x10001, 0x11, "state event filter=7 ", false},
        // Rows of a refresh image.
        {kImage, 0, L"ns=1;s=A", 0x10001, 0x5, "refresh came ns=1;s=A ", true},
        {kImage, 0, L"ns=1;s=A", 0x10002, 0x7, "refresh went unacknowledged ns=1;s=A ", false},
        {kImage, 0, L"ns=1;s=A", 0x10003, 0x1, "refresh acknowledged active ns=1;s=A ", false},
        {kImage, 0, L"ns=1;s=A", 0x10003, 0x3, "refresh acknowledged inactive ns=1;s=A ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        HostAlarms alarms("PEER", Subscriptions(), true);
        if (c.before != 0)
            Receive(alarms, {Events({Alarm(c.instance, c.before, 0, L"e0", L"m")})});
        std::shared_ptr<OPCUAQDX::Function> function = Events({Alarm(c.instance, c.state, c.flags, L"e1", L"m")});
        if (c.source == kImage) {
            auto image = std::make_shared<OPCUAQDX::UpdateRsp>();
            image->RequestId = 3;
            image->Alarms = {Alarm(c.instance, c.state, c.flags, L"e1", L"m")};
            function = image;
        }
        const HostAlarms::Output out = Receive(alarms, {function});
        EXPECT_TRUE(Has(out, std::string("alarm PEER: ") + c.words)) << Lines(out);
        EXPECT_EQ(out.sends.size(), c.acknowledges ? 1u : 0u) << Lines(out);
        // The list shows the row with the same words.
        EXPECT_TRUE(Has(alarms.Command("list"), std::string("alarm PEER: ") + c.words));
    }
}

// The alarm tag's own line names a long telegram's first bytes and alarms
// and counts the rest; the list still takes every alarm, in order.
TEST(HostAlarms, ALongTelegramIsShownShortWhileTheListTakesEveryAlarm) {
    struct Case {
        size_t alarms;
        bool cut;
    };
    for (const Case& c : {Case{1, false}, Case{host::kAlarmsDescribed, false}, Case{40, true}}) {
        SCOPED_TRACE(c.alarms);
        std::vector<std::shared_ptr<OPCUAQDX::Alarm>> list;
        for (size_t i = 0; i < c.alarms; ++i)
            list.push_back(Alarm((L"ns=1;s=A" + std::to_wstring(i)).c_str(), 1, 5, L"e", L"m"));
        const std::vector<uint8_t> bytes = Bytes({Events(list)});
        const std::string described = host::DescribeTelegram(bytes.data(), bytes.size());
        EXPECT_NE(described.find("ns=1;s=A0 state 0x1 flags 0x5"), std::string::npos) << described;
        const std::string rest = std::to_string(c.alarms - host::kAlarmsDescribed) + " more)";
        EXPECT_EQ(described.find(rest) != std::string::npos, c.cut) << described;
        EXPECT_EQ(described.find("ns=1;s=A" + std::to_string(host::kAlarmsDescribed) + " "), std::string::npos)
            << described;

        const std::string shown = host::FormatTelegramBytes(bytes.data(), bytes.size());
        const std::string whole =
            host::FormatHostValue(kHostRaw, bytes.data(), static_cast<uint32_t>(bytes.size() * 8));
        if (bytes.size() > host::kTelegramBytesShown) {
            EXPECT_EQ(shown, whole.substr(0, 1 + 3 * host::kTelegramBytesShown - 1) + " ...] (" +
                                 std::to_string(bytes.size()) + " bytes)");
        } else {
            EXPECT_EQ(shown, whole);
        }

        HostAlarms alarms("PEER", Subscriptions(), false);
        const HostAlarms::Output out = alarms.Received(bytes.data(), bytes.size());
        ASSERT_EQ(out.lines.size(), c.alarms) << Lines(out);
        for (size_t i = 0; i < c.alarms; ++i)
            EXPECT_NE(out.lines[i].find("came ns=1;s=A" + std::to_string(i) + " "), std::string::npos) << out.lines[i];
    }
}

TEST(HostAlarms, BadInputIsNamedAndChangesNothing) {
    HostAlarms alarms("PEER", Subscriptions(), false);
    const struct {
        const char* command;
        const char* error;
    } commands[] = {
        {"ack ns=1;s=Nothing", "no alarm row \"ns=1;s=Nothing\" on connection PEER"},
        {"ack", "\"ack\" needs the instance of an alarm row"},
        {"update now", "\"update\" takes no argument"},
        {"refresh", "unknown command \"refresh\""},
    };
    for (const auto& c : commands) {
        try {
            alarms.Command(c.command);
            ADD_FAILURE() << c.command << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }

    const std::vector<uint8_t> cut = HexBytes("01 00 00 00 01 00 00 00 01 00 00 00 02 00 00 00 05 00 00 00");
    const HostAlarms::Output out = alarms.Received(cut.data(), cut.size());
    EXPECT_TRUE(out.sends.empty());
    EXPECT_TRUE(Has(out, "alarm PEER: not a telegram: ")) << Lines(out);
    EXPECT_TRUE(alarms.Rows().empty());

    // A connection without subscriptions asks nothing when it comes up.
    HostAlarms none("OTHER", {}, false);
    EXPECT_TRUE(none.LinkChanged(true).sends.empty());
}

TEST(HostAlarms, TheProjectFileHoldsAlarmSubscriptions) {
    const host::Project project = host::ParseProject(kProject, "p");
    // Written and read again, nothing is lost.
    EXPECT_EQ(host::FormatProject(host::ParseProject(host::FormatProject(project), "p")), host::FormatProject(project));
    ASSERT_EQ(project.alarms.size(), 1u);
    EXPECT_EQ(project.alarms[0].filters.size(), 2u);
    EXPECT_EQ(host::ParseProject(host::FormatProject(project), "p").alarms[0].filters[1].id, 0xFFFFFFFFu);

    const std::string head = std::string(kProject).substr(0, std::string(kProject).find("[alarms]"));
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {head + "[alarms]\nconnection=NONE\nnotifier=i=2253\n", "p:16: [alarms] names the unknown connection"},
        {head + "[alarms]\nconnection=PEER\n", "p:15: [alarms] lacks \"notifier\""},
        {head + "[filter]\nid=1\n", "p:15: [filter] before any [alarms]"},
        {head + "[alarms]\nconnection=PEER\nnotifier=i=2253\n[condition]\nfield=Severity\noperator=>\nvalue=1\n",
         "p:18: [condition] before any [filter]"},
        {head + "[alarms]\nconnection=PEER\nnotifier=i=2253\n[filter]\nid=1\n[condition]\nfield=Severity\n"
                "operator=~\nvalue=1\n",
         "p:22: \"operator\" is none of = != > < >= <= like range"},
        {head + "[alarms]\nconnection=PEER\nnotifier=i=2253\npv11=x\n", "p:18: unknown key \"pv11\""},
        {std::string(kProject).substr(0, std::string(kProject).find("[tag]")) +
             "[alarms]\nconnection=PEER\nnotifier=i=2253\n",
         "p: [alarms] of connection \"PEER\" needs the connection's alarm tag"},
    };
    for (const auto& c : cases) {
        try {
            host::ParseProject(c.text, "p");
            ADD_FAILURE() << c.text;
        } catch (const host::ProjectError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

}  // namespace
