// Only what the service itself sends keeps its binding alive: the error
// results the channel makes up for requests that failed on their way, or
// that it ends at a new binding, leave the keep-alive to run out, however
// often the host asks. A call that finds the service gone has the binding
// made anew at once. Time is the channel's replaceable tick.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "channel/src/SarvelChannelProvider.h"
#include "channel/src/ChannelRuntime.h"
#include "channel/src/SarvelConnection.h"
#include "tests/channel/src/ConnectionStandIns.h"
#include "tests/support/TempRoot.h"

namespace {

using namespace sarvel;
using namespace sarvel::test;

std::atomic<DWORD> g_clock{0};
DWORD TestTicks() { return g_clock; }

// The cases of the table below drive the fixture from outside.
class SignsOfLife : public ::testing::Test {
public:
    SignsOfLife() {
        SetTickSource(&TestTicks);
        g_clock = 0xFFFFF000;  // the tick counter wraps on the way
        std::strcpy(record.szName, "PLC1");
        connection = std::make_shared<CConnection>(&record, L"opc.tcp://plc1:4840");
        connection->SetObserver(&watch);
        connection->InitConnection(CComPtr<Ottwyn::IConnection>(&service), 1);
        VARIABLESTRUCT* list[] = {&value.variable, &unreadable.variable};
        connection->RegisterVariable(list, 2);
    }
    ~SignsOfLife() override {
        connection->Terminate();
        SetTickSource(nullptr);
    }

    void Write(DWORD transaction) {
        DWORD handle = value.binary.dwClientHandle;
        BYTE bytes[4] = {42, 0, 0, 0};
        HostWriteValue written{0, 32, bytes};
        HostWriteValue* values[] = {&written};
        connection->WriteAsync(&handle, std::make_shared<std::vector<DWORD>>(1, handle), 1, values, transaction,
                               VariableList(1, &value.variable));
    }
    void Read(DWORD transaction, Tag& tag) {
        const bool readable = &tag == &value;
        auto list = std::make_shared<VariableList>(1, &tag.variable);
        auto none = std::make_shared<VariableList>();
        connection->SubscribeRead(readable ? list : none, readable ? none : list, 1, 0, transaction);
    }
    // A result as the service sends it for the readable tag.
    Ottwyn::tagVARIABLERESULT Result() const {
        Ottwyn::tagVARIABLERESULT result{};
        result.dwClientHandle = value.binary.dwClientHandle;
        result.dwQuality = 192;
        result.vaData.vt = VT_I4;
        result.vaData.lVal = 7;
        return result;
    }

    HostConnectionRecord record{};
    StandInService service;
    CompletionLog watch;
    Tag value{"Value", 6};
    Tag unreadable{"Unreadable", 25};  // a node type the host cannot take
    std::shared_ptr<CConnection> connection;
};

struct MadeUp {
    const char* name;
    std::function<void(SignsOfLife&, DWORD transaction)> request;
};

void PrintTo(const MadeUp& c, std::ostream* out) { *out << c.name; }

class MadeUpResults : public SignsOfLife, public ::testing::WithParamInterface<MadeUp> {};

// The host keeps asking once a second for longer than the keep-alive
// allows; each request ends in one failed completion, and none of them is
// taken for the service's sign of life.
TEST_P(MadeUpResults, NeverResetTheKeepAlive) {
    auto answer = Result();
    connection->OnDataChange(0, 1, &answer);
    const DWORD alive = g_clock;
    ASSERT_EQ(watch.lastKeepAlive, alive);

    for (DWORD second = 1; second <= 13; ++second) {
        g_clock += 1000;
        GetParam().request(*this, second);
        const std::vector<WORD> completions = watch.Of(second);
        ASSERT_EQ(completions.size(), 1u) << "second " << second;
        EXPECT_NE(completions[0], 0) << "second " << second;
    }
    EXPECT_EQ(watch.lastKeepAlive, alive);
    EXPECT_TRUE(CChannelProvider::KeepAliveExpired(ChannelTicks(), watch.lastKeepAlive, 10000));

    // The service's own answer still counts, on the same road.
    g_clock += 1;
    auto late = Result();
    connection->OnWriteComplete(99, 1, &late);
    EXPECT_EQ(watch.lastKeepAlive, g_clock);
}

const HRESULT kServerUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);

INSTANTIATE_TEST_SUITE_P(Roads, MadeUpResults,
                         ::testing::Values(MadeUp{"WritesToAGoneService",
                                                  [](SignsOfLife& t, DWORD id) {
                                                      t.service.result = kServerUnavailable;
                                                      t.Write(id);
                                                  }},
                                           MadeUp{"ReadsOfAGoneService",
                                                  [](SignsOfLife& t, DWORD id) {
                                                      t.service.result = RPC_E_SERVER_DIED;
                                                      t.Read(id, t.value);
                                                  }},
                                           MadeUp{"WritesRefusedItemByItem",
                                                  [](SignsOfLife& t, DWORD id) {
                                                      t.service.result = S_FALSE;
                                                      t.Write(id);
                                                  }},
                                           MadeUp{"ReadsRefusedItemByItem",
                                                  [](SignsOfLife& t, DWORD id) {
                                                      t.service.result = S_FALSE;
                                                      t.Read(id, t.value);
                                                  }},
                                           MadeUp{"ReadsOfATypeTheHostCannotTake",
                                                  [](SignsOfLife& t, DWORD id) { t.Read(id, t.unreadable); }},
                                           MadeUp{"OpenWritesEndedByANewBinding",
                                                  [](SignsOfLife& t, DWORD id) {
                                                      t.Write(id);
                                                      t.connection->InitConnection(
                                                          CComPtr<Ottwyn::IConnection>(&t.service), id + 1);
                                                  }},
                                           MadeUp{"OpenReadsEndedByANewBinding",
                                                  [](SignsOfLife& t, DWORD id) {
                                                      t.Read(id, t.value);
                                                      t.connection->InitConnection(
                                                          CComPtr<Ottwyn::IConnection>(&t.service), id + 1);
                                                  }}),
                         [](const ::testing::TestParamInfo<MadeUp>& info) { return std::string(info.param.name); });

