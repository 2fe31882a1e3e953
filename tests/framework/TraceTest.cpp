/*
 * Checks the trace functions and TraceScope against a recording service: which lines come out at
 * which service level, and with what prefix, tag and line feed. The fixture installs a recorder
 * before a test and afterwards takes away both the service and the component tag. Tests that need
 * another level put a new recorder into the fixture's trace member. They must then install it with
 * set_trace_service, because texts() reads the member while the trace functions write to the
 * installed service.
 */
#include "framework/Trace.h"

#include "tests/framework/FrameworkTestSupport.h"

#include <gtest/gtest.h>

namespace utils::test {
namespace {

class TraceTest : public testing::Test {
protected:
    void SetUp() override { set_trace_service(trace); }
    void TearDown() override {
        set_trace_service(nullptr);
        // The component tag is a setting that outlasts a test, so a name set by one test would
        // otherwise turn up in the lines of the next.
        set_trace_component_tag(TraceTagService);
    }
    std::vector<std::wstring> texts() {
        std::vector<std::wstring> out;
        for (const auto& line : trace->lines())
            out.push_back(line.text);
        return out;
    }
    std::shared_ptr<RecordingTraceSrv> trace = std::make_shared<RecordingTraceSrv>();
};

TEST_F(TraceTest, NothingIsWrittenWithoutATraceService) {
    set_trace_service(nullptr);
    TraceError(L"lost %d", 1);
    TraceInfo(L"lost");
    { TraceScope scope(L"f", TraceTagSdk); }
    // The recorder is still alive here, so an empty list shows that nothing reached the service
    // installed before.
    EXPECT_TRUE(trace->lines().empty());

    // A service that went away is no service.
    auto gone = std::make_shared<RecordingTraceSrv>();
    set_trace_service(gone);
    // This was the only owner, so the null answer below shows that installing a service does not
    // keep it alive. Whoever installs one must hold it for as long as lines are wanted.
    gone.reset();
    EXPECT_EQ(trace_service(), nullptr);
    TraceError(L"lost");
}

struct LineCase {
    const char* name;
    int32_t level;  // the service's level
    void (*write)();
    std::vector<std::wstring> expected;
};

TEST_F(TraceTest, FunctionsWritePrefixedLinesAtTheirLevel) {
    // A line is written when the service's level is at least the line's own: 0 for errors, 1 for
    // warnings, 2 for information, 4 for construction and destruction. These functions add the
    // line feed themselves, so a text ending in one gives two.
    const LineCase cases[] = {
        {"error at level 0", 0, [] { TraceError(L"code %d in %s", 5, L"read"); }, {L"ERROR: code 5 in read\n"}},
        {"warning needs level 1", 0, [] { TraceWarning(L"late"); }, {}},
        {"warning at level 1", 1, [] { TraceWarning(L"id %u taken", 7u); }, {L"WARNING: id 7 taken\n"}},
        {"info needs level 2", 1, [] { TraceInfo(L"started"); }, {}},
        {"info at level 2", 2, [] { TraceInfo(L"%hs started", "pool"); }, {L"INFO: pool started\n"}},
        {"own line feed gives an empty line", 2, [] { TraceInfo(L"x\n"); }, {L"INFO: x\n\n"}},
        {"lifetime needs level 4", 3, [] { TraceConstruction(L"CSession"); }, {}},
        {"construction", 4, [] { TraceConstruction(L"CSession %d", 2); }, {L"++ct++: CSession 2\n"}},
        {"destruction", 4, [] { TraceDestruction(L"CSession"); }, {L"--dt--: CSession\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace = std::make_shared<RecordingTraceSrv>(c.level);
        set_trace_service(trace);
        c.write();
        EXPECT_EQ(texts(), c.expected);
        for (const auto& line : trace->lines())
            EXPECT_EQ(line.tag, L"Korvex    ");
    }
}

TEST_F(TraceTest, ComponentTagIsTheProgramsSetting) {
    set_trace_component_tag(L"QvOpcUaBrowser");
    TraceError(L"x");
    ASSERT_EQ(trace->lines().size(), 1u);
    EXPECT_EQ(trace->lines()[0].tag, L"QvOpcUaBrowser");
}

TEST_F(TraceTest, ScopeWritesEntryExitAndStepsAtCallsLevel) {
    trace->set_level(3);
    {
        // The inner block ends the scope before texts() is read, which is how the closing "<" line
        // gets into the expected list.
        TraceScope scope(L"scheduler::shrink_pool", TraceTagSdk);
        scope.call(L"free_idle(%d)\n", 2);
        scope.ret(L"%s\n", L"done");
        // At service level 3 the step of level 2 shows and that of level 5 does not. Unlike
        // TraceInfo, steps add no line feed, so the format has to bring its own.
        scope.step(2, L"shrink pool by %d elements\n", 6);
        scope.step(5, L"verbose\n");
    }
    EXPECT_EQ(texts(), (std::vector<std::wstring>{
                           L"> scheduler::shrink_pool\n",
                           L"  * scheduler::shrink_pool - call free_idle(2)\n",
                           L"  * scheduler::shrink_pool - ret  done\n",
                           L"  * scheduler::shrink_pool - shrink pool by 6 elements\n",
                           L"< scheduler::shrink_pool\n",
                       }));
    for (const auto& line : trace->lines())
        EXPECT_EQ(line.tag, L"SdkStack    ");

    // One level lower, the entry, the exit and the call step all disappear, so each of them needs
    // level 3.
    trace = std::make_shared<RecordingTraceSrv>(2);
    set_trace_service(trace);
    {
        TraceScope scope(L"quiet", TraceTagSdk);
        scope.call(L"x");
    }
    EXPECT_TRUE(trace->lines().empty());
}

TEST_F(TraceTest, StepFunctionsWriteThroughTheScopeAtTheirLevel) {
    struct StepCase {
        const char* name;
        int32_t level;  // the service's level
        void (*write)(const TraceScope&);
        std::vector<std::wstring> expected;
    } cases[] = {
        {"call",
         3,
         [](const TraceScope& s) { TraceCallStep(s, L"OnPause %d\n", 1); },
         {L"  * tApplication::deactivate - call OnPause 1\n"}},
        {"return",
         3,
         [](const TraceScope& s) { TraceReturnStep(s, L"%s\n", L"OnPause"); },
         {L"  * tApplication::deactivate - ret  OnPause\n"}},
        {"call needs level 3", 2, [](const TraceScope& s) { TraceCallStep(s, L"x"); }, {}},
        {"return needs level 3", 2, [](const TraceScope& s) { TraceReturnStep(s, L"x"); }, {}},
        {"notifier at the given level",
         0,
         [](const TraceScope& s) { TraceNotifierStep(s, 0, L"Exception during initialize. Terminating.\n"); },
         {L"  * tApplication::deactivate - Exception during initialize. Terminating.\n"}},
        {"notifier above the service's level", 1, [](const TraceScope& s) { TraceNotifierStep(s, 2, L"x"); }, {}},
        {"verbose",
         5,
         [](const TraceScope& s) { TraceNotifierStepVerbose(s, L"Closing %s\n", L"Trace Server"); },
         {L"  * tApplication::deactivate - Closing Trace Server\n"}},
        {"verbose needs level 5", 4, [](const TraceScope& s) { TraceNotifierStepVerbose(s, L"x"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scope is made before the service, so only the step line shows.
        TraceScope scope(L"tApplication::deactivate", TraceTagService);
        // In the first round the scope's entry line can still go to the recorder from SetUp;
        // replacing the member discards it.
        trace = std::make_shared<RecordingTraceSrv>(c.level);
        set_trace_service(trace);
        c.write(scope);
        EXPECT_EQ(texts(), c.expected);
        for (const auto& line : trace->lines())
            EXPECT_EQ(line.tag, TraceTagService);
        // With the service gone, neither this scope's exit nor the next round's entry is written
        // anywhere.
        set_trace_service(nullptr);
    }
}

TEST_F(TraceTest, NamesPrintLiterallyAndLongFormatsAreCut) {
    {
        // The name becomes part of a composed format. If its "%s" were taken as a conversion, it
        // would consume the 1 meant for "%d".
        TraceScope scope(L"100%s_sure", TraceTagSdk);
        scope.step(2, L"%d\n", 1);
    }
    EXPECT_EQ(texts(), (std::vector<std::wstring>{L"> 100%s_sure\n", L"  * 100%s_sure - 1\n", L"< 100%s_sure\n"}));

    // The composed format holds at most 1023 characters; a cut that would
    // leave half a "%d" drops the '%'.
    trace = std::make_shared<RecordingTraceSrv>();
    set_trace_service(trace);
    // "INFO: " and 1016 letters make 1022 characters, so the '%' is the 1023rd and the 'd' falls
    // off. The lone '%' is dropped, and the closing line feed is lost with the rest.
    TraceInfo((std::wstring(1016, L'a') + L"%d" + std::wstring(10, L'b')).c_str(), 1);
    ASSERT_EQ(trace->lines().size(), 1u);
    EXPECT_EQ(trace->lines()[0].text, L"INFO: " + std::wstring(1016, L'a'));
}

}  // namespace
}  // namespace utils::test
