/*
 * Drives the application framework's start, activation and shutdown through a test module whose
 * factories hand out probe components. The probes and the module's own hooks write to one shared
 * Journal, while a StateObserver subscribed to the application collects the state values it
 * announces. Each fixture test performs some calls, then compares both records with the exact
 * expected sequence; reading a record empties it, so every check covers only what happened since
 * the previous one. The last two tests run without the fixture and look at the process-wide
 * accessors and the program path.
 */
#include "framework/ApplicationImpl.h"

#include "framework/ConfigMgtXml.h"
#include "framework/FwkComponentImpl.h"
#include "tests/framework/FrameworkTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace utils::test {
namespace {

// What the components and the module were asked to do, in order.
class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard lock(m_lock);
        m_entries.push_back(entry);
    }
    // Leaves the journal empty, so a second call returns only entries added since the first. The
    // exchange happens under the lock, so no entry is lost or seen twice.
    std::vector<std::string> take() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_entries, {});
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_entries;
};

class ConfigProbe : public CConfigMgtXml {
public:
    explicit ConfigProbe(Journal& journal) : m_journal(journal) {}
    void initialize(const application_ref& app) override {
        m_journal.add("init config");
        // The entry is already in the journal at this point, so a null application shows up as its
        // own failure and does not disturb the order check.
        ASSERT_NE(app, nullptr);
    }
    void uninitialize(const application_ref&) override { m_journal.add("uninit config"); }

private:
    Journal& m_journal;
};

class TraceProbe : public RecordingTraceSrv {
public:
    explicit TraceProbe(Journal& journal) : m_journal(journal) {}
    void initialize(const application_ref&) override { m_journal.add("init trace"); }
    void uninitialize(const application_ref&) override { m_journal.add("uninit trace"); }

private:
    Journal& m_journal;
};

class ResourceProbe : public ResourceMgtDouble {
public:
    explicit ResourceProbe(Journal& journal) : ResourceMgtDouble(0, 4, 1), m_journal(journal) {}
    void initialize(const application_ref&) override { m_journal.add("init resource"); }
    void uninitialize(const application_ref&) override { m_journal.add("uninit resource"); }

private:
    Journal& m_journal;
};

// Stands in for the client host: a notifier whose state the test sets and
// whose initialise or uninitialise may run a test's action.
class VendorProbe : public tfwk_component<VendorProbe, IVendorSystem> {
public:
    void initialize(const application_ref&) override {
        journal->add("init vendor");
        if (on_initialize)
            on_initialize();
    }
    void uninitialize(const application_ref&) override {
        journal->add("uninit vendor");
        if (on_uninitialize)
            on_uninitialize();
    }
    int32_t get_state() override { return state; }
    void dispatch_notification_event(const notification_param&) override {}

    void announce(int32_t value) {
        state = value;
        notify(notification_param_int(fwk_notification_vendor_state, SharedFromThis(), value));
    }

    // Set by CreateVendorSystem right after construction. Both initialize and uninitialize
    // dereference it without a check, so it must be set before either runs.
    Journal* journal = nullptr;
    // Atomic because the announcing thread in VendorSystemAnnouncementsActivateAndDeactivate
    // writes it.
    std::atomic<int32_t> state{fwk_state_inactive};
    std::function<void()> on_initialize;
    std::function<void()> on_uninitialize;
};

// The Create methods are the factories through which tApplication obtains its components. Each one
// logs "create ..." before the probe logs "init ...", which lets a test see that a component is
// initialised before the next is created.
class TestModule : public tApplication<TestModule> {
public:
    TestModule() { set_application_name(L"/opt/pexol/bin/testapp"); }

