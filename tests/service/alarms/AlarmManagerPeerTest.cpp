// The alarm telegram protocol across processes: a client of its own process
// creates the provider (COM starts korvex), registers a connection to the
// test peer with its telegram variable and writes the host's requests to
// it; the answers come back as data changes of that variable.
#include "tests/service/core/ProviderTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Base64.h"
#include "platform/winapi/Time.h"
#include "tests/support/Eventually.h"
#include "tests/support/PeerScript.h"

namespace provider_test {
namespace {

using namespace std::chrono_literals;

// The handle is the client's own choice: it is given when the variable is registered and comes
// back as dwClientHandle in write completions and data changes.
constexpr DWORD kTelegramHandle = 1;
// The Result of a refused request, all 32 bits set; failure messages print it as -1.
constexpr uint32_t kFailed = 0xFFFFFFFF;
constexpr uint32_t kTankFilterId = 901;
constexpr char kOwnServerName[] = "Tessaro OPC UA Server for Pexol";

// The functions keep the order given, which is the order the service serves them in. An entry may
// be null, which the empty-entry case relies on.
std::shared_ptr<OPCUAQDX::Telegram> TelegramWith(std::vector<std::shared_ptr<OPCUAQDX::Function>> functions) {
    auto telegram = std::make_shared<OPCUAQDX::Telegram>();
    telegram->Marker = 1;
    telegram->Functions = std::move(functions);
    return telegram;
}

// Works for any request type with a RequestId. The service repeats the id in its answer, so each
// request on one connection gets a different id to tell the answers apart.
template <class Request>
std::shared_ptr<Request> Numbered(uint32_t requestId) {
    auto request = std::make_shared<Request>();
    request->RequestId = requestId;
    return request;
}

// Both ids are text: the condition as a node id, the event id as base64 of its bytes. An event id
// that does not decode never gets an answer.
std::shared_ptr<OPCUAQDX::AckReq> Ack(uint32_t requestId, const std::wstring& conditionId,
                                      const std::wstring& eventId) {
    auto request = Numbered<OPCUAQDX::AckReq>(requestId);
    request->ConditionId = conditionId;
    request->EventId = eventId;
    return request;
}

// One host item on the peer's Server object whose one filter takes the
// peer's tank alarms.
std::shared_ptr<OPCUAQDX::SubscribeReq> SubscribeTankAlarms(uint32_t requestId) {
    auto condition = std::make_shared<OPCUAQDX::FilterCondition>();
    condition->FieldName = L"EventType";
    condition->Value = L"TankLevelAlarmType";
    auto filter = std::make_shared<OPCUAQDX::MonitoredItemFilter>();
    filter->Conditions[1] = condition;
    filter->Order = 1;
    // The host's own id for the filter; alarms that pass the filter carry it back.
    filter->FilterId = kTankFilterId;
    auto item = std::make_shared<OPCUAQDX::MonitoredItem>();
    item->ItemId = 101;
    // The namespace has a field of its own, so the node text carries no ns= part. i=2253 in
    // namespace 0 is the standard Server object.
    item->NamespaceIndex = 0;
    item->NotifierNode = L"i=2253";
    item->Filters[1] = filter;
    auto request = Numbered<OPCUAQDX::SubscribeReq>(requestId);
    request->Items = {item};
    return request;
}

// A response as the test compares it.
struct Answer {
    uint32_t typeId;
    uint32_t requestId;
    uint32_t result;
    bool operator==(const Answer&) const = default;
};

// GoogleTest prints mismatched answers with this. The result is shown signed, so a refused
// acknowledge reads {13, 5, -1} rather than 4294967295.
std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << "{" << a.typeId << ", " << a.requestId << ", " << static_cast<int32_t>(a.result) << "}";
}

FILETIME FileTimeNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

// Joins the two halves into one count of 100 ns units so that times can be compared as numbers:
// high 1 and low 5 give 4294967301.
int64_t Ticks(const FILETIME& time) {
    return static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

// The service and the peer run in processes of their own, so a test sees them only through the
// sink's deliveries, the service's trace and the peer's output. What arrives at its own pace is
// therefore polled for with a time limit instead of being read once.
class AlarmManagerPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // A fatal failure inside the helper only ends the helper. The check after it keeps SetUp
        // from starting the peer and the provider on a broken installation.
        InstallKorvexAndHost(root_);
        if (HasFatalFailure())
            return;
        peer_.start(options_);
        ASSERT_EQ(CreateProvider(&provider_), S_OK);
    }
    void TearDown() override {
        // The COM pointers are emptied here, the connection before its provider, because their
        // destructors would run only after CoUninitialize.
        connection_.Release();
        provider_.Release();
        CoUninitialize();
    }

