// The whole application with the real configuration management, trace
// service and resource management: start-up, the file watch with its
// notification 101, and the shipped sample files.
#include "framework/ApplicationImpl.h"
#include "framework/FwkComponentImpl.h"
#include "framework/TraceSrv.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TraceAssert.h"
#include "tests/uasdk/stack/ConfigTestSupport.h"
#include "uasdk/stack/ClientConfiguration.h"
#include "uasdk/stack/SecuredApplication.h"
#include "uasdk/stack/StackConfiguration.h"
#include "uasdk/stack/UaResourceMgt.h"
#include "uasdk/stack/tUaConfigMgt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <mutex>

namespace Opc::Ua::Sdk::test {
namespace {

using Client::CUaClientConfigMgt;
using Client::IUaClientConfigMgt;

// Stands in for the client host: once the application is initialised it
// runs itself on the pool and announces that it is active (300, 64); when
// the application closes it announces 16.
class VendorDouble : public utils::tfwk_component<VendorDouble, utils::IVendorSystem>, public utils::task {
public:
    void initialize(const utils::application_ref& application) override {
        m_application = application;
        subscribe(std::dynamic_pointer_cast<utils::INotifier>(application));
    }
    void uninitialize(const utils::application_ref& application) override {
        unsubscribe(std::dynamic_pointer_cast<utils::INotifier>(application));
    }
    int32_t get_state() override { return m_state; }
    void dispatch_notification_event(const utils::notification_param& param) override {
        if (param.id() != utils::fwk_notification_application_state)
            return;
        const int32_t value = dynamic_cast<const utils::notification_param_int&>(param).value();
        if (value == utils::fwk_state_inactive && m_state != utils::fwk_state_active && !m_closing) {
            m_application.lock()->GetResourceMgt()->execute_task(SharedFromThis());
        } else if (value == utils::fwk_state_closing) {
            m_closing = true;
            announce(utils::fwk_state_inactive);
        }
    }
    void operator()() override {
        if (!m_closing)
            announce(utils::fwk_state_active);
    }

private:
    void announce(int32_t state) {
        if (m_state.exchange(state) == state)
            return;
        notify(utils::notification_param_int(utils::fwk_notification_vendor_state, SharedFromThis(), state));
    }

    std::weak_ptr<utils::IApplication> m_application;
    std::atomic<int32_t> m_state{utils::fwk_state_inactive};
    std::atomic<bool> m_closing{false};
};

class ClientModule : public utils::tApplication<ClientModule> {
public:
    explicit ClientModule(const fs::path& program) { set_application_name(program.wstring()); }
    ~ClientModule() override { uninitialize(); }

    std::shared_ptr<utils::IConfigMgt> CreateConfigMgt() { return Sdk::CreateConfigMgt<CUaClientConfigMgt>(); }
    std::shared_ptr<utils::ITraceSrv> CreateTraceSrv() { return utils::CTraceSrv::create(); }
    std::shared_ptr<utils::IResourceMgt> CreateResourceMgt() {
        std::shared_ptr<utils::IResourceMgt> created;
        Sdk::CreateResourceMgt(created);
        return created;
    }
    std::shared_ptr<utils::IVendorSystem> CreateVendorSystem() { return utils::create_shared_object<VendorDouble>(); }
    void dispatch_notification_event(const utils::notification_param& param) override { on_vendor_system_event(param); }

