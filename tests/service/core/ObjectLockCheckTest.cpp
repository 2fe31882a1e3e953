// No call leaves for the channel while its thread holds the lock of a
// connection or of the channel provider: the check that finds such a
// call, and the service's own calls to the channel (the telegram
// variable's write completion, the state announcement, the cut-off of a
// gone channel) passing it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Application.h"
#include "framework/ResourceMgt.h"
#include "platform/atl/Atl.h"
#include "service/core/IAlarmManager.h"
#include "service/core/KorvexChannelProvider.h"
#include "service/core/KorvexConnection.h"
#include "service/core/ObjectMutex.h"
#include "service/texts/Telegram.h"
#include "tests/service/core/AlarmSideDouble.h"
#include "tests/service/core/ProviderSinks.h"
#include "tests/service/core/RecordingResources.h"
#include "tests/uasdk/stack/ConfigTestSupport.h"

namespace QvDAS {
namespace {

constexpr wchar_t kConnectionText[] = L"opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0";

// The calls the check found, by name and held lock count.
std::mutex g_violationsMutex;
std::vector<std::wstring> g_violations;

void RecordViolation(const wchar_t* call, int held) {
    const std::lock_guard lock(g_violationsMutex);
    g_violations.push_back(std::wstring(call) + L" holding " + std::to_wstring(held));
}

std::vector<std::wstring> TakeViolations() {
    const std::lock_guard lock(g_violationsMutex);
    return std::exchange(g_violations, {});
}

// An application that is up, for the provider's construction.
class ActiveApplication : public Opc::Ua::Sdk::test::ApplicationDouble {
public:
    ActiveApplication() : ApplicationDouble(L"korvex") {}
    int32_t get_state() override { return 64; }
};

ATL::CComPtr<IConnection> MakeConnection(ATL::CComObject<CConnection>*& object) {
    EXPECT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
    ATL::CComPtr<IConnection> connection(object);
    object->SetRegistration(kConnectionText, 1, nullptr);
    return connection;
}

class ObjectLockCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnableObjectLockCheck(true);
        SetObjectLockViolation(&RecordViolation);
        TakeViolations();
        ASSERT_TRUE(utils::set_resource_mgt(resources_));
        utils::set_application(application_);
    }
    void TearDown() override {
        utils::set_application(nullptr);
        SetObjectLockViolation(nullptr);
        SetAlarmManagerCreator(nullptr);
        test::CurrentAlarmSide().reset();
    }

    std::shared_ptr<RecordingResources> resources_ = std::make_shared<RecordingResources>();
    std::shared_ptr<ActiveApplication> application_ = std::make_shared<ActiveApplication>();
};

// Each firing operation, with one of the object locks held by its thread or
// none; a lock taken and given back again is none.
TEST_F(ObjectLockCheckTest, AFiringWhileItsThreadHoldsAConnectionOrProviderLockIsFound) {
    ATL::CComObject<CChannelProvider>* providerObject = nullptr;
    ASSERT_EQ(ATL::CComObject<CChannelProvider>::CreateInstance(&providerObject), S_OK);
    ATL::CComPtr<IChannelProvider> provider(providerObject);
    ATL::CComObject<CConnection>* object = nullptr;
    ATL::CComPtr<IConnection> connection = MakeConnection(object);
    ATL::CComObject<CConnection>* otherObject = nullptr;
    ATL::CComPtr<IConnection> other = MakeConnection(otherObject);

    using Held = std::function<std::unique_ptr<utils::ObjectLock<CObjectMutex>>()>;
    const Held none = [] { return nullptr; };
    const Held connectionLock = [&] {
        return std::make_unique<utils::ObjectLock<CObjectMutex>>(object->object_mutex());
    };
    const Held otherLock = [&] {
        return std::make_unique<utils::ObjectLock<CObjectMutex>>(otherObject->object_mutex());
    };
    const Held providerLock = [&] {
        return std::make_unique<utils::ObjectLock<CObjectMutex>>(providerObject->object_mutex());
    };
    const Held givenBack = [&] {
        auto lock = std::make_unique<utils::ObjectLock<CObjectMutex>>(object->object_mutex());
        lock->unlock();
        return lock;
    };
    using Fire = std::function<void()>;
    const Fire stateChange = [&] { object->Fire_OnStateChange(ConnectionState{}); };
    const Fire dataChange = [&] { object->Fire_OnDataChange(1, 0, nullptr); };
    const Fire readComplete = [&] { object->Fire_OnReadComplete(1, 0, nullptr); };
    const Fire writeComplete = [&] { object->Fire_OnWriteComplete(1, 0, nullptr); };
    const Fire telegram = [&] { object->Fire_QdaTelegram(1, std::make_shared<OPCUAQDX::Telegram>()); };
    const Fire keepAlive = [&] { providerObject->Fire_OnKeepAlive(ProviderState{}); };
    struct Case {
        const char* what;
        Held held;
        Fire fire;
        std::vector<std::wstring> found;
    };
    const Case cases[] = {
        {"state change under its connection's lock",
         connectionLock,
         stateChange,
         {L"CConnection::Fire_OnStateChange holding 1"}},
        {"telegram under its connection's lock",
         connectionLock,
         telegram,
         {L"CConnection::Fire_QdaTelegram holding 1"}},
        {"write completion under the provider's lock",
         providerLock,
         writeComplete,
         {L"CConnection::Fire_OnWriteComplete holding 1"}},
        {"read completion under another connection's lock",
         otherLock,
         readComplete,
         {L"CConnection::Fire_OnReadComplete holding 1"}},
        {"keep-alive under a connection's lock",
         connectionLock,
         keepAlive,
         {L"CChannelProvider::Fire_OnKeepAlive holding 1"}},
        {"data change without a lock", none, dataChange, {}},
        {"state change after the lock was given back", givenBack, stateChange, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const auto lock = c.held();
            c.fire();
        }
        EXPECT_EQ(TakeViolations(), c.found);
    }
    // Taken twice on one thread: both holds count.
    {
        const utils::ObjectLock outer(object->object_mutex());
        const utils::ObjectLock inner(object->object_mutex());
        stateChange();
    }
    EXPECT_EQ(TakeViolations(), std::vector<std::wstring>{L"CConnection::Fire_OnStateChange holding 2"});
}

