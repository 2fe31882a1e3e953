// One-time reads and writes of a connection while a call waits on its
// server: the writes reach the server in the order the channel issued them,
// values and other requests flow meanwhile, no more calls hold pool threads
// than the connection's limit, and a write that fails without the server's
// answer says whether it left. The server is a script whose calls wait at a
// gate the test opens; the tasks run on threads of the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/ResourceMgt.h"
#include "platform/atl/Atl.h"
#include "service/core/KorvexConnection.h"
#include "service/core/KorvexSubscription.h"
#include "tests/service/core/ScriptedServer.h"
#include "tests/service/core/SubscriptionDoubles.h"
#include "tests/support/Eventually.h"
#include "uasdk/encoding/generated/DataChangeNotification.h"
#include "uasdk/encoding/generated/MonitoredItemNotification.h"

namespace QvDAS {
namespace {

using namespace QvDAS::test;

constexpr uint32_t kBadTimeout = 0x800A0000;
constexpr uint32_t kBadShutdown = 0x800C0000;
constexpr uint32_t kBadServerNotConnected = 0x800D0000;
constexpr uint32_t kBadRequestInterrupted = 0x80840000;

// A completion's line as the sink records it.
std::string Line(const char* what, DWORD transaction, uint32_t code) {
    char text[48];
    std::snprintf(text, sizeof text, "%s %u: 0x%08x", what, static_cast<unsigned>(transaction), code);
    return text;
}

// The scheduler: the tasks handed to it, taken by the test in order.
class QueuedResources final : public utils::IResourceMgt {
public:
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return 0; }
    void execute_task(const std::shared_ptr<utils::task>&) override {}
    void schedule_task(const std::shared_ptr<utils::scheduled_task>& work) override {
        std::lock_guard lock(mutex_);
        due_.push_back(work);
        ++handed_;
    }
    std::shared_ptr<utils::scheduled_task> Take() {
        std::lock_guard lock(mutex_);
        if (due_.empty())
            return nullptr;
        auto task = due_.front();
        due_.pop_front();
        return task;
    }
    size_t Due() {
        std::lock_guard lock(mutex_);
        return due_.size();
    }

private:
    std::mutex mutex_;
    std::deque<std::shared_ptr<utils::scheduled_task>> due_;
    size_t handed_ = 0;
};

// The channel's sink: each completion as a line, and the qualities shown.
class RecordingSink final : public IConnectionCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<IConnectionCallback*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP OnDataChange(DWORD, DWORD count, tagVARIABLERESULT* results) override {
        std::lock_guard lock(mutex_);
        for (DWORD i = 0; i < count; ++i)
            qualities_.push_back(results[i].dwQuality);
        return S_OK;
    }
    STDMETHODIMP OnReadComplete(DWORD id, DWORD count, tagVARIABLERESULT* results) override {
        return Record("read", id, count, results);
    }
    STDMETHODIMP OnStateChange(ConnectionState) override { return S_OK; }
    STDMETHODIMP OnWriteComplete(DWORD id, DWORD count, tagVARIABLERESULT* results) override {
        return Record("write", id, count, results);
    }
    std::vector<std::string> Answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    std::vector<DWORD> Qualities() {
        std::lock_guard lock(mutex_);
        return qualities_;
    }

private:
    HRESULT Record(const char* what, DWORD id, DWORD count, tagVARIABLERESULT* results) {
        std::string line = std::string(what) + " " + std::to_string(id) + ":";
        for (DWORD i = 0; i < count; ++i) {
            char item[32];
            std::snprintf(item, sizeof item, " 0x%08x", static_cast<unsigned>(results[i].ErrorCode));
            line += item;
        }
        std::lock_guard lock(mutex_);
        answers_.push_back(line);
        return S_OK;
    }

    std::mutex mutex_;
    std::vector<std::string> answers_;
    std::vector<DWORD> qualities_;
};

class RequestQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(utils::set_resource_mgt(resources_));
        session_->attributes = [this] { return server_; };
        session_->subscriptions = [this] { return subscriptions_; };
        session_->state = [this] { return active_ ? SessionStateActivated : SessionStateConnectionLost; };
        ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object_), S_OK);
        connection_ = object_;
        object_->SetRegistration(L"opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", 1, nullptr);
        object_->UseSession(session_);
        ASSERT_EQ(AtlAdvise(connection_, static_cast<IConnectionCallback*>(&sink_), IID_IConnectionCallback, &cookie_),
                  S_OK);
        tagVARIABLEIDENTIFIER id{1, SysAllocString(L"\"ns=2;s=V1\",\"6;-1\",0"), 0, 32};
        HRESULT* errors = nullptr;
        ASSERT_EQ(connection_->RegisterVariables(1, &id, &errors), S_OK);
        CoTaskMemFree(errors);
        SysFreeString(id.bsName);
    }
    void TearDown() override {
        server_->Open();
        RunAll();
        for (std::thread& worker : workers_)
            worker.join();
        AtlUnadvise(connection_, IID_IConnectionCallback, cookie_);
        connection_.Release();
    }

    void Write(DWORD transaction, int32_t value) {
        DWORD handle = 1;
        tagITEMVQT item{};
        item.vaDataValue.vt = VT_I4;
        item.vaDataValue.lVal = value;
        HRESULT* errors = nullptr;
        ASSERT_EQ(connection_->WriteAsync(1, &handle, &item, transaction, &errors), S_OK);
        CoTaskMemFree(errors);
    }
    void Read(DWORD transaction) {
        DWORD handle = 1;
        HRESULT* errors = nullptr;
        ASSERT_EQ(connection_->ReadAsync(1, &handle, transaction, &errors), S_OK);
        CoTaskMemFree(errors);
    }
    // Each task due now on a thread of its own, as the pool runs them.
    void RunAll() {
        while (std::shared_ptr<utils::scheduled_task> task = resources_->Take())
            workers_.emplace_back([task] { (*task)(); });
    }
    bool Answered(const std::string& line) {
        return Eventually([&] {
            RunAll();
            const auto answers = sink_.Answers();
            return std::find(answers.begin(), answers.end(), line) != answers.end();
        });
    }

    std::shared_ptr<QueuedResources> resources_ = std::make_shared<QueuedResources>();
    std::shared_ptr<ScriptedServer> server_ = std::make_shared<ScriptedServer>();
    std::shared_ptr<AcceptingSubscriptions> subscriptions_ = std::make_shared<AcceptingSubscriptions>();
    std::shared_ptr<SessionDouble> session_ = std::make_shared<SessionDouble>();
    std::atomic<bool> active_{true};
    ATL::CComObject<CConnection>* object_ = nullptr;
    ATL::CComPtr<IConnection> connection_;
    DWORD cookie_ = 0;
    RecordingSink sink_;
    std::vector<std::thread> workers_;
};

