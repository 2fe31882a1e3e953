// A connection of this process against the test peer, on a clock the test
// moves: an activation that fails once the server has made its session
// (the user's password item cannot be read, as there is no host; the peer
// would refuse it anyway) leaves nothing that brings a session back in the
// background, however far past the session's reconnect period the clock
// goes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/atl/Atl.h"
#include "service/core/KorvexConnection.h"
#include "tests/framework/SchedulerSettle.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerScript.h"
#include "tests/uasdk/client/ClientTestSupport.h"

namespace QvDAS {
namespace {

using Opc::Ua::Sdk::Client::test::Wide;
using utils::test::ManualClock;

class ActivationPeerTest : public Opc::Ua::Sdk::Client::test::ClientModuleTest {
protected:
    void SetUp() override {
        // The manual clock at the real time, so that certificates and the
        // peer's view of the requests are as they would be.
        const auto real = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        ManualClock::advance_ms((real - ManualClock::Start) / utils::TicksPerMillisecond);
        pexol::test::PeerProcess::Options options;
        options.user = "peer-user";
        options.password = "the peer's password";
        peer_.start(options);
        // The process's pool and scheduler, which the connection's retry
        // and the session's reconnect use.
        ASSERT_TRUE(utils::set_resource_mgt(resources_));
        StartModule();
    }

    bool Advance(int64_t ms) {
        ManualClock::advance_ms(ms);
        return utils::test::SettleScheduler(*resources_, [&] { return resources_->pool().statistics(false).busy; });
    }
    // The sessions the peer holds, the reading script's own among them.
    std::string Sessions() {
        std::string output;
        pexol::test::RunPeerScript("read-value.js", peer_.endpointUrl() + " 'i=2277'", output);
        return output;
    }

    ManualClock clock_;
    std::shared_ptr<utils::test::ResourceMgtDouble> resources_ =
        std::make_shared<utils::test::ResourceMgtDouble>(2, 8, 1);
    pexol::test::PeerProcess peer_;
};

TEST_F(ActivationPeerTest, AnAttemptThatFailsAfterTheSessionWasMadeLeavesNoSessionReconnecting) {
    ATL::CComObject<CConnection>* object = nullptr;
    ASSERT_EQ(ATL::CComObject<CConnection>::CreateInstance(&object), S_OK);
    ATL::CComPtr<IConnection> held(object);
    object->SetRegistration(Wide(peer_.endpointUrl()) + L",1,1,1,peer-user,OPCUA_PWD_1; <UA2>; 10000; 30000; 10000; 0",
                            1, nullptr);

    EXPECT_FALSE(object->TryToActivate());
    // The retries stopped, as the channel's unregistration stops them.
    ASSERT_TRUE(Advance(0));
    object->Deactivate();
    const std::string before = Sessions();
    ASSERT_NE(before.find("status Good value"), std::string::npos) << before;
    // Past the session's reconnect period (15 s): no session came back.
    ASSERT_TRUE(Advance(17000));
    EXPECT_EQ(Sessions(), before);
}

}  // namespace
}  // namespace QvDAS