    std::shared_ptr<IConfigMgt> CreateConfigMgt() {
        journal.add("create config");
        return std::make_shared<ConfigProbe>(journal);
    }
    std::shared_ptr<ITraceSrv> CreateTraceSrv() {
        journal.add("create trace");
        // A second owner besides the application, so a test can still read the recorded trace
        // lines after the application has released the service.
        trace = std::make_shared<TraceProbe>(journal);
        return trace;
    }
    std::shared_ptr<IResourceMgt> CreateResourceMgt() {
        journal.add("create resource");
        return std::make_shared<ResourceProbe>(journal);
    }
    std::shared_ptr<IVendorSystem> CreateVendorSystem() {
        journal.add("create vendor");
        // A null result is a permitted answer from a factory: the application then starts without
        // a vendor system.
        if (!with_vendor)
            return nullptr;
        vendor = create_shared_object<VendorProbe>();
        vendor->journal = &journal;
        // Both hooks are copied here, at creation. Assigning vendor_initialize or
        // vendor_uninitialize afterwards does not change a vendor probe that already exists.
        vendor->on_initialize = vendor_initialize;
        vendor->on_uninitialize = vendor_uninitialize;
        return vendor;
    }
    void OnContinue() { journal.add("continue"); }
    void OnPause() { journal.add("pause"); }
    void ReleaseStackApplication() { journal.add("drop stack"); }

    void dispatch_notification_event(const notification_param& param) override { on_vendor_system_event(param); }

    // Declared ahead of trace and vendor and therefore destroyed after them; the probes hold a
    // reference or pointer to it and do not own it.
    Journal journal;
    bool with_vendor = true;
    std::function<void()> vendor_initialize;
    std::function<void()> vendor_uninitialize;
    std::shared_ptr<TraceProbe> trace;
    std::shared_ptr<VendorProbe> vendor;
};

// Records the application's state announcements; may throw on one value.
class StateObserver : public tfwk_component<StateObserver, IFwkComponent> {
public:
    void initialize(const application_ref&) override {}
    void uninitialize(const application_ref&) override {}
    int32_t get_state() override { return fwk_state_active; }
    void dispatch_notification_event(const notification_param& param) override {
        ASSERT_EQ(param.id(), fwk_notification_application_state);
        // The reference cast throws std::bad_cast if an application state notification carries no
        // integer.
        const int32_t value = dynamic_cast<const notification_param_int&>(param).value();
        {
            std::lock_guard lock(m_lock);
            m_values.push_back(value);
        }
        // Checked after the value is stored and the lock released, so the refused value still
        // appears in take().
        if (value == throw_on)
            throw std::runtime_error("observer refuses");
    }
    std::vector<int32_t> take() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_values, {});
    }
    // The default of -1 matches none of the values the tests expect, so the observer refuses
    // nothing unless a test asks for it.
    int32_t throw_on = -1;

private:
    std::mutex m_lock;
    std::vector<int32_t> m_values;
};

class ApplicationTest : public ::testing::Test {
protected:
    ApplicationTest() : observer(create_shared_object<StateObserver>()) {
        // Subscribed before any initialize(), so the very first announcement is captured as well.
        observer->subscribe(std::shared_ptr<INotifier>(app.SharedFromThis()));
    }
    // Runs while app and observer are both still alive, and clears the process-wide services for
    // the next test. Tests that have already uninitialised are fine, since a repeated call is
    // accepted.
    ~ApplicationTest() override { app.uninitialize(); }

    // Brings the application to the inactive state and discards what that recorded, so a test sees
    // only the effects of its own calls.
    void start() {
        app.initialize();
        app.journal.take();
        observer->take();
    }

    TestModule app;
    std::shared_ptr<StateObserver> observer;
};

using Entries = std::vector<std::string>;
using Values = std::vector<int32_t>;

