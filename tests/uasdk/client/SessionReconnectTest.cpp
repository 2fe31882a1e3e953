// The client session's reconnect against stand-in channels that end as the
// stack's own do: a channel's end waits for its event thread, and that
// thread hands the channel's Disconnected event to the session.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/ResourceMgt.h"
#include "framework/Task.h"
#include "tests/support/Eventually.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/client/ClientSession.h"
#include "uasdk/encoding/generated/CreateSessionRequest.h"
#include "uasdk/encoding/generated/CreateSessionResponse.h"
#include "uasdk/encoding/generated/EndpointDescription.h"
#include "uasdk/encoding/generated/UserTokenPolicy.h"
#include "uasdk/stack/Channel.h"
#include "uasdk/stack/StackApplication.h"
#include "uasdk/stack/UaClientApplication.h"

namespace Opc::Ua::Sdk::Client::test {
namespace {

constexpr uint32_t kBadConnectionClosed = 0x80AE0000u;

// A channel's event thread: once the channel closes it reports
// Disconnected to the channel's callback, and the channel's end waits for
// it. The wait is bounded, so that a thread stuck behind a lock the
// channel's dropper holds shows as a failure instead of a hung test; such
// a thread is joined by the test once that lock is free.
struct EventLane {
    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false;
    bool ended = false;
    bool delivered = false;
    bool stuck = false;
    std::weak_ptr<IChannelCallback> callback;
    std::thread thread;

    static void Start(const std::shared_ptr<EventLane>& lane, const std::weak_ptr<IChannelCallback>& callback) {
        lane->callback = callback;
        lane->thread = std::thread([lane] {
            {
                std::unique_lock lock(lane->mutex);
                lane->changed.wait(lock, [&] { return lane->closing; });
            }
            const std::shared_ptr<IChannelCallback> target = lane->callback.lock();
            if (target)
                target->OnEvent({}, ChannelEventDisconnected, kBadConnectionClosed);
            std::lock_guard lock(lane->mutex);
            lane->delivered = target != nullptr;
            lane->ended = true;
            lane->changed.notify_all();
        });
    }
    void Close() {
        std::unique_lock lock(mutex);
        closing = true;
        changed.notify_all();
        if (!thread.joinable())
            return;
        if (!changed.wait_for(lock, kTestPatience, [&] { return ended; })) {
            stuck = true;
            return;
        }
        lock.unlock();
        thread.join();
    }
};

class StandInChannel final : public IChannel {
public:
    StandInChannel(std::shared_ptr<EventLane> lane, bool answersCreate)
        : lane_(std::move(lane)), answersCreate_(answersCreate) {}
    ~StandInChannel() override { lane_->Close(); }

    void Connect(const CEndpointDescription&, const std::weak_ptr<IChannelCallback>& callback) override {
        EventLane::Start(lane_, callback);
    }
    void Connect(const std::wstring&, const std::weak_ptr<IChannelCallback>& callback) override {
        EventLane::Start(lane_, callback);
    }
    void Disconnect() override {}
    // A CreateSession is answered when the channel was made to; anything
    // else finds the connection closed.
    void InvokeService(IEncodeable& request, std::shared_ptr<IEncodeable>& response) override {
        auto* create = dynamic_cast<CCreateSessionRequest*>(&request);
        if (!answersCreate_ || create == nullptr)
            throw CStatusCodeException(kBadConnectionClosed);
        auto answer = std::make_shared<CCreateSessionResponse>();
        answer->ResponseHeader.RequestHandle = create->RequestHeader.RequestHandle;
        response = answer;
    }

private:
    std::shared_ptr<EventLane> lane_;
    bool answersCreate_;
};

// Makes the channels in turn: the first `answering` of them answer a
// CreateSession. Keeps every channel's event lane for the test.
class StandInStack final : public IStack {
public:
    explicit StandInStack(size_t answering) : answering_(answering) {}
    void RegisterEncodeableTypes(const std::wstring&, const EncodeableTypeDescriptor* const*, const void*) override {}
    void SetSecuredApplication(const CSecuredApplication&) override {}
    std::shared_ptr<IPkiProvider> get_PkiProvider() override { return nullptr; }
    std::shared_ptr<ICryptoProvider> CreateCryptoProvider(const std::wstring&) override { return nullptr; }
    std::shared_ptr<IEndpoint> CreateEndpoint(const std::shared_ptr<IEndpointCallback>&, uint64_t, int32_t) override {
        return nullptr;
    }
    std::shared_ptr<IChannel> CreateChannel(int32_t) override {
        std::lock_guard lock(mutex_);
        auto lane = std::make_shared<EventLane>();
        lanes_.push_back(lane);
        return std::make_shared<StandInChannel>(lane, lanes_.size() <= answering_);
    }
    void ReInitialize(const std::shared_ptr<CStackConfiguration>&) override {}
    bool IsSecurityPolicySupported(const std::wstring&) override { return true; }
    bool IsTransportProfileSupported(const std::wstring&) override { return true; }