    std::shared_ptr<IUaClientConfigMgt> config() {
        return std::dynamic_pointer_cast<IUaClientConfigMgt>(GetConfigMgt());
    }
};

// Collects the flags of notification 101.
class ChangeObserver : public utils::tfwk_component<ChangeObserver, utils::IFwkComponent> {
public:
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return utils::fwk_state_active; }
    void dispatch_notification_event(const utils::notification_param& param) override {
        if (param.id() != utils::fwk_notification_config_reread)
            return;
        std::lock_guard lock(m_lock);
        m_flags.push_back(dynamic_cast<const utils::notification_param_int&>(param).value());
    }
    std::vector<int32_t> flags() {
        std::lock_guard lock(m_lock);
        return m_flags;
    }

private:
    std::mutex m_lock;
    std::vector<int32_t> m_flags;
};

// The watch takes the due time of its next look on the pool thread, after
// the outcome of a look shows; so the clock moves on one period at a time
// until the outcome shows, a few periods at most.
bool AdvanceUntil(const std::function<bool()>& shown) {
    for (int period = 0; period < 4; ++period) {
        utils::test::ManualClock::advance_ms(5000);
        if (pexol::test::PollUntil(shown, true, std::chrono::seconds(2)))
            return true;
    }
    return Eventually(shown);
}

// Start-up to the active state, and a changed file picked up by the watch
// once the (injected) clock has moved on by 5 s.
TEST(ConfigWatch, ActiveApplicationRereadsAChangedFileAndAnnouncesIt) {
    utils::test::ManualClock clock;
    ProgramFolder folder;
    folder.write_config(kCompleteFile);
    ClientModule app(folder.program());
    app.initialize();
    ASSERT_TRUE(Eventually([&] { return app.get_state() == utils::fwk_state_active; }));
    app.activate();  // returns once the pool thread's activation has finished

    auto observer = utils::create_shared_object<ChangeObserver>();
    observer->subscribe(std::dynamic_pointer_cast<utils::INotifier>(app.GetConfigMgt()));
    const fs::path traceFile = folder.folder() / "prog.log";
    EXPECT_EQ(app.GetTraceSrv()->get_level(), 2);

    folder.write_config(Replace(kCompleteFile, "<TraceLevel>info</TraceLevel>", "<TraceLevel>calls</TraceLevel>"));
    folder.touch_config(2);
    ASSERT_TRUE(AdvanceUntil([&] { return observer->flags() == std::vector<int32_t>{1}; }));
    // The trace service took the new settings from the notification.
    EXPECT_TRUE(Eventually([&] { return app.GetTraceSrv()->get_level() == 3; }));
    {
        // The text carries its own line feed, as the program's other texts do,
        // so an empty line follows it.
        const auto lines = pexol::test::ReadTraceLines(traceFile);
        const std::wstring modified = L"INFO: ConfigFile '" + folder.config().wstring() + L"' modified";
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::wstring& l) {
            return l.size() >= modified.size() && l.compare(l.size() - modified.size(), modified.size(), modified) == 0;
        });
        ASSERT_NE(line, lines.end());
        ASSERT_NE(line + 1, lines.end());
        EXPECT_EQ(line[1], L"");
    }

    // A later change is picked up by a later look.
    folder.write_config(
        Replace(kCompleteFile, "<TraceLevel>error|warning|system</TraceLevel>", "<TraceLevel>error</TraceLevel>"));
    folder.touch_config(4);
    ASSERT_TRUE(AdvanceUntil([&] { return observer->flags() == (std::vector<int32_t>{1, 5}); }));
    EXPECT_EQ(app.config()->get_StackConfiguration()->TraceLevel, 32);

    app.uninitialize();
    EXPECT_EQ(app.get_state(), utils::fwk_state_uninitialized);
    EXPECT_EQ(app.config(), nullptr);
}