    // A connection to the peer with its telegram variable registered.
    void Connect() {
        CComBSTR text(ConnectionText(peer_.endpointUrl()).c_str());
        DWORD id = 0;
        ASSERT_EQ(provider_->RegisterConnection(text, &id, &connection_), S_OK);
        DWORD cookie = 0;
        // The sink is advised before the variable is registered, so the first telegram of the
        // variable already has a receiver.
        ASSERT_EQ(AtlAdvise(connection_, &sink_, IID_IConnectionCallback, &cookie), S_OK);
        tagVARIABLEIDENTIFIER variable{kTelegramHandle, SysAllocString(L"$A$Alarms"), 0, 0};
        HRESULT* errors = nullptr;
        ASSERT_EQ(connection_->RegisterVariables(1, &variable, &errors), S_OK);
        SysFreeString(variable.bsName);
        EXPECT_EQ(errors[0], S_OK);
        CoTaskMemFree(errors);
    }
    // A connection is registered before it is up, so the state is polled. Requests that need the
    // peer's server must wait for this.
    void WaitUntilRunning() {
        ASSERT_TRUE(Eventually([&] {
            ConnectionState state{};
            return connection_->GetState(&state) == S_OK && state.eConnState == RUNNING;
        }));
    }

    // Writes the bytes to the telegram variable as the host does; the write
    // is completed before the call returns.
    void WriteBytes(const std::vector<uint8_t>& bytes, DWORD transaction = 3) {
        tagITEMVQT item{};
        item.vaDataValue.vt = VT_ARRAY | VT_UI1;
        item.vaDataValue.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(item.vaDataValue.parray->pvData));
        // The count before the write lets the check below demand exactly one new completion,
        // already there when WriteAsync has returned. Were the write completed later, that check
        // would fail.
        const size_t writes = sink_.Locked([&] { return sink_.writes.size(); });
        DWORD handle = kTelegramHandle;
        HRESULT* errors = nullptr;
        ASSERT_EQ(connection_->WriteAsync(1, &handle, &item, transaction, &errors), S_OK);
        EXPECT_EQ(errors[0], S_OK);
        CoTaskMemFree(errors);
        // The item owns the byte array, so clearing the variant frees it; the error array came
        // from the callee and is freed separately with CoTaskMemFree.
        VariantClear(&item.vaDataValue);
        sink_.Locked([&] {
            EXPECT_EQ(sink_.writes.size(), writes + 1);
            if (sink_.writes.size() > writes) {
                EXPECT_EQ(sink_.writes.back().transaction, transaction);
                EXPECT_EQ(sink_.writes.back().results.at(0).dwClientHandle, kTelegramHandle);
            }
            return 0;
        });
    }
    void Write(const std::shared_ptr<OPCUAQDX::Telegram>& telegram) { WriteBytes(TelegramBytes(telegram)); }

    // The telegrams fired so far, decoded.
    std::vector<std::shared_ptr<OPCUAQDX::Telegram>> Telegrams() {
        // Everything is decoded anew on each call, under the sink's lock. Data changes that hold
        // no telegram are left out, so a position in this list is not a position in dataChanges;
        // the skip arguments below count telegrams.
        return sink_.Locked([&] {
            std::vector<std::shared_ptr<OPCUAQDX::Telegram>> telegrams;
            for (const Delivery& d : sink_.dataChanges)
                if (auto telegram = TelegramOf(d.results.at(0)))
                    telegrams.push_back(telegram);
            return telegrams;
        });
    }
    // The responses of the telegrams from the first `skip` on, each in a
    // telegram of its own, once there are `count` of them.
    std::vector<Answer> WaitForAnswers(size_t skip, size_t count) {
        // Returns whatever has come when the time is up, so the caller's comparison shows what is
        // missing. Events without a request, such as state changes and alarms, are passed over,
        // while a surplus answer that has already arrived makes the comparison fail.
        std::vector<Answer> answers;
        Eventually([&] {
            // Each poll reads the list from the start again; without the clearing, answers seen by
            // an earlier poll would be counted twice.
            answers.clear();
            const auto telegrams = Telegrams();
            for (size_t i = skip; i < telegrams.size(); ++i) {
                for (const auto& function : telegrams[i]->Functions) {
                    if (const auto* response = dynamic_cast<const OPCUAQDX::Response*>(function.get())) {
                        EXPECT_EQ(telegrams[i]->Functions.size(), 1u);
                        answers.push_back({function->TypeId, response->RequestId, response->Result});
                    }
                }
            }
            return answers.size() >= count;
        });
        return answers;
    }
    // The first function of the type in the telegrams from the first
    // `skip` on.
    template <class Function>
    std::shared_ptr<Function> WaitForFunction(size_t skip) {
        // Stays null when the time runs out, so callers assert on it before use. Functions of
        // other types in between are ignored.
        std::shared_ptr<Function> found;
        Eventually([&] {
            const auto telegrams = Telegrams();
            for (size_t i = skip; i < telegrams.size() && !found; ++i)
                for (const auto& function : telegrams[i]->Functions)
                    if (!found)
                        found = std::dynamic_pointer_cast<Function>(function);
            return found != nullptr;
        });
        return found;
    }
    // The trace keeps growing over a test, so a caller takes the count before its action and then
    // waits for a larger one; the mere presence of the text could stem from an earlier step.
    size_t TracedTimes(const std::wstring& text) { return Occurrences(KorvexTrace(root_), text); }

    // The peer helper returns a text, and an empty one means the value was written.
    void DriveTank(double value) { ASSERT_EQ(pexol::test::DriveTankAlarm(peer_.endpointUrl(), value), ""); }

    // Members are destroyed in reverse order, so the folder declared first outlives the peer
    // process and the sink.
    TempRoot root_;
    pexol::test::PeerProcess::Options options_;
    pexol::test::PeerProcess peer_;
    CComPtr<IChannelProvider> provider_;
    CComPtr<IConnection> connection_;
    ConnectionSink sink_;
};