// The first write stalls at the server. The later writes wait behind it and
// reach the server in issue order once it answers; meanwhile a one-time read
// is answered and the subscription's values are shown bad when its server
// falls silent, each without waiting for the stalled write.
TEST_F(RequestQueueTest, WritesKeepTheirOrderBehindAStalledOneWhileValuesAndReadsFlow) {
    std::shared_ptr<CDataSubscription> subscription = object_->CreateDataSubscription(1000, 7);
    subscription->UseSession(session_);
    auto variable = std::make_shared<CVariable>();
    ASSERT_TRUE(variable->ParseAddress(L"\"ns=2;s=V2\",\"11;-1\",0"));
    variable->m_dwHandle = 2;
    subscription->AddUaMonitoredItems({variable});
    subscription->SynchronizeWithUaServer();

    for (int32_t value = 1; value <= 5; ++value)
        Write(100 + value, value);
    RunAll();
    ASSERT_TRUE(Eventually([&] { return server_->Waiting() == 1; }));
    EXPECT_EQ(resources_->Due(), 0u) << "a second write was handed to the pool while the first waits";

    Read(200);
    EXPECT_TRUE(Answered(Line("read", 200, 0)));
    std::thread silence([&] { subscription->OnKeepAliveMissing(true); });
    EXPECT_TRUE(Eventually([&] { return !sink_.Qualities().empty(); })) << "no value shown while the write waits";
    silence.join();
    EXPECT_TRUE(server_->Written().empty());

    server_->Open();
    for (int32_t value = 1; value <= 5; ++value)
        EXPECT_TRUE(Answered(Line("write", 100 + value, 0)));
    EXPECT_EQ(server_->Written(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(server_->MostAtOnce(), 2);  // the stalled write and the read
    subscription->OnSessionDisconnect();
}

// However many calls the channel issues while the server stalls, no more
// than the connection's limit are handed to the pool: the rest wait in the
// connection, in order, and every one is answered once the server answers.
TEST_F(RequestQueueTest, CallsWaitingOnAStalledServerHoldNoMoreThreadsThanTheLimit) {
    object_->Requests().SetLimit(3);
    server_->stallReads = true;
    for (DWORD i = 1; i <= 6; ++i) {
        Write(100 + i, static_cast<int32_t>(i));
        Read(200 + i);
    }
    RunAll();
    ASSERT_TRUE(Eventually([&] { return server_->Waiting() == 3; }));
    EXPECT_TRUE(HoldsThroughout(
        [&] {
            RunAll();
            return server_->Waiting() <= 3 && object_->Requests().Running() <= 3;
        },
        std::chrono::milliseconds(200)));
    EXPECT_EQ(server_->MostAtOnce(), 3);

    server_->Open();
    for (DWORD i = 1; i <= 6; ++i) {
        EXPECT_TRUE(Answered(Line("write", 100 + i, 0)));
        EXPECT_TRUE(Answered(Line("read", 200 + i, 0)));
    }
    EXPECT_EQ(server_->Written(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_LE(server_->MostAtOnce(), 3);
    EXPECT_EQ(sink_.Answers().size(), 12u);
}

// A write's failure without the server's answer tells whether it left: one
// on its way when the link times out carries the cause, one korvex stops
// while it waits BadShutdown (both: the server may have executed it), one
// the stop finds still queued BadRequestInterrupted and is never sent, one
// without an active session BadServerNotConnected.
TEST_F(RequestQueueTest, AWriteFailedWithoutAnAnswerSaysWhetherItLeft) {
    server_->failure = kBadTimeout;
    Write(101, 1);
    RunAll();
    ASSERT_TRUE(Eventually([&] { return server_->Waiting() == 1; }));
    server_->Open();
    EXPECT_TRUE(Answered(Line("write", 101, kBadTimeout)));

    active_ = false;
    Write(102, 2);
    EXPECT_TRUE(Answered(Line("write", 102, kBadServerNotConnected)));
}

TEST_F(RequestQueueTest, KorvexsStopNamesTheWaitingWriteUnknownAndTheQueuedOneNotSent) {
    Write(101, 1);
    Write(102, 2);
    RunAll();
    ASSERT_TRUE(Eventually([&] { return server_->Waiting() == 1; }));
    FailOpenRequests();
    EXPECT_EQ(sink_.Answers(),
              (std::vector<std::string>{Line("write", 101, kBadShutdown), Line("write", 102, kBadRequestInterrupted)}));
    // The waiting write still reaches the server (hence "may have executed
    // it"); the queued one, answered as not sent, never does.
    server_->Open();
    EXPECT_TRUE(Eventually([&] {
        RunAll();
        return server_->Written() == std::vector<int32_t>{1} && resources_->Due() == 0 &&
               object_->Requests().Running() == 0;
    }));
    EXPECT_EQ(sink_.Answers().size(), 2u);
}

// 5,000 requests scheduled on one connection from four threads and run by
// four pool threads, while another connection is deactivated again and
// again and korvex's stop fails the open requests again and again: both
// read the open requests' connection and lifetime guard, so each request
// is bound before the open list shows it and never bound again (the
// ThreadSanitizer lane sees any write), and every request is answered
// exactly once.
TEST_F(RequestQueueTest, RequestsScheduledWhileAnotherConnectionClosesAndOpenOnesFailAreAnsweredOnce) {
    constexpr DWORD kIssuers = 4;
    constexpr DWORD kEach = 1250;
    server_->Open();
    ATL::CComObject<CConnection>* other = nullptr;
    ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&other), S_OK);
    ATL::CComPtr<IConnection> otherConnection = other;
    other->SetRegistration(L"opc.tcp://plc2:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", 2, nullptr);

    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            while (running)
                if (std::shared_ptr<utils::scheduled_task> task = resources_->Take())
                    (*task)();
                else
                    std::this_thread::yield();
        });
    threads.emplace_back([&] {
        while (running)
            other->Deactivate();
    });
    threads.emplace_back([&] {
        while (running)
            FailOpenRequests();
    });
    std::vector<std::thread> issuers;
    for (DWORD issuer = 0; issuer < kIssuers; ++issuer)
        issuers.emplace_back([&, issuer] {
            for (DWORD i = 0; i < kEach; ++i) {
                // Writes and reads, their transactions apart.
                const DWORD transaction = 1000 + issuer * kEach + i;
                if (i % 2)
                    Read(transaction);
                else
                    Write(transaction, static_cast<int32_t>(transaction));
            }
        });
    for (std::thread& issuer : issuers)
        issuer.join();
    // Until every task has run: an answer given twice would show by then.
    EXPECT_TRUE(Eventually([&] {
        return sink_.Answers().size() >= kIssuers * kEach && resources_->Due() == 0 &&
               object_->Requests().Running() == 0;
    })) << sink_.Answers().size()
        << " answers";
    running = false;
    for (std::thread& thread : threads)
        thread.join();

    std::map<DWORD, int> answers;
    for (const std::string& line : sink_.Answers())
        ++answers[static_cast<DWORD>(std::stoul(line.substr(line.find(' ') + 1)))];
    EXPECT_EQ(answers.size(), kIssuers * kEach);
    for (const auto& [transaction, count] : answers)
        EXPECT_EQ(count, 1) << "transaction " << transaction;
}

}  // namespace
}  // namespace QvDAS