// The rules of one look at the file, called the way the watch calls it.
TEST(ConfigWatch, OnlyALaterModificationTimeRereadsAndOnlyTraceChangesAreAnnounced) {
    ProgramFolder folder;
    folder.write_config(kCompleteFile);
    auto resources = std::make_shared<utils::test::ResourceMgtDouble>(0, 4, 1);
    ASSERT_TRUE(utils::set_resource_mgt(resources));
    auto config = CreateConfigMgt<CUaClientConfigMgt>();
    auto app = ApplicationFor(folder.program());
    app->resources = resources;
    config->initialize(app);
    auto* impl = dynamic_cast<CUaConfigMgtImpl*>(config.get());
    auto observer = utils::create_shared_object<ChangeObserver>();
    observer->subscribe(std::dynamic_pointer_cast<utils::INotifier>(config));
    const auto start = fs::last_write_time(folder.config());

    struct Step {
        const char* what;
        std::function<std::string(std::string)> edit;
        int seconds;                       // modification time against the first read
        int32_t trace_level, stack_level;  // afterwards
        size_t announced;                  // notifications so far
    };
    auto traceLevel = [](const char* level) {
        return [level](std::string text) {
            return Replace(text, "<TraceLevel>info</TraceLevel>",
                           std::string("<TraceLevel>") + level + "</TraceLevel>");
        };
    };
    auto stackLevel = [](std::string text) {
        return Replace(text, "<TraceLevel>error|warning|system</TraceLevel>", "<TraceLevel>debug</TraceLevel>");
    };
    const Step steps[] = {
        {"unchanged", [](std::string t) { return t; }, 0, 2, 56, 0},
        {"changed within the same second", traceLevel("calls"), 0, 2, 56, 0},
        {"the same content a second later", traceLevel("calls"), 1, 3, 56, 1},
        {"a client setting only", [&](std::string t) { return Replace(traceLevel("calls")(t), ">1000<", ">10<"); }, 2,
         3, 56, 1},
        {"time moved backwards", [&](std::string t) { return stackLevel(traceLevel("calls")(t)); }, -5, 3, 56, 1},
        {"stack trace level, later", [&](std::string t) { return stackLevel(traceLevel("calls")(t)); }, 3, 3, 2, 2},
        {"both", traceLevel("error"), 4, 0, 56, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        folder.write_config(step.edit(kCompleteFile));
        fs::last_write_time(folder.config(), start + std::chrono::seconds(step.seconds));
        int64_t due = 0;
        const int64_t before = utils::now();
        ASSERT_TRUE(impl->CheckConfigFile(due));
        EXPECT_GE(due, before + ConfigFileCheckPeriod);
        EXPECT_EQ(config->get_trace_config()->TraceLevel, step.trace_level);
        EXPECT_EQ(config->get_StackConfiguration()->TraceLevel, step.stack_level);
        EXPECT_TRUE(Eventually([&] { return observer->flags().size() >= step.announced; }));
    }
    // Flag 1: trace settings, flag 4: stack trace settings; nothing for a
    // change of other settings.
    EXPECT_EQ(observer->flags(), (std::vector<int32_t>{1, 4, 5}));
    // Not re-read: the client settings stay as first read.
    EXPECT_EQ(config->get_ClientConfiguration()->CltMaxNodesPerRead, 1000);
    EXPECT_EQ(config->get_trace_config()->TraceLevel, 0);
    EXPECT_EQ(config->get_StackConfiguration()->TraceLevel, 56);

    // A file that no longer parses ends the watch and keeps the records.
    folder.write_config("<broken");
    fs::last_write_time(folder.config(), start + std::chrono::seconds(9));
    int64_t due = 0;
    EXPECT_THROW(impl->CheckConfigFile(due), std::runtime_error);
    EXPECT_EQ(config->get_StackConfiguration()->TraceLevel, 56);
    EXPECT_EQ(config->get_trace_config()->TraceLevel, 0);

    // Once uninitialised, the watch ends by itself.
    config->uninitialize(app);
    EXPECT_FALSE(impl->CheckConfigFile(due));
}

// The shipped sample files load as they are and size the thread pool.
TEST(ConfigWatch, SampleFilesLoadWithoutError) {
    struct Case {
        const char* program;
        const wchar_t* name;
        uint32_t min, max;
    };
    const Case cases[] = {{"korvex", L"Korvex", 4, 1000}, {"brennic", L"Brennic", 2, 50}};
    const fs::path bin = PEXOL_CONFIG_SAMPLE_DIR;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ASSERT_TRUE(fs::exists(bin / (std::string(c.program) + ".xml")));
        auto config = CreateConfigMgt<CUaClientConfigMgt>();
        auto app = ApplicationFor(bin / c.program);
        app->config = config;
        ASSERT_NO_THROW(config->initialize(app));
        const auto secured = config->get_SecuredApplication();
        EXPECT_EQ(secured->ApplicationName, c.name);
        EXPECT_EQ(secured->ApplicationType, 1);
        EXPECT_EQ(secured->ApplicationUri.find(L'['), std::wstring::npos) << "placeholder left";
        EXPECT_EQ(secured->ApplicationCertificate.StorePath, bin.wstring() + L"/pki/own");
        EXPECT_EQ(config->get_trace_config()->TraceFile,
                  bin.wstring() + L"/" + fs::path(c.program).wstring() + L"_trace.txt");
        EXPECT_EQ(config->get_StackConfiguration()->TraceLevel, 48);

        std::shared_ptr<utils::IResourceMgt> created;
        CreateResourceMgt(created);
        auto resources = std::dynamic_pointer_cast<CUaResourceMgt>(created);
        resources->initialize(app);
        EXPECT_EQ(resources->get_pool_statistics().min, c.min);
        EXPECT_EQ(resources->get_pool_statistics().max, c.max);
        resources->uninitialize(app);
    }
}

}  // namespace
}  // namespace Opc::Ua::Sdk::test
