/*
 * Checks a resource manager against configuration files written for each case. The fixture writes
 * a file, loads it through a configuration manager, attaches both managers to an application
 * double and leaves the start to the test. The tests then compare the pool's figures and the
 * errors of refused calls with what the file asked for. Locale selection and the process-wide
 * instance are checked through the same fixture.
 */
#include "uasdk/stack/UaResourceMgt.h"

#include "tests/framework/FrameworkTestSupport.h"
#include "tests/uasdk/stack/ConfigTestSupport.h"
#include "uasdk/stack/ClientConfiguration.h"
#include "uasdk/stack/tUaConfigMgt.h"

#include <gtest/gtest.h>

#include <system_error>

namespace Opc::Ua::Sdk::test {
namespace {

using Client::CUaClientConfigMgt;
using Client::IUaClientConfigMgt;

// A resource management initialised for an application whose
// configuration file has the given client section contents.
class ResourceMgtTest : public ::testing::Test {
protected:
    // The order matters: the configuration is loaded before the resource manager is created, and
    // the application refers to both before a test calls initialize(app). The manager ends up with
    // two owners, `resources` and `app->resources`. A test that loops over cases resets the first,
    // and replacing `app` here gives up the other.
    void configure(const std::string& file) {
        folder.write_config(file);
        config = CreateConfigMgt<CUaClientConfigMgt>();
        app = ApplicationFor(folder.program());
        app->config = config;
        config->initialize(app);
        std::shared_ptr<utils::IResourceMgt> created;
        CreateResourceMgt(created);
        resources = std::dynamic_pointer_cast<CUaResourceMgt>(created);
        app->resources = created;
    }
    // An empty string still produces a ClientConfiguration element, just one without pool settings
    // in it.
    void configure_pool(const std::string& settings) {
        configure(Replace(kMandatoryOnlyFile, "<Trace>",
                          "<ClientConfiguration>" + settings + "</ClientConfiguration><Trace>"));
    }