TEST_F(AlarmManagerPeerTest, AConnectionInfoRequestIsAnsweredAsADataChangeOfTheTelegramVariable) {
    Connect();
    WaitUntilRunning();
    // This is a position in the raw data changes, since the test compares the undecoded bytes; the
    // later count is in telegrams.
    const size_t before = sink_.Locked([&] { return sink_.dataChanges.size(); });
    const int64_t start = Ticks(FileTimeNow());
    // Five little-endian 32-bit numbers, the last two being function type 3 and request id 7. The
    // answer has type 4, the same id 7, result 0 and connection state 1, which is up.
    WriteBytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0});

    const std::vector<uint8_t> answer{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 4, 0,
                                      0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    Delivery found;
    ASSERT_TRUE(sink_.WaitFor(
        [&] {
            // On a match the comma expression copies the delivery out and returns true, so the
            // checks below work on a copy while the sink may go on receiving.
            for (size_t i = before; i < sink_.dataChanges.size(); ++i)
                if (BytesOf(sink_.dataChanges[i].results.at(0).vaData) == answer)
                    return found = sink_.dataChanges[i], true;
            return false;
        },
        60s));
    // The answer is a data change of the service's own accord: it carries this fixed transaction
    // id, not the 3 of the write that asked for it.
    EXPECT_EQ(found.transaction, 0xFFFFFFFFu);
    ASSERT_EQ(found.results.size(), 1u);
    EXPECT_EQ(found.results[0].dwClientHandle, kTelegramHandle);
    // 192 is the OPC quality good.
    EXPECT_EQ(found.results[0].dwQuality, 192u);
    EXPECT_EQ(found.results[0].ErrorCode, S_OK);
    const int64_t stamped = Ticks(found.results[0].ftTimeStamp);
    EXPECT_GE(stamped, start);
    EXPECT_LE(stamped, Ticks(FileTimeNow()));

    // Answered once, the state is told again when it changes.
    const size_t answered = Telegrams().size();
    // The telegrams were counted before the stop, so only a state event sent after it can satisfy
    // the wait.
    peer_.stop();
    const auto down = WaitForFunction<OPCUAQDX::ConnectionStateEvt>(answered);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->ConnectionState, OPCUAQDX::ConnectionStateDown);
}