    std::vector<std::shared_ptr<EventLane>> Lanes() {
        std::lock_guard lock(mutex_);
        return lanes_;
    }

private:
    std::mutex mutex_;
    size_t answering_;
    std::vector<std::shared_ptr<EventLane>> lanes_;
};

class StandInApplication final : public IUaClientApplication {
public:
    explicit StandInApplication(std::shared_ptr<IStack> stack) : stack_(std::move(stack)) {}
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return 0; }
    std::shared_ptr<utils::IConfigMgt> GetConfigMgt() override { return nullptr; }
    std::shared_ptr<utils::ITraceSrv> GetTraceSrv() override { return nullptr; }
    std::shared_ptr<utils::IVendorSystem> GetVendorSystem() override { return nullptr; }
    std::shared_ptr<utils::IResourceMgt> GetResourceMgt() override { return nullptr; }
    void activate() override {}
    void deactivate() override {}
    void GetApplicationName(std::wstring& name) override { name = L"reconnect test"; }
    std::shared_ptr<Sdk::IUaConfigMgt> GetUaConfigMgt() override { return nullptr; }
    uint32_t CreateCertificate() override { return 0; }
    uint32_t DeleteCertificate(bool) override { return 0; }
    void RegisterEncodeableTypes(const std::wstring&, const EncodeableTypeDescriptor* const*, const void*) override {}
    std::shared_ptr<Sdk::IDiscoveryServer> CreateDiscoveryServer(const std::wstring&) override { return nullptr; }
    std::shared_ptr<IStack> GetStack() override { return stack_; }
    std::shared_ptr<IUaClientConfigMgt> GetClientConfigMgt() override { return nullptr; }
    std::shared_ptr<IClient> CreateClient(const std::vector<std::wstring>&) override { return nullptr; }

private:
    std::shared_ptr<IStack> stack_;
};

// Keeps what the session schedules without running it: the test makes
// each attempt itself.
class HeldTasks final : public utils::IResourceMgt {
public:
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return 0; }
    void execute_task(const std::shared_ptr<utils::task>&) override {}
    void schedule_task(const std::shared_ptr<utils::scheduled_task>& work) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(work);
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<utils::scheduled_task>> tasks_;
};

std::shared_ptr<CEndpointDescription> NoneEndpoint() {
    auto endpoint = std::make_shared<CEndpointDescription>();
    endpoint->EndpointUrl = L"opc.tcp://stand-in:4840";
    endpoint->SecurityPolicyUri = L"http://opcfoundation.org/UA/SecurityPolicy#None";
    endpoint->SecurityMode = 1;
    CUserTokenPolicy anonymous;
    anonymous.PolicyId = L"anonymous";
    endpoint->UserIdentityTokens.push_back(anonymous);
    return endpoint;
}

// A reconnect attempt drops a broken channel: at its start the one the
// session had, in its failure the one it made. The channel's end waits for
// its event thread, which delivers the channel's Disconnected into the
// session; dropped under the session's lock, both would wait for each
// other for good and the session would never be tried again.
TEST(SessionReconnectTest, ADroppedChannelsEventThreadIsNeverWaitedForUnderTheSessionsLock) {
    struct Case {
        const char* name;
        bool created;  // the session was created on a first channel
        bool reconnectMode;
    };
    const Case cases[] = {
        {"the failed CreateSession's new channel", false, false},
        {"the old channel at the start of the attempt", true, true},
    };
    const auto resources = std::make_shared<HeldTasks>();
    ASSERT_TRUE(utils::set_resource_mgt(resources));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stack = std::make_shared<StandInStack>(c.created ? 1 : 0);
        auto application = std::make_shared<StandInApplication>(stack);
        auto session = utils::create_shared_object<CClientSession>(application, L"opc.tcp://stand-in:4840",
                                                                   L"reconnect test", NoneEndpoint(), 600000000, 0u);
        if (c.created)
            session->Create();
        session->SetAutoReconnect(true, 1000, c.reconnectMode);

        EXPECT_FALSE(session->TryToReconnect());
        EXPECT_EQ(session->get_SessionState(), SessionStateConnectionLost);

        const std::vector<std::shared_ptr<EventLane>> lanes = stack->Lanes();
        ASSERT_FALSE(lanes.empty());
        const std::shared_ptr<EventLane> dropped = lanes.front();
        EXPECT_FALSE(dropped->stuck) << "the channel was dropped under the session's lock: its event thread "
                                        "waited for that lock and the channel's end waited for the thread";
        // A stuck thread ends once the attempt has given the lock back.
        if (dropped->thread.joinable())
            dropped->thread.join();
        // The event did reach the session.
        EXPECT_TRUE(dropped->delivered);
        session->SetAutoReconnect(false, 1000, false);
        session->Close(false);
        session.reset();
        application.reset();
        for (const auto& lane : stack->Lanes()) {
            if (lane->thread.joinable())
                lane->thread.join();
        }
    }
}

}  // namespace
}  // namespace Opc::Ua::Sdk::Client::test
