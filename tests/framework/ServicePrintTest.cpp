// The service's prints: to the trace service while it is active, and to
// the debugger output with the process's prefix.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "framework/Trace.h"
#include "framework/ServicePrint.h"
#include "platform/winapi/Debug.h"
#include "tests/framework/FrameworkTestSupport.h"

namespace {

// Stands in for a service that is installed but not active: the state it reports makes the prints
// pass it over, so its recorded lines stay empty.
class InactiveTrace : public utils::test::RecordingTraceSrv {
public:
    int32_t get_state() override { return 16; }
};

// The debugger output switched on (or off) while it lives, and captured.
class DebugOutput {
public:
    // The old setting is read in the initialiser list, before the body changes it, so that the
    // destructor can restore it.
    explicit DebugOutput(bool listen = true) : m_before(winapi::DebugOutputListens()) {
        winapi::ListenToDebugOutput(listen);
        testing::internal::CaptureStderr();
    }
    ~DebugOutput() { winapi::ListenToDebugOutput(m_before); }
    // Ends the capture as well as returning the text. The destructor does not end it, and gtest
    // allows one stderr capture at a time, so a test must call this once for each DebugOutput it
    // creates.
    std::string Take() { return testing::internal::GetCapturedStderr(); }

private:
    const bool m_before;
};

TEST(ServicePrintTest, LinesGoToTheTraceServiceAndTheDebugOutput) {
    auto service = std::make_shared<utils::test::RecordingTraceSrv>();
    utils::set_trace_service(service);
    static const wchar_t kPrefix[] = L"[Korvex] ";
    SetPrintPrefix(kPrefix);
    DebugOutput output;
    TraceErrorPrintf(L"bad %ls (%d)", L"thing", 3);
    TraceInfoPrintf(L"state=%s", L"RUNNING");
    // The debug output carries the process prefix but no line end, so the two prints run together;
    // the service gets the reverse, a line end and no prefix.
    EXPECT_EQ(output.Take(), "[Korvex] ERROR: bad thing (3)[Korvex] INFO: state=RUNNING");
    const auto lines = service->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 0);
    // The tag is padded with blanks to ten characters.
    EXPECT_EQ(lines[0].tag, L"Korvex    ");
    EXPECT_EQ(lines[0].text, L"ERROR: bad thing (3)\n");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[1].text, L"INFO: state=RUNNING\n");
    // The service and the prefix are process-wide, so both are cleared here; the next test expects
    // output without a prefix.
    utils::set_trace_service({});
    SetPrintPrefix(L"");
}

TEST(ServicePrintTest, LifetimeAndLevelPrintsCarryTheirLevelAndPrefix) {
    auto service = std::make_shared<utils::test::RecordingTraceSrv>();
    utils::set_trace_service(service);
    DebugOutput output;
    TraceConstructed(L"%ls", L"Connection::Connection");
    TraceDestructed(L"%ls", L"Connection::~Connection");
    TracePrintLevel(3, L"DETAIL: ", L"items=%d", 7);
    // A null level prefix is allowed and adds nothing to the text.
    TracePrintLevel(5, nullptr, L"bare");
    EXPECT_EQ(output.Take(), "++ct++: Connection::Connection--dt--: Connection::~ConnectionDETAIL: items=7bare");
    struct Expected {
        int32_t level;
        const wchar_t* text;
    };
    const Expected expected[] = {
        {4, L"++ct++: Connection::Connection\n"},
        {4, L"--dt--: Connection::~Connection\n"},
        {3, L"DETAIL: items=7\n"},
        {5, L"bare\n"},
    };
    const auto lines = service->lines();
    // Fatal on a mismatch, because the loop below uses the index of a line to read the expected
    // array.
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, expected[i].level) << i;
        EXPECT_EQ(lines[i].tag, L"Korvex    ") << i;
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
    }
    utils::set_trace_service({});
}

TEST(ServicePrintTest, WithoutAnActiveTraceServiceOnlyTheDebugOutputGetsTheLine) {
    auto inactive = std::make_shared<InactiveTrace>();
    utils::set_trace_service(inactive);
    DebugOutput output;
    // The first print meets an inactive service and the second meets none; both still reach the
    // debug output.
    TraceErrorPrintf(L"first");
    utils::set_trace_service({});
    TraceInfoPrintf(L"second");
    EXPECT_EQ(output.Take(), "ERROR: firstINFO: second");
    EXPECT_TRUE(inactive->lines().empty());
}

TEST(ServicePrintTest, DebugOutputIsCutAt1023Characters) {
    static const wchar_t kPrefix[] = L"[Korvex] ";
    SetPrintPrefix(kPrefix);
    const std::wstring longText(2000, L'\u00e9');
    DebugOutput output;
    TraceInfoPrintf(L"%ls", longText.c_str());
    const std::string written = output.Take();
    // 9 prefix characters, "INFO: " and 1008 two-byte characters.
    std::string expected = "[Korvex] INFO: ";
    // The prefix and "INFO: " take 9 + 6 = 15 of the 1023 characters, leaving 1008. The limit
    // counts characters before the conversion to UTF-8: the output is 15 + 2016 = 2031 bytes long.
    for (int i = 0; i < 1023 - 15; ++i)
        expected += "\xc3\xa9";
    EXPECT_EQ(written, expected);
    SetPrintPrefix(L"");
}

TEST(ServicePrintTest, NothingIsWrittenWhileNoDebuggerListens) {
    // Capturing with listening switched off shows that even an error print writes nothing.
    DebugOutput output(false);
    TraceErrorPrintf(L"quiet");
    EXPECT_EQ(output.Take(), "");
}

}  // namespace
