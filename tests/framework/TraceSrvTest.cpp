/*
 * Drives the trace service from its settings to the bytes in its files. Each test points a service
 * at a private folder, either by calling configure directly or by initialize with doubles for the
 * application and its configuration, then writes records and reads the files back. A fixed clock
 * makes the time in each line predictable, and Head and ProcessLine rebuild the expected text on
 * the writing thread. The clock source and the trace service reference are process-wide, so the
 * fixture resets both after each test. Configuring rotates an existing file and writes a process
 * line first, which is why the line counts start at one.
 */
#include "framework/TraceSrv.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "TraceAssert.h"
#include "framework/Application.h"
#include "framework/Clock.h"
#include "framework/ConfigMgt.h"
#include "framework/FwkComponentImpl.h"
#include "framework/Trace.h"
#include "framework/TraceCfg.h"

namespace {

namespace fs = std::filesystem;
using pexol::test::ReadFileBytes;
using pexol::test::ReadTraceLines;
using utils::ITraceCfg;

// 13:04:05.678 UTC on 2026-12-13.
constexpr int64_t kFixedTicks = (1797080645LL * 1000 + 678) * utils::TicksPerMillisecond;
// The seconds value leaves 47045 after whole days, which is 13 h, 4 min and 5 s; the 678 ms
// complete the time that Head spells out.
int64_t FixedClock() { return kFixedTicks; }

// "13:04:05.678 <tid, upper hex, 5 wide> <tag> - ", built without the
// product's formatter.
std::wstring Head(const std::wstring& tag) {
    // The thread id is that of the caller, so this must run on the thread that wrote the record.
    // setw pads only the next value: id 0x1A2B comes out as one space and 1A2B.
    std::wostringstream out;
    out << L"13:04:05.678 " << std::uppercase << std::hex << std::setw(5) << std::setfill(L' ')
        << static_cast<unsigned>(::syscall(SYS_gettid)) << L' ' << tag << L" - ";
    return out.str();
}

// The configuration component as the trace service sees it: a notifier
// that hands out its current trace settings.
class ConfigDouble : public utils::tfwk_component<ConfigDouble, utils::IConfigMgt> {
public:
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return 64; }
    void load(const std::wstring&) override {}
    bool get_string(const std::wstring&, std::wstring&) override { return false; }
    bool get_bool(const std::wstring&, bool&) override { return false; }
    bool get_float(const std::wstring&, float&) override { return false; }
    bool get_int(const std::wstring&, int32_t&) override { return false; }
    bool get_string_list(const std::wstring&, std::vector<std::wstring>&) override { return false; }
    bool get_bytes(const std::wstring&, std::vector<uint8_t>&) override { return false; }
    bool get_bool_list(const std::wstring&, std::vector<bool>&) override { return false; }
    bool get_float_list(const std::wstring&, std::vector<float>&) override { return false; }
    bool get_int_list(const std::wstring&, std::vector<int32_t>&) override { return false; }
    bool get_node_count(const std::wstring&, int32_t&) override { return false; }
    void reserved_1() override {}
    bool reserved_2(const std::wstring&, std::wstring&) override { return false; }
    void reserved_3() override {}
    void reserved_4() override {}
    std::shared_ptr<ITraceCfg> get_trace_config() override {
        // Takes the same lock as set, so a reader on another thread gets either the old or the new
        // settings pointer.
        std::lock_guard lock(object_mutex());
        return m_settings;
    }
    void dispatch_notification_event(const utils::notification_param&) override {}

    void set(const ITraceCfg& settings) {
        std::lock_guard lock(object_mutex());
        // Installs a new object instead of changing the current one, so a pointer handed out
        // earlier keeps its old values. Nobody is told of the change until reread sends the
        // notification.
        m_settings = std::make_shared<ITraceCfg>(settings);
    }
    // What the configuration manager sends after re-reading its file.
    void reread(int32_t changeMask) {
        notify(utils::notification_param_int(101, SharedFromThisAs<utils::INotifier>(), changeMask));
    }

private:
    std::shared_ptr<ITraceCfg> m_settings = std::make_shared<ITraceCfg>();
};

