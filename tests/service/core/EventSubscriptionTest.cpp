// The connection's event subscription, through a connection of this
// process against the peer: made with the telegram variable through the
// creation point, in step with the connection's session, reset when the
// session is lost and dropped with the telegram variable. The core alone
// has no event subscription of its own: these tests fill the creation point
// with one that monitors nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/ResourceMgt.h"
#include "platform/atl/Atl.h"
#include "service/core/KorvexConnection.h"
#include "service/core/KorvexSubscription.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/PeerProcess.h"
#include "tests/uasdk/client/ClientTestSupport.h"
#include "uasdk/client/Session.h"

namespace QvDAS {
namespace {

using namespace std::chrono_literals;
using Opc::Ua::Sdk::Client::test::Wide;

constexpr DWORD kTelegramHandle = 7;

// Monitors nothing, so it never queues a synchronisation of its own.
class NothingMonitored : public CSubscription {
public:
    using CSubscription::CSubscription;
    void CreateUaMonitoredItems() override {}
    void DeleteUaMonitoredItems() override {}

    static std::shared_ptr<CSubscription> Create(DWORD readCycle, DWORD transactionId,
                                                 const std::weak_ptr<CConnection>& connection,
                                                 const std::shared_ptr<Opc::Ua::Sdk::Client::ISession>& session,
                                                 const std::shared_ptr<CLifetimeGuard>& guard) {
        return (new NothingMonitored(readCycle, transactionId, connection, session, guard))->SharedFromThis();
    }
};

class EventSubscriptionTest : public Opc::Ua::Sdk::Client::test::ClientModuleTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(utils::set_resource_mgt(tasks_));
        SetEventSubscriptionCreator(&NothingMonitored::Create);
        peer_.start();
        StartModule();
        ATL::CComObject<CConnection>* object = nullptr;
        ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
        connection_ = object;
        object->SetRegistration(Wide(peer_.endpointUrl()) + L",1,1,0; <UA2>; 10000; 30000; 10000; 0", 1, nullptr);
    }
    void TearDown() override {
        connection_.Release();
        SetEventSubscriptionCreator(nullptr);
        ClientModuleTest::TearDown();
    }
    CConnection& Connection() { return *static_cast<CConnection*>(connection_.p); }

    HRESULT Register(DWORD handle, const std::wstring& address) {
        tagVARIABLEIDENTIFIER id{handle, SysAllocString(address.c_str()), 0, 0};
        HRESULT* errors = nullptr;
        const HRESULT hr = connection_->RegisterVariables(1, &id, &errors);
        CoTaskMemFree(errors);
        SysFreeString(id.bsName);
        return hr;
    }
    HRESULT Unregister(DWORD handle) {
        HRESULT* errors = nullptr;
        const HRESULT hr = connection_->UnregisterVariables(1, &handle, &errors);
        CoTaskMemFree(errors);
        return hr;
    }

    // The sessions check their channel on these workers.
    std::shared_ptr<utils::test::ResourceMgtDouble> tasks_ = std::make_shared<utils::test::ResourceMgtDouble>(0, 4, 1);
    pexol::test::PeerProcess peer_;
    ATL::CComPtr<IConnection> connection_;
};

TEST_F(EventSubscriptionTest, TheTelegramVariableMakesItWithoutOrWithASessionAndItFollowsEachNewSession) {
    // Only the telegram variable makes one.
    ASSERT_EQ(Register(1, L"\"ns=1;s=Dynamic.Double\",\"11;-1\",0"), S_OK);
    EXPECT_EQ(Connection().EventSubscription(), nullptr);

    // Made before any activation: no session yet.
    ASSERT_EQ(Register(kTelegramHandle, L"$A$PLC1"), S_OK);
    std::shared_ptr<CSubscription> events = Connection().EventSubscription();
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->ReadCycle(), 0u);
    EXPECT_EQ(events->TransactionId(), 0xFFFFFFFFu);
    EXPECT_EQ(events->Session(), nullptr);
    EXPECT_FALSE(events->IsSessionActive());
    EXPECT_EQ(events->SubscriptionId(), 0u);

    ASSERT_TRUE(Connection().TryToActivate());
    const std::shared_ptr<Opc::Ua::Sdk::Client::ISession> first = events->Session();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(events->IsSessionActive());

    // A new activation replaces and closes the session: the subscription
    // takes the new one instead of staying on the closed one.
    ASSERT_TRUE(Connection().TryToActivate());
    EXPECT_NE(events->Session(), first);
    EXPECT_TRUE(events->IsSessionActive());

    // A registration while a session exists gives the new subscription
    // that session at once, and replaces the former subscription.
    ASSERT_EQ(Register(kTelegramHandle, L"$A$PLC1"), S_OK);
    std::shared_ptr<CSubscription> again = Connection().EventSubscription();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, events);
    EXPECT_EQ(again->Session(), events->Session());
    EXPECT_EQ(again->TransactionId(), 0xFFFFFFFFu);
    EXPECT_TRUE(again->IsSessionActive());

    // Unregistering the telegram variable drops it; the other variable
    // does not.
    EXPECT_EQ(Unregister(1), S_OK);
    EXPECT_EQ(Connection().EventSubscription(), again);
    EXPECT_EQ(Unregister(kTelegramHandle), S_OK);
    EXPECT_EQ(Connection().EventSubscription(), nullptr);
}

TEST_F(EventSubscriptionTest, ALostSessionResetsItsServerSubscription) {
    ASSERT_TRUE(Connection().TryToActivate());
    ASSERT_EQ(Register(kTelegramHandle, L"$A$PLC1"), S_OK);
    std::shared_ptr<CSubscription> events = Connection().EventSubscription();
    ASSERT_NE(events, nullptr);
    // Nothing is asked of the server until events are monitored; the base
    // makes the server's subscription as it would for the first of them.
    events->CreateSubscription();
    ASSERT_NE(events->SubscriptionId(), 0u);

    peer_.stop();
    EXPECT_TRUE(Eventually([&] { return events->SubscriptionId() == 0; }));
    EXPECT_FALSE(events->IsSessionActive());
    EXPECT_EQ(Connection().EventSubscription(), events);
}

TEST_F(EventSubscriptionTest, WithoutACreatorTheTelegramVariableRegistersWithoutOne) {
    SetEventSubscriptionCreator(nullptr);
    ASSERT_TRUE(Connection().TryToActivate());
    ASSERT_EQ(Register(kTelegramHandle, L"$A$PLC1"), S_OK);
    EXPECT_EQ(Connection().EventSubscription(), nullptr);
    EXPECT_EQ(Unregister(kTelegramHandle), S_OK);
}

}  // namespace
}  // namespace QvDAS