// Every failed call of the current binding reaches the unit with its
// result, refusals of a living service as well: the provider client tells
// them apart.
TEST_F(SignsOfLife, FailedCallsOfTheBindingReachTheUnit) {
    service.result = kServerUnavailable;
    Write(1);
    service.result = E_FAIL;
    Read(2, value);
    service.result = S_FALSE;  // item by item: the call itself went through
    Write(3);
    EXPECT_EQ(watch.FailedCalls(), (std::vector<HRESULT>{kServerUnavailable, E_FAIL}));
}

struct Failure {
    const char* name;
    HRESULT result;
    bool gone;
};

void PrintTo(const Failure& f, std::ostream* out) { *out << f.name; }

class CallFailures : public ::testing::TestWithParam<Failure> {};

// A service found gone has its binding dropped for a new one at once; a
// refusal of a living one changes nothing.
TEST_P(CallFailures, OnlyAGoneServiceIsBoundAnew) {
    TempRoot root;  // no service registered: the binding fails at once
    CChannelProvider* provider = CChannelProvider::GetInstance();
    ASSERT_NE(provider, nullptr);
    while (provider->PopTask() != kTaskNone) {
    }
    EXPECT_EQ(IsServiceGone(GetParam().result), GetParam().gone);
    provider->ServiceGone("PLC1", "IConnection->WriteAsync", GetParam().result);
    EXPECT_EQ(provider->PopTask(), GetParam().gone ? kTaskDisconnect : kTaskNone);
    CChannelProvider::ReleaseInstance();
}

// The reason a dropped binding tells its connections names what found the
// loss: the call that found the service gone, with its code, or the
// keep-alive's silence beyond its limit (the revised period and a fifth,
// here on the replaceable tick). The first finding is the loss's; the
// drop takes it, and the next loss tells its own.
TEST(LossReasons, NameTheCallThatFoundTheServiceGoneOrTheSilence) {
    TempRoot root;  // no service registered: the binding fails at once
    CChannelProvider* provider = CChannelProvider::GetInstance();
    ASSERT_NE(provider, nullptr);
    const struct {
        const char* call;
        HRESULT result;
        const char* reason;
    } calls[] = {
        {"IConnection->WriteAsync", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE),
         "the service was lost (IConnection->WriteAsync failed with 0x800706ba) and is being started again"},
        {"IChannelProvider->ChangeLanguage", RPC_E_SERVER_DIED,
         "the service was lost (IChannelProvider->ChangeLanguage failed with 0x80010007) and is being started again"},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        provider->ServiceGone("PLC1", c.call, c.result);
        // A later finding of the same loss does not rename it.
        provider->ServiceGone("PLC1", "IConnection->ReadAsync", RPC_E_DISCONNECTED);
        EXPECT_EQ(provider->TakeLostReason(), c.reason);
        EXPECT_EQ(provider->TakeLostReason(), CChannelProvider::LostReasonText({}));
    }
    while (provider->PopTask() != kTaskNone) {
    }
    CChannelProvider::ReleaseInstance();

    // The silence: found once the limit has passed, and named by it.
    const struct {
        DWORD revised;
        DWORD silent;
        bool found;
        const char* why;
    } silences[] = {{10000, 12000, false, "no sign of life for 12 s"},
                    {10000, 12001, true, "no sign of life for 12 s"},
                    {4000, 4801, true, "no sign of life for 4 s"}};
    for (const auto& s : silences) {
        SCOPED_TRACE(s.silent);
        SetTickSource(&TestTicks);
        g_clock = 0xFFFFF000;  // the tick counter wraps on the way
        const DWORD last = ChannelTicks();
        g_clock += s.silent;
        EXPECT_EQ(CChannelProvider::KeepAliveExpired(ChannelTicks(), last, s.revised), s.found);
        EXPECT_EQ(CChannelProvider::SilenceWhy(s.revised), s.why);
        SetTickSource(nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, CallFailures,
    ::testing::Values(Failure{"ServerUnavailable", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), true},
                      Failure{"ServerDied", RPC_E_SERVER_DIED, true}, Failure{"Disconnected", RPC_E_DISCONNECTED, true},
                      Failure{"ConnectionTerminated", RPC_E_CONNECTION_TERMINATED, true},
                      Failure{"ObjectNotConnected", CO_E_OBJNOTCONNECTED, true},
                      Failure{"CallTimedOut", RPC_E_TIMEOUT, true},
                      Failure{"CallFailed", HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), true},
                      Failure{"CallFailedDidNotExecute", HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE), true},
                      Failure{"ServerFault", RPC_E_SERVERFAULT, false}, Failure{"Fail", E_FAIL, false},
                      Failure{"BadNodeIdUnknown", static_cast<HRESULT>(0x80340000), false},
                      Failure{"BadStubData", HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA), false}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