// Supplies just what the trace service needs at start-up: the configuration component, which may
// be null to test its absence, and the program path that ProcessLine expects. The getters for
// other components return null.
class ApplicationDouble : public utils::IApplication {
public:
    explicit ApplicationDouble(std::shared_ptr<utils::IConfigMgt> config) : m_config(std::move(config)) {}
    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return 64; }
    std::shared_ptr<utils::IConfigMgt> GetConfigMgt() override { return m_config; }
    std::shared_ptr<utils::ITraceSrv> GetTraceSrv() override { return {}; }
    std::shared_ptr<utils::IVendorSystem> GetVendorSystem() override { return {}; }
    std::shared_ptr<utils::IResourceMgt> GetResourceMgt() override { return {}; }
    void activate() override {}
    void deactivate() override {}
    void GetApplicationName(std::wstring& name) override { name = L"/opt/korvex/korvex"; }

private:
    std::shared_ptr<utils::IConfigMgt> m_config;
};

class TraceSrvTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before a test creates records, since Head expects the fixed time in every
        // line.
        utils::set_clock_source(&FixedClock);
        // Process id and test name together keep test programs that run side by side out of each
        // other's folders; remove_all clears what an aborted run with the same id may have left.
        dir_ = fs::temp_directory_path() / ("trace_srv_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Drops the process-wide reference so that a later test cannot write through this test's
        // service into a folder that is about to be deleted.
        utils::set_trace_service(nullptr);
        utils::set_clock_source(nullptr);
        fs::remove_all(dir_);
    }

    // The defaults keep rotation out of tests that are not about it: 1000 records are never
    // reached there, and with one back file a repeated configure simply empties the file.
    ITraceCfg Settings(bool enable, int32_t level, int32_t maxRecords = 1000, int32_t backFiles = 1) const {
        ITraceCfg settings;
        settings.TraceFile = (dir_ / "Trace.log").wstring();
        settings.TraceEnable = enable;
        settings.TraceLevel = level;
        settings.MaxRecords = maxRecords;
        settings.TraceMaxBackFiles = backFiles;
        return settings;
    }

    fs::path dir_;
};

// Contains Head, so it has to be called on the thread that configured the service, and with the
// working directory unchanged since then.
std::wstring ProcessLine() {
    return Head(utils::TraceTagSdk) + L"Process '/opt/korvex/korvex' running in directory '" +
           fs::current_path().wstring() + L"'";
}

