// Firing to the channel's sinks and the keep-alive watchdog: which sink's
// answer counts, which answers are signs of life, and which keep-alive
// answers end the watchdog. The clock is the tests' own; each sink call
// moves it on by one tick, so the watchdog's last sign of life names the
// sink that gave it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Application.h"
#include "framework/Clock.h"
#include "platform/atl/Atl.h"
#include "service/core/KorvexChannelProvider.h"
#include "service/core/KorvexConnection.h"
#include "tests/service/core/RecordingResources.h"
#include "tests/uasdk/stack/ConfigTestSupport.h"

namespace QvDAS {
namespace {

constexpr int64_t kStart = 1000000;
constexpr int64_t kInterval = 4000 * utils::TicksPerMillisecond;
int64_t g_clock = kStart;
int64_t TestClock() { return g_clock; }

class ReplacedClock {
public:
    ReplacedClock() {
        g_clock = kStart;
        utils::set_clock_source(&TestClock);
    }
    ~ReplacedClock() { utils::set_clock_source(nullptr); }
};

// A sink of the channel that answers every call with `answer`.
class Sink final : public IConnectionCallback, public IChannelProviderCallback {
public:
    explicit Sink(HRESULT answer) : answer_(answer) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionCallback))
            *ppv = static_cast<IConnectionCallback*>(this);
        else if (IsEqualIID(riid, IID_IChannelProviderCallback))
            *ppv = static_cast<IChannelProviderCallback*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP OnDataChange(DWORD, DWORD, tagVARIABLERESULT*) override { return Called(); }
    STDMETHODIMP OnReadComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return Called(); }
    STDMETHODIMP OnStateChange(ConnectionState) override { return Called(); }
    STDMETHODIMP OnWriteComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return Called(); }
    STDMETHODIMP OnKeepAlive(ProviderState) override { return Called(); }
    STDMETHODIMP OnShutdown(BSTR) override { return S_OK; }
    STDMETHODIMP OnStateChange(ProviderState) override { return S_OK; }

    int calls = 0;

private:
    HRESULT Called() {
        ++g_clock;
        ++calls;
        return answer_;
    }
    HRESULT answer_;
    ULONG refs_ = 1;
};

constexpr HRESULT kGone = static_cast<HRESULT>(0x800706BA);  // RPC server unavailable