TEST_F(ApplicationTest, CreatesActivatesAndReleasesTheComponentsInOrder) {
    app.initialize();
    EXPECT_EQ(app.journal.take(), (Entries{"create config", "init config", "create trace", "init trace",
                                           "create resource", "init resource", "create vendor", "init vendor"}));
    // A single 16 is announced for the whole start, matching the inactive state checked next.
    EXPECT_EQ(observer->take(), (Values{16}));
    EXPECT_EQ(app.get_state(), fwk_state_inactive);
    EXPECT_EQ(trace_service(), app.trace);
    EXPECT_EQ(application().get(), static_cast<IApplication*>(&app));
    EXPECT_EQ(GetConfigMgt(), app.GetConfigMgt());
    std::wstring name;
    app.GetApplicationName(name);
    EXPECT_EQ(name, L"/opt/pexol/bin/testapp");

    app.activate();
    EXPECT_EQ(observer->take(), (Values{32, 64}));
    EXPECT_EQ(app.journal.take(), (Entries{"continue"}));
    EXPECT_EQ(app.get_state(), fwk_state_active);

    app.uninitialize();
    // Leaving the active state announces 512, then 128 and 16. The final uninitialised state is
    // visible through get_state() but is not announced.
    EXPECT_EQ(observer->take(), (Values{512, 128, 16}));
    // Not an exact mirror of creation: config was created before trace, yet trace is released
    // last, after config.
    EXPECT_EQ(app.journal.take(),
              (Entries{"pause", "drop stack", "uninit vendor", "uninit resource", "uninit config", "uninit trace"}));
    EXPECT_EQ(app.get_state(), fwk_state_uninitialized);
    EXPECT_EQ(trace_service(), nullptr);
    EXPECT_EQ(app.GetConfigMgt(), nullptr);
    EXPECT_EQ(app.GetVendorSystem(), nullptr);
    // The two lookups differ on purpose in what they do when nothing is there: the application's
    // own getter returns null, the process-wide one throws.
    EXPECT_THROW(GetConfigMgt(), std::runtime_error);

    // Once more from the start: the application can be brought up again.
    app.initialize();
    EXPECT_EQ(app.get_state(), fwk_state_inactive);
}

TEST_F(ApplicationTest, RequestsOutsideTheirStatesAreRefusedOrIgnored) {
    try {
        app.activate();
        // Reached only if activate() did not throw. The try block is used in place of EXPECT_THROW
        // so that the message can be compared too.
        FAIL() << "activate before initialize";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid application state");
    }
    // Unlike activate(), deactivate() before initialize is silently ignored.
    app.deactivate();
    EXPECT_EQ(observer->take(), Values{});

    start();
    app.initialize();  // a second time: nothing is created
    app.deactivate();  // inactive: nothing announced
    EXPECT_EQ(app.journal.take(), Entries{});
    EXPECT_EQ(observer->take(), Values{});

    app.activate();
    observer->take();
    app.activate();  // active already
    EXPECT_EQ(observer->take(), Values{});
    EXPECT_EQ(app.get_state(), fwk_state_active);

    app.uninitialize();
    observer->take();
    app.uninitialize();  // uninitialised: 512 only, still state 0
    EXPECT_EQ(observer->take(), (Values{512}));
    EXPECT_EQ(app.get_state(), fwk_state_uninitialized);
}

TEST_F(ApplicationTest, VendorSystemFailureReleasesTheOthersAndLeavesStateZero) {
    // Must be set before initialize(), because the factory copies the hook into the probe.
    app.vendor_initialize = [] { throw std::runtime_error("vendor system refuses"); };
    EXPECT_THROW(app.initialize(), std::runtime_error);
    // The vendor system is uninitialised although its own initialize threw, so a component must
    // cope with being released half started. There is no "pause", as the application was never
    // active.
    EXPECT_EQ(app.journal.take(),
              (Entries{"create config", "init config", "create trace", "init trace", "create resource", "init resource",
                       "create vendor", "init vendor", "drop stack", "uninit vendor", "uninit resource",
                       "uninit config", "uninit trace"}));
    EXPECT_EQ(app.get_state(), fwk_state_uninitialized);
    EXPECT_EQ(trace_service(), nullptr);
    EXPECT_EQ(app.GetTraceSrv(), nullptr);
    EXPECT_EQ(application(), nullptr);
    // Even the 16 is missing: it is announced only once all components have started.
    EXPECT_EQ(observer->take(), Values{});
    EXPECT_EQ(app.trace->count(L"  * tApplication::initialize - Exception during initialize. Terminating.\n"), 1u);
}

TEST_F(ApplicationTest, AFactoryGivingNothingLeavesThatComponentAbsent) {
    app.with_vendor = false;
    app.initialize();
    EXPECT_EQ(app.get_state(), fwk_state_inactive);
    EXPECT_EQ(app.GetVendorSystem(), nullptr);
    EXPECT_NE(app.GetResourceMgt(), nullptr);
}