// The exact bytes of a trace file: FF FE, then UTF-16LE records with CR LF.
TEST_F(TraceSrvTest, FileBytesAreUtf16LeWithByteOrderMark) {
    auto service = utils::CTraceSrv::create();
    service->configure(L"/opt/korvex/korvex", Settings(true, 2));
    // In this wide format %s takes a wide string. The emoji lies beyond the BMP, so one wchar_t
    // has to become two UTF-16 units in the file.
    service->trace(2, L"Korvex    ", L"INFO: %s %d\n", L"Grüße \U0001F600", 42);

    std::u16string expected = u"\uFEFF";
    for (wchar_t c : ProcessLine())
        expected += static_cast<char16_t>(c);  // ASCII head, ASCII folder
    expected += u"\r\n";
    for (wchar_t c : Head(L"Korvex    "))
        expected += static_cast<char16_t>(c);
    // The u literal already holds the emoji as the pair D83D DE00, so no per-character cast is
    // needed here; such a cast would cut the value to 16 bits.
    expected += u"INFO: Grüße \U0001F600 42\r\n";
    std::string bytes;
    for (char16_t unit : expected) {
        // Low byte first: FEFF becomes FF FE, and D83D becomes 3D D8.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    EXPECT_EQ(ReadFileBytes(dir_ / "Trace.log"), bytes);
}

// Error lines are written whenever a trace file is set; other levels need
// TraceEnable and a high enough TraceLevel; masked lines need TraceEnable
// and a common bit with TraceMessage.
TEST_F(TraceSrvTest, LevelAndMaskFiltering) {
    constexpr uint64_t kRead = uint64_t{1} << 20, kWrite = uint64_t{1} << 22, kFault = utils::TraceMaskAlways;
    struct Case {
        bool enable;
        int32_t level;
        uint64_t message;
        bool masked;     // trace_masked(value) instead of trace(value)
        uint64_t value;  // level or mask
        bool written;
    };
    const Case cases[] = {
        {false, 5, kFault, false, 0, true},
        {false, 5, kFault, false, 1, false},
        {true, 0, kFault, false, 0, true},
        {true, 0, kFault, false, 1, false},
        {true, 2, kFault, false, 2, true},
        {true, 2, kFault, false, 3, false},
        {true, 5, kFault, false, 5, true},
        {true, 5, kFault, false, 6, false},
        {true, 0, kFault | kRead, true, kRead, true},
        {true, 0, kFault | kRead, true, kWrite | kRead, true},
        {true, 5, kFault, true, kRead, false},
        {true, 0, kFault, true, kFault, true},  // bit 63 is always configured
        {false, 5, ~uint64_t{0}, true, kRead, false},
        {true, 5, kFault | kRead, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "enable " << c.enable << " level " << c.level << " masked " << c.masked
                                          << " value " << c.value);
        ITraceCfg settings = Settings(c.enable, c.level);
        settings.TraceMessage = c.message;
        auto service = utils::CTraceSrv::create();
        // Each case reuses the same path. With one back file, configure empties what the previous
        // case wrote, so the counts below start afresh.
        service->configure(L"p", settings);
        if (c.masked) {
            // The query and the actual write must agree, because a caller may ask first to save
            // the cost of building a line.
            EXPECT_EQ(service->is_mask_enabled(c.value), c.written);
            service->trace_masked(c.value, "SdkStack    ", "dump %d\n", 7);
        } else {
            EXPECT_EQ(service->is_level_enabled(static_cast<int32_t>(c.value)), c.written);
            service->trace(static_cast<int32_t>(c.value), L"Korvex    ", L"line %d\n", 7);
        }
        const auto lines = ReadTraceLines(dir_ / "Trace.log");
        // The process line is there even with tracing disabled, so a suppressed record leaves one
        // line and a written one leaves two.
        ASSERT_EQ(lines.size(), c.written ? 2u : 1u);
        if (c.written) {
            EXPECT_EQ(lines[1], Head(c.masked ? L"SdkStack    " : L"Korvex    ") + (c.masked ? L"dump 7" : L"line 7"));
        }
        EXPECT_EQ(service->is_enabled(), c.enable);
        EXPECT_EQ(service->get_level(), c.level);
        EXPECT_EQ(service->get_masks(), c.message);
        EXPECT_EQ(service->get_state(), 64);
    }
}

// Through the process-wide reference, as every component writes.
TEST_F(TraceSrvTest, FreeTraceFunctions) {
    auto service = utils::CTraceSrv::create();
    service->configure(L"p", Settings(false, 5));
    utils::set_trace_service(service);
    utils::TraceError(L"bad %s", L"thing");
    utils::TraceInfo(L"not written");
    // Empties the file, so the error line written while tracing was disabled is gone and the file
    // starts again with a process line.
    service->configure(L"p", Settings(true, 2));
    utils::TraceInfo(L"written %d", 1);
    { utils::TraceScope scope(L"scheduler::shrink_pool", utils::TraceTagSdk); }
    // Like the scope above, this needs a level higher than the configured 2, so neither adds a
    // line.
    utils::TraceConstruction(L"not written");
    const auto lines = ReadTraceLines(dir_ / "Trace.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], Head(L"Korvex    ") + L"INFO: written 1");
    // The first configure's file went away with the second's rotation
    // (one back file or none: the file is emptied).
    EXPECT_FALSE(fs::exists(dir_ / "Trace_1.txt"));
}

// MaxRecords 2 and three back files: every file holds three records, the
// newest back file is _1, and nothing beyond _3 is kept. A trace file left
// from an earlier run is shifted by configure like any other.
TEST_F(TraceSrvTest, RotationIntoNumberedBackFiles) {
    {
        std::ofstream old(dir_ / "Trace.log", std::ios::binary);
        // The length is given because the text contains zero bytes: 2 for the mark and 3 times 2
        // for the letters.
        old.write("\xFF\xFEo\0l\0d\0", 8);
    }
    auto service = utils::CTraceSrv::create();
    // The left-over file moves to _1 here, to _2 at rec 3, to _3 at rec 6, and is dropped at rec
    // 9, which is why it is missing from the final set.
    service->configure(L"/opt/korvex/korvex", Settings(true, 2, 2, 3));
    EXPECT_EQ(ReadTraceLines(dir_ / "Trace_1.txt"), std::vector<std::wstring>{L"old"});
    for (int i = 1; i <= 11; ++i)
        service->trace(2, L"Korvex    ", L"rec %d\n", i);

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Trace.log", "Trace_1.txt", "Trace_2.txt", "Trace_3.txt"}));

    const std::wstring head = Head(L"Korvex    ");
    // The process line counts as a record, so 1 + 11 records fill four files of three. A full file
    // is rotated only when the next record arrives; otherwise Trace.log would not exist after rec
    // 11.
    const std::pair<const char*, std::vector<std::wstring>> files[] = {
        {"Trace.log", {head + L"rec 9", head + L"rec 10", head + L"rec 11"}},
        {"Trace_1.txt", {head + L"rec 6", head + L"rec 7", head + L"rec 8"}},
        {"Trace_2.txt", {head + L"rec 3", head + L"rec 4", head + L"rec 5"}},
        {"Trace_3.txt", {ProcessLine(), head + L"rec 1", head + L"rec 2"}},
    };
    for (const auto& [name, lines] : files)
        EXPECT_EQ(ReadTraceLines(dir_ / name), lines) << name;

    // The twelfth record rotates again: the oldest file (with the process
    // line) is gone.
    service->trace(2, L"Korvex    ", L"rec %d\n", 12);
    EXPECT_EQ(ReadTraceLines(dir_ / "Trace_3.txt").front(), head + L"rec 3");
    EXPECT_EQ(ReadTraceLines(dir_ / "Trace.log"), std::vector<std::wstring>{head + L"rec 12"});
    EXPECT_FALSE(fs::exists(dir_ / "Trace_4.txt"));
}

TEST_F(TraceSrvTest, RotationWithoutBackFilesEmptiesTheFile) {
    for (int32_t backFiles : {0, 1}) {
        auto service = utils::CTraceSrv::create();
        // A limit of 1 lets two records into a file: the process line and rec 1 fill the first,
        // and rec 2 empties it.
        service->configure(L"/opt/korvex/korvex", Settings(true, 2, 1, backFiles));
        for (int i = 1; i <= 3; ++i)
            service->trace(2, L"Korvex    ", L"rec %d\n", i);
        // Two records a file: "rec 2" started the current one.
        EXPECT_EQ(ReadTraceLines(dir_ / "Trace.log"),
                  (std::vector<std::wstring>{Head(L"Korvex    ") + L"rec 2", Head(L"Korvex    ") + L"rec 3"}));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    }
}

// A line longer than 4095 characters is cut, its line feed with it.
TEST_F(TraceSrvTest, LongLinesAreCut) {
    auto service = utils::CTraceSrv::create();
    service->configure(L"p", Settings(true, 2));
    service->trace(2, L"Korvex    ", L"%s\n", std::wstring(5000, L'x').c_str());
    std::vector<std::wstring> lines = ReadTraceLines(dir_ / "Trace.log");
    ASSERT_EQ(lines.size(), 2u);
    const std::wstring wideHead = Head(L"Korvex    ");
    // The limit includes the head. With a thread id of up to five digits the head has 32
    // characters, leaving 4063 of the 5000 x's.
    EXPECT_EQ(lines[1], wideHead + std::wstring(4095 - wideHead.size(), L'x'));

    // A long UTF-8 line is cut between characters, never inside one.
    service->configure(L"p", Settings(true, 2));
    // Each accent takes two bytes, so the 6000 bytes exceed the limit, which for narrow lines
    // counts bytes rather than characters.
    std::string accents;
    for (int i = 0; i < 3000; ++i)
        accents += "\xC3\xA9";
    service->trace_masked(utils::TraceMaskAlways, "SdkStack    ", "%s\n", accents.c_str());
    lines = ReadTraceLines(dir_ / "Trace.log");
    ASSERT_EQ(lines.size(), 2u);
    const std::wstring narrowHead = Head(L"SdkStack    ");
    ASSERT_EQ(lines[1].substr(0, narrowHead.size()), narrowHead);
    EXPECT_EQ(lines[1].find_first_not_of(L'\u00e9', narrowHead.size()), std::wstring::npos);
    // With a 34-byte head 4061 bytes remain, enough for 2030 accents; the odd last byte is dropped
    // rather than filled with half a character.
    EXPECT_EQ(lines[1].size() - narrowHead.size(), (4095 - narrowHead.size()) / 2);
}

TEST_F(TraceSrvTest, TraceMaskedRejectsInvalidUtf8) {
    auto service = utils::CTraceSrv::create();
    service->configure(L"p", Settings(true, 2));
    try {
        // The byte FF cannot occur in UTF-8. The conversion throws before anything reaches the
        // file, as the count of two lines below confirms, and the service goes on working.
        service->trace_masked(utils::TraceMaskAlways, "SdkStack    ", "value %s\n", "ab\xFF");
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "bad conversion");
    }
    service->trace_masked(utils::TraceMaskAlways, "SdkStack    ", "value %s\n", "Grüße");
    const auto lines = ReadTraceLines(dir_ / "Trace.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], Head(L"SdkStack    ") + L"value Grüße");
}

// Notification 101 with bit 0 takes the new settings for the next line:
// no rotation, no process line, the record count goes on.
TEST_F(TraceSrvTest, ConfigurationRereadTakesNewSettings) {
    auto config = utils::create_shared_object<ConfigDouble>();
    config->set(Settings(true, 2, 3, 2));
    auto application = std::make_shared<ApplicationDouble>(config);
    auto service = utils::CTraceSrv::create();
    // Reads the settings through the application and starts listening to the configuration double,
    // so the reread calls below reach the service.
    service->initialize(application);
    utils::set_trace_service(service);
    EXPECT_EQ(ReadTraceLines(dir_ / "Trace.log"), std::vector<std::wstring>{ProcessLine()});

    auto scope = [] { utils::TraceScope s(L"f", utils::TraceTagSdk); };
    scope();  // level 2: nothing
    ITraceCfg calls = Settings(true, 3, 3, 2);
    config->set(calls);
    // The stored settings already say level 3, but the service must keep level 2 until a
    // notification has bit 0 set.
    config->reread(0x2);  // bit 0 clear: nothing changes
    scope();
    EXPECT_EQ(service->get_level(), 2);
    config->reread(0x1);
    EXPECT_EQ(service->get_level(), 3);
    scope();
    const std::wstring head = Head(utils::TraceTagSdk);
    EXPECT_EQ(ReadTraceLines(dir_ / "Trace.log"),
              (std::vector<std::wstring>{ProcessLine(), head + L"> f", head + L"< f"}));

    // A new file name receives the next records directly; the fourth record
    // since the last rotation still starts a new file.
    calls.TraceFile = (dir_ / "Other.log").wstring();
    config->set(calls);
    config->reread(0x1);
    utils::TraceInfo(L"four");
    utils::TraceInfo(L"five");
    EXPECT_EQ(ReadTraceLines(dir_ / "Other.log"), std::vector<std::wstring>{Head(L"Korvex    ") + L"INFO: five"});
    EXPECT_EQ(ReadTraceLines(dir_ / "Other_1.txt"), std::vector<std::wstring>{Head(L"Korvex    ") + L"INFO: four"});

    // Another notification id is ignored whatever its class; 101 must carry
    // an integer.
    const std::shared_ptr<utils::INotifier> sender = config;
    EXPECT_NO_THROW(config->notify(utils::notification_param(1, sender)));
    // The base notification class carries no integer, so the service's cast fails, and the
    // exception travels through notify back to the sender.
    EXPECT_THROW(config->notify(utils::notification_param(101, sender)), std::bad_cast);

    // After this the service no longer listens, so the level 5 set and announced below leaves it
    // at 3.
    service->uninitialize(application);
    config->set(Settings(true, 5));
    config->reread(0x1);
    EXPECT_EQ(service->get_level(), 3);
}

TEST_F(TraceSrvTest, MissingConfigurationOrFileIsRefused) {
    auto service = utils::CTraceSrv::create();
    try {
        service->initialize(std::make_shared<ApplicationDouble>(nullptr));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Missing ConfigMgt");
    }
    ITraceCfg noFile = Settings(true, 2);
    noFile.TraceFile.clear();
    try {
        service->configure(L"p", noFile);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Missing Trace Settings");
    }
    // Nothing is written without a file, and nothing fails either.
    EXPECT_NO_THROW(service->trace(0, L"Korvex    ", L"lost\n"));
    EXPECT_TRUE(fs::is_empty(dir_));
    EXPECT_EQ(service->get_state(), 64);
}

// Writers on several threads: whole records, in lock order, rotated as one
// sequence.
TEST_F(TraceSrvTest, ConcurrentWritersKeepRecordsWhole) {
    auto service = utils::CTraceSrv::create();
    // Sixty records and the process line, at five a file, need 13 files. The allowance of 100 back
    // files means none is dropped, so the total can be checked exactly.
    service->configure(L"p", Settings(true, 2, 4, 100));
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 20; ++n)
                service->trace(2, L"Korvex    ", L"INFO: t%d n%d\n", t, n);
        });
    for (auto& thread : threads)
        thread.join();

    // The writers' thread ids are not known here, so a pattern stands in for Head. A record torn
    // or mixed with another would not match it as a whole.
    const std::wregex record(LR"(\d\d:\d\d:\d\d\.\d{3} [ 0-9A-F]{5} Korvex     - INFO: t\d n\d+)");
    size_t total = 0;
    for (const auto& file : pexol::test::TraceFileSet(dir_ / "Trace.log")) {
        const auto lines = ReadTraceLines(file);
        EXPECT_LE(lines.size(), 5u) << file;
        for (const auto& line : lines)
            if (line.find(L"Process '") == std::wstring::npos) {
                EXPECT_TRUE(std::regex_match(line, record)) << file;
                ++total;
            }
    }
    EXPECT_EQ(total, 60u);
}

TEST_F(TraceSrvTest, SecretCheckFindsSecretsInEveryFileOfTheSet) {
    auto service = utils::CTraceSrv::create();
    // A limit of 0 gives every record its own file: in the end "token" is in Trace.log, "user" in
    // _1 and the process line in _2.
    service->configure(L"p", Settings(true, 2, 0, 3));
    service->trace(2, L"Korvex    ", L"user %s\n", L"operator");
    service->trace(2, L"Korvex    ", L"token %s\n", L"s3cr\u00e9t");  // rotates the first record away
    pexol::test::ExpectTraceFileLacks(dir_ / "Trace.log", L"hunter2");
    // The check itself is expected to fail here, with "secret" in its message; the first search
    // hits the current file and the second a back file.
    EXPECT_NONFATAL_FAILURE(pexol::test::ExpectTraceFileLacks(dir_ / "Trace.log", L"s3cr\u00e9t"), "secret");
    EXPECT_NONFATAL_FAILURE(pexol::test::ExpectTraceFileLacks(dir_ / "Trace.log", L"operator"), "secret");
}

}  // namespace