TEST(CallbackFiring, TheLastSinksAnswerCountsAndOnlySuccessesAreSignsOfLife) {
    using Fire = std::function<HRESULT(CConnection&)>;
    const Fire dataChange = [](CConnection& c) { return c.Fire_OnDataChange(1, 0, nullptr); };
    const Fire readComplete = [](CConnection& c) { return c.Fire_OnReadComplete(1, 0, nullptr); };
    const Fire stateChange = [](CConnection& c) { return c.Fire_OnStateChange(ConnectionState{}); };
    const Fire writeComplete = [](CConnection& c) { return c.Fire_OnWriteComplete(1, 0, nullptr); };
    struct Case {
        const char* what;
        Fire fire;
        std::vector<HRESULT> sinks;
        HRESULT result;
        int64_t lastSignOfLife;  // ticks after the start
    };
    const Case cases[] = {
        {"no sink", dataChange, {}, S_OK, 0},
        {"data change, a gone sink then a good one", dataChange, {kGone, S_OK}, S_OK, 2},
        {"data change, a good sink then a gone one", dataChange, {S_OK, kGone}, kGone, 1},
        {"read completion, a good sink then a failing one", readComplete, {S_OK, E_FAIL}, E_FAIL, 1},
        {"state change, failing sinks only", stateChange, {E_FAIL, E_FAIL}, E_FAIL, 0},
        {"write completion, a good sink then a failing one", writeComplete, {S_OK, E_FAIL}, E_FAIL, 2},
        {"write completion, one failing sink", writeComplete, {E_FAIL}, E_FAIL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReplacedClock clock;
        auto watchdog = std::make_shared<CWatchdog>(std::weak_ptr<CChannelProvider>(),
                                                    std::make_shared<CLifetimeGuard>(), kInterval);
        ATL::CComObject<CConnection>* object = nullptr;
        ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
        ATL::CComPtr<IConnection> connection(object);
        object->SetRegistration(L"opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", 1, watchdog);
        std::vector<std::unique_ptr<Sink>> sinks;
        for (HRESULT answer : c.sinks) {
            sinks.push_back(std::make_unique<Sink>(answer));
            DWORD cookie = 0;
            ASSERT_EQ(AtlAdvise(connection, static_cast<IConnectionCallback*>(sinks.back().get()),
                                IID_IConnectionCallback, &cookie),
                      S_OK);
        }
        EXPECT_EQ(c.fire(*object), c.result);
        for (const auto& sink : sinks)
            EXPECT_EQ(sink->calls, 1);
        EXPECT_EQ(watchdog->LastCallback() - kStart, c.lastSignOfLife);
        object->SetRegistration(L"", 1, nullptr);
        connection.Release();
    }
}

// The channel's completions: "read|write <transaction>: <error per item>".
class AnswerSink final : public IConnectionCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<IConnectionCallback*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP OnDataChange(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
    STDMETHODIMP OnReadComplete(DWORD t, DWORD n, tagVARIABLERESULT* r) override { return Keep("read", t, n, r); }
    STDMETHODIMP OnStateChange(ConnectionState) override { return S_OK; }
    STDMETHODIMP OnWriteComplete(DWORD t, DWORD n, tagVARIABLERESULT* r) override { return Keep("write", t, n, r); }

    std::vector<std::string> answers;

private:
    HRESULT Keep(const char* what, DWORD transaction, DWORD count, tagVARIABLERESULT* results) {
        std::string line = std::string(what) + " " + std::to_string(transaction) + ":";
        for (DWORD i = 0; i < count; ++i) {
            char item[32];
            std::snprintf(item, sizeof item, " %u=0x%08x", static_cast<unsigned>(results[i].dwClientHandle),
                          static_cast<unsigned>(results[i].ErrorCode));
            line += item;
        }
        answers.push_back(line);
        return S_OK;
    }
};

// Korvex stops while reads and writes it has taken wait to run: each is
// answered once, as failed item by item, and a task that still runs after
// the stop gives no second answer.
TEST(OpenRequests, KorvexsStopAnswersEachOpenReadAndWriteOnceAsFailed) {
    auto resources = std::make_shared<RecordingResources>();
    ASSERT_TRUE(utils::set_resource_mgt(resources));
    ATL::CComObject<CConnection>* object = nullptr;
    ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
    ATL::CComPtr<IConnection> connection(object);
    object->SetRegistration(L"opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", 1, nullptr);
    AnswerSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(connection, static_cast<IConnectionCallback*>(&sink), IID_IConnectionCallback, &cookie), S_OK);
    tagVARIABLEIDENTIFIER ids[] = {{1, SysAllocString(L"\"ns=1;s=Scalar.Int32\",\"6;-1\",0"), 0, 0},
                                   {2, SysAllocString(L"\"ns=1;s=Scalar.Double\",\"11;-1\",0"), 0, 0}};
    HRESULT* errors = nullptr;
    ASSERT_EQ(connection->RegisterVariables(2, ids, &errors), S_OK);
    CoTaskMemFree(errors);
    for (auto& id : ids)
        SysFreeString(id.bsName);

    DWORD both[] = {2, 1};
    ASSERT_EQ(connection->ReadAsync(2, both, 71, &errors), S_OK);
    CoTaskMemFree(errors);
    tagITEMVQT item{};
    item.vaDataValue.vt = VT_I4;
    item.vaDataValue.lVal = 5;
    ASSERT_EQ(connection->WriteAsync(1, both + 1, &item, 72, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_EQ(resources->scheduled.size(), 2u);
    EXPECT_TRUE(sink.answers.empty());

    FailOpenRequests();
    // The write had not left: BadRequestInterrupted says it was not sent.
    const std::vector<std::string> failed = {"read 71: 2=0x80004005 1=0x80004005", "write 72: 1=0x80840000"};
    EXPECT_EQ(sink.answers, failed);
    // The tasks run late (the scheduler had them already) and a second
    // stop finds nothing left: no request is answered twice.
    for (const auto& task : resources->scheduled)
        (*task)();
    FailOpenRequests();
    EXPECT_EQ(sink.answers, failed);

    AtlUnadvise(connection, IID_IConnectionCallback, cookie);
    connection.Release();
}

// An application that is up, for the provider's construction.
class ActiveApplication : public Opc::Ua::Sdk::test::ApplicationDouble {
public:
    ActiveApplication() : ApplicationDouble(L"korvex") {}
    int32_t get_state() override { return 64; }
};

TEST(Watchdog, OnlyAGoneChannelEndsTheKeepAlives) {
    struct Case {
        const char* what;
        HRESULT answer;
        int32_t state;  // after the keep-alive
    };
    const Case cases[] = {
        {"answered", S_OK, utils::task_state_cyclic},
        {"failed", E_FAIL, utils::task_state_cyclic},
        {"channel gone", kGone, utils::task_state_done},
    };
    auto application = std::make_shared<ActiveApplication>();
    utils::set_application(application);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReplacedClock clock;
        ATL::CComObject<CChannelProvider>* object = nullptr;
        ASSERT_EQ(ATL::CComObject<CChannelProvider>::CreateInstance(&object), S_OK);
        ATL::CComPtr<IChannelProvider> provider(object);
        Sink sink(c.answer);
        DWORD cookie = 0;
        ASSERT_EQ(
            AtlAdvise(provider, static_cast<IChannelProviderCallback*>(&sink), IID_IChannelProviderCallback, &cookie),
            S_OK);
        auto watchdog =
            std::make_shared<CWatchdog>(object->WeakFromThis(), std::make_shared<CLifetimeGuard>(), kInterval);
        // Within the interval nothing is sent.
        g_clock = kStart + kInterval - 1;
        watchdog->Execute();
        EXPECT_EQ(sink.calls, 0);
        g_clock = kStart + kInterval;
        watchdog->Execute();
        EXPECT_EQ(sink.calls, 1);
        EXPECT_EQ(watchdog->get_state(), c.state);
        if (c.state == utils::task_state_cyclic) {
            // The next one comes an interval after the attempt.
            EXPECT_EQ(watchdog->get_due_time(), kStart + 2 * kInterval);
            g_clock = kStart + 2 * kInterval;
            watchdog->Execute();
            EXPECT_EQ(sink.calls, 2);
        } else {
            AtlUnadvise(provider, IID_IChannelProviderCallback, cookie);
        }
        provider.Release();
    }
    utils::set_application(nullptr);
}

}  // namespace
}  // namespace QvDAS