TEST_F(ApplicationTest, VendorSystemAnnouncementsActivateAndDeactivate) {
    start();
    struct Case {
        // What the vendor's get_state() returns during the notification, as opposed to the value
        // carried by the notification itself.
        int32_t vendor_state_reported;
        int32_t announced;
        int32_t app_state_after;
        Values notified;
    };
    // The rows run in order on one application and build on each other. Row 2 activates and yields
    // 32, 64; row 3 repeats the same announcement and yields nothing because the application is
    // already active; row 4 deactivates and yields 128, 16.
    const Case cases[] = {
        {fwk_state_inactive, 64, fwk_state_inactive, {}},  // vendor says 64 but reports 16: nothing
        {fwk_state_active, 64, fwk_state_active, {32, 64}},
        {fwk_state_active, 64, fwk_state_active, {}},
        {fwk_state_inactive, 16, fwk_state_inactive, {128, 16}},
    };
    for (const Case& c : cases) {
        // Announced from another thread, as the client host does from its task.
        std::thread announcer([&] {
            // Set before notify, because the application compares the announced value with the
            // reported state, as the first row shows.
            app.vendor->state = c.vendor_state_reported;
            app.vendor->notify(
                notification_param_int(fwk_notification_vendor_state, app.vendor->SharedFromThis(), c.announced));
        });
        // Joining first means the announcement has been delivered before the checks, and that the
        // captured row is still valid while the thread uses it.
        announcer.join();
        EXPECT_EQ(app.get_state(), c.app_state_after) << "announced " << c.announced;
        EXPECT_EQ(observer->take(), c.notified) << "announced " << c.announced;
    }
    // A vendor state notification without an integer value is rejected. It is dispatched directly,
    // so the exception reaches the test.
    EXPECT_THROW(app.dispatch_notification_event(notification_param(fwk_notification_vendor_state, {})), std::bad_cast);
}

TEST_F(ApplicationTest, AnObserverRefusingActivationLeavesTheApplicationInactive) {
    start();
    observer->throw_on = 64;
    EXPECT_THROW(app.activate(), std::runtime_error);
    // 32 is accepted, 64 is recorded and then refused, and the application steps back through 128
    // and 16 before the exception leaves activate().
    EXPECT_EQ(observer->take(), (Values{32, 64, 128, 16}));
    EXPECT_EQ(app.get_state(), fwk_state_inactive);
    // No "continue" here: the refusal comes before OnContinue is reached, yet the way back still
    // calls OnPause.
    EXPECT_EQ(app.journal.take(), (Entries{"pause"}));
}

// The vendor system's activation arrives on a pool thread while the main
// thread uninitialises and waits for the pool's threads: the late
// activation must give up instead of waiting for the application.
TEST_F(ApplicationTest, LateActivationDuringUninitializeGivesUp) {
    start();
    app.vendor_uninitialize = [this] {
        // The announcement reached the application before it unsubscribed;
        // its activation is still under way on the pool thread.
        std::thread pool_thread([this] { app.activate(); });
        pool_thread.join();
    };
    app.uninitialize();
    EXPECT_EQ(app.get_state(), fwk_state_uninitialized);
    // The application was inactive, so 512 is not followed by 128 and 16.
    EXPECT_EQ(observer->take(), (Values{512}));
}

TEST(ApplicationAccessors, ProcessWideAccessorsNameWhatIsMissing) {
    // Depends on earlier tests in the same process having released their resource management,
    // which the fixture's destructor takes care of.
    ASSERT_EQ(resource_mgt(), nullptr);
    try {
        GetResourceMgt();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Resource management is not available.");
    }
    try {
        GetConfigMgt();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Configuration management is not available.");
    }
    auto resource = std::make_shared<ResourceMgtDouble>(0, 2, 1);
    ASSERT_TRUE(set_resource_mgt(resource));
    EXPECT_EQ(GetResourceMgt(), resource);
}

TEST(ApplicationAccessors, ApplicationNameIsTheRunningProgram) {
    const std::wstring path = executable_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), L'/');
    // Tied to the name of the test executable; renaming the build target means changing this text.
    EXPECT_NE(path.find(L"framework_application_test"), std::wstring::npos);
}

}  // namespace
}  // namespace utils::test
