// The client host as the application's vendor system: it turns active on a
// pool thread once the application is initialised, which activates the
// application, and deactivates when the application closes.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ClientTestSupport.h"
#include "uasdk/client/ClientHost.h"
#include "uasdk/stack/UaResourceMgt.h"

namespace Opc::Ua::Sdk::Client::test {
namespace {

// Records where and how the host changed.
class RecordingHost : public CClientHost {
public:
    void Activate() override {
        // The thread id is stored before the base call, because that call turns the host active
        // and the test reads the id as soon as it sees the active state.
        activatedOn = std::this_thread::get_id();
        CClientHost::Activate();
    }
    void Deactivate() override {
        ++deactivations;
        CClientHost::Deactivate();
    }
    std::thread::id activatedOn;
    std::atomic<int> deactivations{0};
};

// Observes the host's notifications 300.
class VendorLog : public utils::tobserver<VendorLog>, public utils::tshared_object<VendorLog> {
public:
    // Notifications with other ids are dropped before the cast, since a reference cast to the
    // integer parameter throws for a parameter of another type. The lock is needed because the
    // host changes state on a pool thread while the test reads the list.
    void dispatch_notification_event(const utils::notification_param& param) override {
        if (param.id() != utils::fwk_notification_vendor_state)
            return;
        std::lock_guard lock(mutex);
        values.push_back(dynamic_cast<const utils::notification_param_int&>(param).value());
    }
    std::vector<int32_t> Values() {
        std::lock_guard lock(mutex);
        return values;
    }
    std::mutex mutex;
    std::vector<int32_t> values;
};

class HostModule : public tUaClientModuleBase<HostModule, utils::tApplication<HostModule, IUaClientApplication>> {
public:
    explicit HostModule(const std::filesystem::path& program) { set_application_name(program.wstring()); }
    // The test closes the module itself; this call covers the way out through a failed ASSERT, and
    // after a full run it is a second uninitialize on a closed module.
    ~HostModule() override { uninitialize(); }
    std::shared_ptr<utils::IConfigMgt> CreateConfigMgt() { return Sdk::CreateConfigMgt<CUaClientConfigMgt>(); }
    std::shared_ptr<utils::ITraceSrv> CreateTraceSrv() { return utils::CTraceSrv::create(); }
    std::shared_ptr<utils::IResourceMgt> CreateResourceMgt() {
        std::shared_ptr<utils::IResourceMgt> resources;
        Sdk::CreateResourceMgt(resources);
        return resources;
    }
    std::shared_ptr<utils::IVendorSystem> CreateVendorSystem() {
        host = std::static_pointer_cast<RecordingHost>((new RecordingHost())->SharedFromThis());
        // The log is attached before the host is handed to the application, so the first change of
        // state is already recorded. The host gets a weak pointer; the module's log member is what
        // keeps the observer alive.
        host->add_observer(log->WeakFromThis<utils::IObserver>());
        return host;
    }
    std::wstring GetStartupTraceName() { return {}; }

    Sdk::test::ModuleCriticalSection m_csStaticDataInitAndTypeInfo;
    std::shared_ptr<RecordingHost> host;
    std::shared_ptr<VendorLog> log = utils::create_shared_object<VendorLog>();
};

// The log must read exactly 64 once the application is active and 64, 16 after closing, so a step
// announced twice or left out fails the test.
TEST(ClientHostTest, TurnsActiveOnAPoolThreadAndDeactivatesWhenTheApplicationCloses) {
    TempRoot root;
    ProgramFolder folder;
    Sdk::test::WriteAppConfig(folder, AppSettings{});
    auto module = std::make_shared<HostModule>(folder.program());
    module->initialize();
    ASSERT_TRUE(module->host);
    // initialize may return before the pool thread has activated the host, so the test waits for
    // the application's state before it looks at the host.
    ASSERT_TRUE(Eventually([&] { return module->get_state() == utils::fwk_state_active; }));
    EXPECT_EQ(module->host->get_state(), utils::fwk_state_active);
    EXPECT_NE(module->host->activatedOn, std::this_thread::get_id());
    EXPECT_EQ(module->log->Values(), std::vector<int32_t>{64});

    // This pointer keeps the host alive beyond uninitialize, so that its final state can be read
    // and Activate called on it once more.
    std::shared_ptr<RecordingHost> host = module->host;
    module->uninitialize();
    EXPECT_EQ(host->deactivations.load(), 1);
    EXPECT_EQ(module->log->Values(), (std::vector<int32_t>{64, 16}));
    EXPECT_EQ(host->get_state(), 0);
    // Once closing, the host never turns active again.
    host->Activate();
    EXPECT_EQ(host->get_state(), 0);
}

}  // namespace
}  // namespace Opc::Ua::Sdk::Client::test