TEST_F(AlarmManagerPeerTest, TheRequestsOfATelegramAreServedInOrderAndTheUnservedOnesTraced) {
    Connect();
    WaitUntilRunning();
    const std::wstring lock = L"CAlarmManager::Process: Lock/Unlock is not supported yet!";
    const std::wstring hide = L"CAlarmManager::Process: unexpected Quenda request (16)";
    const std::wstring empty = L"CAlarmManager::Process: unexpected Quenda request (0)";
    // Each case is one telegram: all the answers it may bring, in order, and the trace lines that
    // must each appear at least once more.
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<OPCUAQDX::Function>> functions;
        std::vector<Answer> answers;
        std::vector<std::wstring> traces;
    };
    // Requests are served in order, so the connection information asked last shows that the
    // earlier ones were passed: an answer to request 11 or 12 would stand before {4, 13, 0} and
    // fail the comparison.
    const std::vector<Case> cases = {
        {"lock and hide are not answered",
         {Numbered<OPCUAQDX::LockReq>(11), Numbered<OPCUAQDX::HideReq>(12), Numbered<OPCUAQDX::ConnectionInfoReq>(13)},
         {{4, 13, 0}},
         {lock, hide}},
        {"an empty entry is passed over", {nullptr, Numbered<OPCUAQDX::ConnectionInfoReq>(14)}, {{4, 14, 0}}, {empty}},
        // No OPC UA subscription exists, so none is left to delete later.
        {"an unsubscribe before any subscription", {Numbered<OPCUAQDX::UnsubscribeReq>(15)}, {{9, 15, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> traced;
        for (const auto& text : c.traces)
            traced.push_back(TracedTimes(text));
        const size_t before = Telegrams().size();
        Write(TelegramWith(c.functions));
        EXPECT_EQ(WaitForAnswers(before, c.answers.size()), c.answers);
        for (size_t i = 0; i < c.traces.size(); ++i)
            EXPECT_TRUE(Eventually([&] { return TracedTimes(c.traces[i]) > traced[i]; })) << c.traces[i];
    }

    // An object that is no telegram is dropped; its write is completed all
    // the same (checked by WriteBytes).
    const std::wstring dropped = L"CAlarmManager::DecodeQdaTelegram: cannot decode telegram";
    const size_t droppedBefore = TracedTimes(dropped);
    // The stream itself is well formed, but its top object is an alarm event instead of a
    // telegram. Transaction 4 sets this write's completion apart from the earlier ones, which used
    // 3.
    auto alarms = std::make_shared<OPCUAQDX::AlarmEvt>();
    CObjectStream stream;
    stream.WriteObject(alarms);
    WriteBytes(stream.GetBytes(), 4);
    EXPECT_TRUE(Eventually([&] { return TracedTimes(dropped) > droppedBefore; }));
}

TEST_F(AlarmManagerPeerTest, TheHostAcknowledgesThePeersActiveAlarm) {
    Connect();
    WaitUntilRunning();
    size_t before = Telegrams().size();
    Write(TelegramWith({SubscribeTankAlarms(1)}));
    ASSERT_EQ(WaitForAnswers(before, 1), (std::vector<Answer>{{7, 1, 0}}));
    before = Telegrams().size();
    // The refresh is answered before the tank is driven, so the alarm arrives as an event of its
    // own and not as part of the refresh's image.
    Write(TelegramWith({Numbered<OPCUAQDX::UpdateReq>(2)}));
    ASSERT_EQ(WaitForAnswers(before, 1), (std::vector<Answer>{{11, 2, 0}}));

    before = Telegrams().size();
    DriveTank(70);
    const auto active = WaitForFunction<OPCUAQDX::AlarmEvt>(before);
    ASSERT_TRUE(active);
    ASSERT_EQ(active->Alarms.size(), 1u);
    // Both ids go back to the service exactly as it sent them; the event id names the one event
    // that is acknowledged.
    const std::wstring conditionId = active->Alarms[0]->Instance;
    const std::wstring eventId = active->Alarms[0]->EventId;

    // Two requests, two answers in their order; the peer's condition is
    // acknowledged and tells so.
    before = Telegrams().size();
    Write(TelegramWith({Numbered<OPCUAQDX::ConnectionInfoReq>(3), Ack(4, conditionId, eventId)}));
    EXPECT_EQ(WaitForAnswers(before, 2), (std::vector<Answer>{{4, 3, 0}, {13, 4, 0}}));
    // The peer prints the event id as lower-case hex, so the base64 is decoded and written out by
    // half bytes: AAECAw== gives 00010203.
    std::vector<uint8_t> eventBytes;
    Base64Decode(eventId, eventBytes);
    std::string hex;
    for (uint8_t b : eventBytes)
        hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    // The peer names the condition's own Acknowledge, which the type's
    // method of the call resolves to.
    EXPECT_NE(peer_.output().find("call ns=1;s=Alarms.Tank ns=1;s=Alarms.Tank-Acknowledge ByteString:" + hex +
                                  " LocalizedText:"),
              std::string::npos)
        << peer_.output();
    // The position still dates from before the acknowledge, so the first alarm event after it is
    // the condition's new state, not the activation.
    const auto acknowledged = WaitForFunction<OPCUAQDX::AlarmEvt>(before);
    ASSERT_TRUE(acknowledged);
    ASSERT_EQ(acknowledged->Alarms.size(), 1u);
    // Only the low 16 bits are compared; 0x10003, for example, would pass as 3.
    EXPECT_EQ(acknowledged->Alarms[0]->dwState & 0xFFFF, 3u);

    // An event id the peer does not know is refused.
    const std::wstring refused = L"CAlarmManager::QdaAck: cannot acknowledge condition!";
    const size_t refusedBefore = TracedTimes(refused);
    before = Telegrams().size();
    // This is valid base64 for the bytes 0 to 3, so the request gets as far as the peer, whose
    // refusal becomes the failed result.
    Write(TelegramWith({Ack(5, conditionId, L"AAECAw==")}));
    EXPECT_EQ(WaitForAnswers(before, 1), (std::vector<Answer>{{13, 5, kFailed}}));
    EXPECT_TRUE(Eventually([&] { return TracedTimes(refused) > refusedBefore; }));

    // Text that is no base64 is not answered; the next request is.
    const std::wstring notBase64 = L"CAlarmManager::Process: Non-Valid base64!";
    const size_t notBase64Before = TracedTimes(notBase64);
    before = Telegrams().size();
    // Three characters are no whole base64 group, so decoding fails before the peer is asked. An
    // answer to request 6 would come ahead of the one to 7 and show in the comparison.
    Write(TelegramWith({Ack(6, conditionId, L"abc"), Numbered<OPCUAQDX::ConnectionInfoReq>(7)}));
    EXPECT_EQ(WaitForAnswers(before, 1), (std::vector<Answer>{{4, 7, 0}}));
    EXPECT_TRUE(Eventually([&] { return TracedTimes(notBase64) > notBase64Before; }));
}

// The peer as the host's own local server: reached by this computer's name
// and named as that server.
class OwnLocalServerAlarmPeerTest : public AlarmManagerPeerTest {
protected:
    // The options are set in the constructor because the base SetUp starts the peer with them;
    // setting them after it would have no effect.
    OwnLocalServerAlarmPeerTest() {
        options_.appName = kOwnServerName;
        options_.extra = {"--host-name"};
    }
};

TEST_F(OwnLocalServerAlarmPeerTest, ItIsToldDownByStateEventsButUpByConnectionInformation) {
    Connect();
    WaitUntilRunning();
    const size_t running = Telegrams().size();
    // The connection is already running, yet the state event that follows says down.
    const auto told = WaitForFunction<OPCUAQDX::ConnectionStateEvt>(running);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->ConnectionState, OPCUAQDX::ConnectionStateDown);

    // Counted anew after the down event, so the answer found is the one to request 8. It says up
    // for the same connection, with no change of the peer in between.
    const size_t before = Telegrams().size();
    Write(TelegramWith({Numbered<OPCUAQDX::ConnectionInfoReq>(8)}));
    const auto info = WaitForFunction<OPCUAQDX::ConnectionInfoRsp>(before);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->RequestId, 8u);
    EXPECT_EQ(info->ConnectionState, OPCUAQDX::ConnectionStateUp);
}

}  // namespace
}  // namespace provider_test