    ProgramFolder folder;
    std::shared_ptr<IUaClientConfigMgt> config;
    std::shared_ptr<ApplicationDouble> app;
    std::shared_ptr<CUaResourceMgt> resources;
};

TEST_F(ResourceMgtTest, ThreadPoolIsSizedFromTheSettings) {
    struct Case {
        const char* settings;
        uint32_t min, max, ratio;
        int32_t record_min, record_max;
    };
    // A minimum above the maximum is lowered to it (30 and 20 give 20 and 20), a negative minimum
    // becomes 0, and a maximum of 5000 is cut to 1000. The ratio is 1 where the two sizes differ
    // and 0 where they are equal.
    const Case cases[] = {
        {"<ThreadPoolSettings><MinSize>5</MinSize><MaxSize>20</MaxSize></ThreadPoolSettings>", 5, 20, 1, 5, 20},
        {"<ThreadPoolSettings><MinSize>30</MinSize><MaxSize>20</MaxSize></ThreadPoolSettings>", 20, 20, 0, 20, 20},
        {"<ThreadPoolSettings><MaxSize>5000</MaxSize></ThreadPoolSettings>", 0, 1000, 1, 0, 1000},
        {"<ThreadPoolSettings><MinSize>-4</MinSize><MaxSize>2</MaxSize></ThreadPoolSettings>", 0, 2, 1, 0, 2},
        // No settings at all: the defaults, written back into the record.
        {"", 4, 100, 1, 4, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        configure_pool(c.settings);
        resources->initialize(app);
        const utils::pool_statistics stats = resources->get_pool_statistics();
        EXPECT_EQ(stats.min, c.min);
        EXPECT_EQ(stats.max, c.max);
        EXPECT_EQ(stats.ratio, c.ratio);
        EXPECT_GE(stats.workers, std::max(c.min, 1u));  // the scheduler's loop holds one
        EXPECT_EQ(stats.busy, 1u);
        // Read after initialize(), because the corrected sizes are written back: the file's 30
        // must show up here as 20.
        const auto record = config->get_ApplicationConfiguration();
        EXPECT_EQ(record->ThreadPoolMinSize, c.record_min);
        EXPECT_EQ(record->ThreadPoolMaxSize, c.record_max);
        resources->uninitialize(app);
        EXPECT_EQ(resources->get_pool_statistics().workers, 0u);
        resources.reset();
    }
}

TEST_F(ResourceMgtTest, AMaximumBelowTwoIsRefusedByName) {
    struct Case {
        const char* settings;
        const char* message;
    };
    // The last case gives only a minimum. The missing maximum then counts as 0 and is refused,
    // whereas leaving out both sizes yields the defaults 4 and 100.
    const Case cases[] = {
        {"<ThreadPoolSettings><MinSize>0</MinSize><MaxSize>1</MaxSize></ThreadPoolSettings>", "MaxSize 1 is below 2"},
        {"<ThreadPoolSettings><MinSize>0</MinSize><MaxSize>0</MaxSize></ThreadPoolSettings>", "MaxSize 0 is below 2"},
        {"<ThreadPoolSettings><MinSize>3</MinSize></ThreadPoolSettings>", "MaxSize 0 is below 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        configure_pool(c.settings);
        try {
            resources->initialize(app);
            // FAIL() returns from the whole test, so an accepted size also ends the remaining
            // cases.
            FAIL() << "accepted";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), 11);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // A refused initialize() leaves no pool that would take a task.
        EXPECT_THROW(resources->execute_task(utils::test::make_task([] {})), std::system_error);
        resources.reset();
    }
}

TEST_F(ResourceMgtTest, TasksRunOnlyWhileInitialisedAndWithinTheMaximum) {
    configure_pool("<ThreadPoolSettings><MinSize>0</MinSize><MaxSize>4</MaxSize></ThreadPoolSettings>");
    // Turns the outcome of one empty task into a number: 0 when it was accepted, otherwise the
    // code of the exception. Below, 129 comes back outside the initialised span and 11 when no
    // worker is free.
    auto execute_error = [&] {
        try {
            resources->execute_task(utils::test::make_task([] {}));
        } catch (const std::system_error& e) {
            return e.code().value();
        }
        return 0;
    };
    EXPECT_EQ(execute_error(), 129);
    // Unlike execute_task(), schedule_task() does not throw before initialisation; it drops the
    // task silently.
    resources->schedule_task(utils::test::make_task([] { FAIL() << "dropped task ran"; }));

    resources->initialize(app);
    EXPECT_EQ(resources->get_pool_statistics().workers, 1u);  // the scheduler's
    utils::test::Gate release;
    std::atomic<int> running{0};
    // With a maximum of 4 and one worker held by the scheduler, three blocked tasks fill the pool
    // exactly.
    for (int i = 0; i < 3; ++i)
        resources->execute_task(utils::test::make_task([&] {
            ++running;
            release.wait();
        }));
    // The wait is needed before the counts are compared, since the tasks start on other threads.
    EXPECT_TRUE(Eventually([&] { return running == 3; }));
    EXPECT_EQ(resources->get_pool_statistics().workers, 4u);
    EXPECT_EQ(execute_error(), 11);  // all four busy
    std::atomic<bool> scheduled{false};
    // Opened before the next task is scheduled, so that the three blocked workers can finish and
    // become free again.
    release.open();
    resources->schedule_task(utils::test::make_task([&] { scheduled = true; }));
    EXPECT_TRUE(Eventually([&] { return scheduled.load(); }));

    resources->uninitialize(app);
    EXPECT_EQ(execute_error(), 129);
    // The state remains active after uninitialize(), so it cannot be used to tell whether tasks
    // are accepted.
    EXPECT_EQ(resources->get_state(), utils::fwk_state_active);
}

TEST_F(ResourceMgtTest, LocaleSelection) {
    configure(kCompleteFile);  // available: de-DE, en-US
    resources->initialize(app);
    struct Case {
        std::vector<std::wstring> requested;
        std::wstring selected;
    };
    // The caller's order wins over the file's: en-US is requested before de-DE and is chosen
    // although the file lists de-DE first. An empty request takes the first available locale, case
    // is ignored but the file's spelling is returned, and a request without a match gives en-US.
    const Case cases[] = {
        {{L"fr-FR", L"en-US", L"de-DE"}, L"en-US"},
        {{}, L"de-DE"},
        {{L"EN-us"}, L"en-US"},
        {{L"fr-FR"}, L"en-US"},
    };
    for (const Case& c : cases) {
        std::wstring locale;
        resources->SelectLocale(c.requested, locale);
        EXPECT_EQ(locale, c.selected);
    }
    std::wstring text;
    // When no text is found, the default passed in is still copied to the output.
    EXPECT_FALSE(resources->find_Text(7, L"de-DE", 0, L"abc", text));
    EXPECT_EQ(text, L"abc");
    EXPECT_EQ(&resources->get_EmptyText(L"x"), &resources->get_EmptyText(L"y"));
    EXPECT_EQ(resources->get_TextId(L"de-DE", L"abc"), -1);
    resources->uninitialize(app);
}

TEST_F(ResourceMgtTest, LocaleDefaultsWithoutAvailableLocales) {
    configure(kMandatoryOnlyFile);
    std::wstring locale;
    // SelectLocale() is called without initialize() here; it needs only the loaded configuration.
    resources->SelectLocale({L"de-DE"}, locale);
    EXPECT_EQ(locale, L"en-US");
}

TEST_F(ResourceMgtTest, TheFirstLivingInstanceStaysProcessWide) {
    configure(kMandatoryOnlyFile);
    std::shared_ptr<utils::IResourceMgt> second;
    CreateResourceMgt(second);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(utils::resource_mgt(), resources);
    // Both owners have to let go before the instance dies. The process-wide pointer then becomes
    // null although `second` still lives, so it neither keeps an instance alive nor moves on to
    // the next one.
    resources.reset();
    app->resources.reset();
    EXPECT_EQ(utils::resource_mgt(), nullptr);
}

}  // namespace
}  // namespace Opc::Ua::Sdk::test