// The telegram variable's write is completed before WriteAsync returns,
// the connection state is announced to the alarm side, and a gone
// channel's provider cuts its connections off (closing their sessions):
// each without an object lock held across the call.
TEST_F(ObjectLockCheckTest, TheServicesOwnCallsToTheChannelHoldNoObjectLock) {
    test::CurrentAlarmSide() = std::make_shared<test::AlarmSideDouble>();
    test::CurrentAlarmSide()->givesTelegrams = true;
    SetAlarmManagerCreator(&test::CreateCurrentAlarmSide);
    ATL::CComObject<CConnection>* object = nullptr;
    ATL::CComPtr<IConnection> connection = MakeConnection(object);
    provider_test::ConnectionSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(connection, static_cast<IConnectionCallback*>(&sink), IID_IConnectionCallback, &cookie), S_OK);
    test::RegisterTelegramVariable(*connection);

    DWORD handle = 1;
    tagITEMVQT item{};
    item.vaDataValue.vt = VT_EMPTY;
    HRESULT* errors = nullptr;
    ASSERT_EQ(connection->WriteAsync(1, &handle, &item, 7, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(sink.Locked([&] { return sink.writes.size(); }), 1u)
        << "the write completion comes before WriteAsync returns";
    object->OnConnStateTimer();
    EXPECT_EQ(sink.Locked([&] { return sink.dataChanges.size(); }), 1u) << "the announcement";
    EXPECT_EQ(TakeViolations(), std::vector<std::wstring>{});
    AtlUnadvise(connection, IID_IConnectionCallback, cookie);

    ATL::CComObject<CChannelProvider>* providerObject = nullptr;
    ASSERT_EQ(ATL::CComObject<CChannelProvider>::CreateInstance(&providerObject), S_OK);
    ATL::CComPtr<IChannelProvider> provider(providerObject);
    ATL::CComBSTR text(L"not a connection text");
    DWORD id = 0;
    ATL::CComPtr<IConnection> registered;
    ASSERT_EQ(provider->RegisterConnection(text, &id, &registered), S_OK);
    providerObject->DisconnectClient();
    EXPECT_EQ(TakeViolations(), std::vector<std::wstring>{});
}

// Outside a test that takes the violations, one stops the process with
// the call's name.
TEST(ObjectLockCheckDeathTest, AFiringUnderTheConnectionsLockStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            EnableObjectLockCheck(true);
            SetObjectLockViolation(nullptr);
            ATL::CComObject<CConnection>* object = nullptr;
            ATL::CComPtr<IConnection> connection = MakeConnection(object);
            const utils::ObjectLock lock(object->object_mutex());
            object->Fire_OnStateChange(ConnectionState{});
        },
        "CConnection::Fire_OnStateChange called while its thread holds 1 object lock");
}

}  // namespace
}  // namespace QvDAS
