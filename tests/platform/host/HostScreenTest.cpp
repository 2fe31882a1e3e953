// The live table as text: whole screens for states a person meets (a bad
// tag, a long text, a byte array, a narrow terminal, a connection down with
// its reason, more tags than rows), and the words and values in its cells.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/HostChannel.h"
#include "platform/host/HostScreen.h"

namespace {

using host::ScreenConnection;
using host::ScreenMark;
using host::ScreenState;
using host::ScreenTag;
using host::ScreenView;

ScreenTag Good(const std::string& name, uint32_t type, const std::string& value, uint64_t updates = 12) {
    ScreenTag t;
    t.name = name;
    t.type = type;
    t.valued = true;
    t.value = value;
    t.quality = 0xC0;
    t.time = "2026-12-14T15:02:03.125Z";
    t.age = 0.25;
    t.updates = updates;
    return t;
}

ScreenTag WithQuality(ScreenTag t, uint16_t quality) {
    t.quality = quality;
    return t;
}

ScreenState OneConnection(std::vector<ScreenTag> tags, bool up = true, const std::string& reason = "") {
    ScreenState state;
    state.project = "Plant";
    state.connections.push_back({"PEER", up ? "established" : "not established", up, reason, 75});
    state.tags = std::move(tags);
    return state;
}

// The screen's lines, blanks at their ends dropped, one per line.
std::string Text(const std::vector<host::ScreenLine>& lines) {
    std::string text;
    for (const host::ScreenLine& line : lines) {
        std::string row = line.text;
        row.erase(row.find_last_not_of(' ') + 1);
        text += row + "\n";
    }
    return text;
}

struct ScreenCase {
    const char* what;
    ScreenState state;
    ScreenView view;
    std::string screen;  // blanks at line ends dropped
};

std::vector<ScreenCase> ScreenCases() {
    std::vector<ScreenCase> cases;
    {
        ScreenTag never;
        never.name = "PEER.Never";
        cases.push_back({"a bad and an uncertain tag stand out, a tag not read yet waits",
                         OneConnection({Good("PEER.Level", kHostDouble, "-20.955030024564053"),
                                        WithQuality(Good("PEER.Pump", kHostBool, "true"), 0x18),
                                        WithQuality(Good("PEER.Flow", kHostFloat, "0.100000001"), 0x44), never}),
                         {100, 10, 0, 0, "", "", false},
                         R"(
Project Plant: 4 tags, 1 of 1 connections established
PEER: established for 1m15s

  TAG        VALUE                              QUALITY                 SERVER TIME      AGE UPDATES
> PEER.Level -20.95503                          good                    15:02:03.125Z   0.2s      12
 !PEER.Pump  true                               bad (comm failure)      15:02:03.125Z   0.2s      12
 ?PEER.Flow  0.1                                uncertain (last usable) 15:02:03.125Z   0.2s      12
  PEER.Never (no value yet)                                                                -       0

tags 1-4 of 4  arrows/PgUp/PgDn select  w write  r read  q quit
)"});
    }
    cases.push_back(
        {"a long text is cut to its column",
         OneConnection({Good("PEER.Message", kHostText8,
                             "\"Pump 3 of the eastern basin reports a pressure beyond its limit since Monday\"")}),
         {80, 7, 0, 0, "", "", false},
         R"(
Project Plant: 1 tag, 1 of 1 connections established
PEER: established for 1m15s

  TAG          VALUE                        QUALITY SERVER TIME      AGE UPDATES
> PEER.Message "Pump 3 of the eastern ba... good    15:02:03.125Z   0.2s      12

tags 1-1 of 1  arrows/PgUp/PgDn select  w write  r read  q quit
)"});
    cases.push_back(
        {"a byte array shows its first bytes and its length",
         OneConnection({Good("PEER.Alarms", kHostRaw,
                             "[01 00 00 00 05 00 00 00 02 00 00 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff] "
                             "telegram ConnectionStateEvt(state 2)")}),
         {90, 7, 0, 0, "", "", false},
         R"(
Project Plant: 1 tag, 1 of 1 connections established
PEER: established for 1m15s

  TAG         VALUE                                   QUALITY SERVER TIME      AGE UPDATES
> PEER.Alarms [01 00 00 00 05 00 00 ...] (27 bytes)   good    15:02:03.125Z   0.2s      12

tags 1-1 of 1  arrows/PgUp/PgDn select  w write  r read  q quit
)"});
    cases.push_back({"a narrow terminal keeps name, value and quality",
                     OneConnection({Good("PEER.Temperature.Inlet", kHostDouble, "21.5"),
                                    WithQuality(Good("PEER.Valve", kHostUInt16, "4242"), 0x0C)}),
                     {48, 8, 0, 1, "", "", false},
                     R"(
Project Plant: 2 tags, 1 of 1 connections est...
PEER: established for 1m15s

  TAG          VALUE        QUALITY
  PEER.Temp... 21.5         good
>!PEER.Valve   4242         bad (device failure)

tags 1-2 of 2  arrows/PgUp/PgDn select  w wri...
)"});
    {
        ScreenState state = OneConnection({Good("PEER.Level", kHostDouble, "3.25")}, false,
                                          "the server cannot be reached, BadCommunicationError (0x80050000)");
        state.tags[0].linkDown = true;
        state.connections.push_back({"PLC2", "established", true, "", 4.5});
        state.notice = "connection PEER: not established (state 1, flags 0x0000)";
        cases.push_back(
            {"a connection down gives its reason and its tags are bad", state, {110, 8, 0, 0, "", "", false}, R"(
Project Plant: 1 tag, 1 of 2 connections established
PEER: not established for 1m15s: the server cannot be reached, BadCommunicationError (0x80050000)
... 1 more connection, 0 of them not established
connection PEER: not established (state 1, flags 0x0000)
  TAG        VALUE                                            QUALITY             SERVER TIME      AGE UPDATES
>!PEER.Level 3.25                                             bad (no connection) 15:02:03.125Z   0.2s      12

tags 1-1 of 1  arrows/PgUp/PgDn select  w write  r read  q quit
)"});
    }
    {
        std::vector<ScreenTag> tags;
        for (int i = 0; i < 30; ++i)
            tags.push_back(Good("PEER.T" + std::to_string(i), kHostInt32, std::to_string(i * 7), i));
        cases.push_back(
            {"more tags than rows scroll to the selected one", OneConnection(tags), {60, 10, 0, 20, "", "", false}, R"(
Project Plant: 30 tags, 1 of 1 connections established
PEER: established for 1m15s

  TAG      VALUE        QUALITY SERVER TIME      AGE UPDATES
  PEER.T16 112          good    15:02:03.125Z   0.2s      16
  PEER.T17 119          good    15:02:03.125Z   0.2s      17
  PEER.T18 126          good    15:02:03.125Z   0.2s      18
  PEER.T19 133          good    15:02:03.125Z   0.2s      19
> PEER.T20 140          good    15:02:03.125Z   0.2s      20
tags 17-21 of 30  arrows/PgUp/PgDn select  w write  r rea...
)"});
    }
    cases.push_back({"the prompt takes the bottom line",
                     OneConnection({Good("PEER.Setpoint", kHostInt16, "12")}),
                     {70, 6, 0, 0, "write PEER.Setpoint (Enter writes, Esc cancels): 4", "", false},
                     R"(
Project Plant: 1 tag, 1 of 1 connections established
PEER: established for 1m15s

  TAG           VALUE             QUALITY SERVER TIME      AGE UPDATES
> PEER.Setpoint 12                good    15:02:03.125Z   0.2s      12
write PEER.Setpoint (Enter writes, Esc cancels): 4
)"});
    return cases;
}

TEST(HostScreen, DrawsTheStateAsAPersonReadsIt) {
    for (ScreenCase& c : ScreenCases()) {
        const std::vector<host::ScreenLine> lines = host::DrawScreen(c.state, c.view);
        // The expected screens begin on the line after their opening quote.
        EXPECT_EQ("\n" + Text(lines), c.screen) << c.what;
        EXPECT_LE(lines.size(), c.view.height) << c.what;
        for (const host::ScreenLine& line : lines)
            EXPECT_LE(line.text.size(), c.view.width) << c.what << ": " << line.text;
    }
}

TEST(HostScreen, MarksBadAndUncertainRowsAndTheSelection) {
    ScreenState state =
        OneConnection({Good("PEER.A", kHostInt32, "1"), WithQuality(Good("PEER.B", kHostInt32, "2"), 0x18),
                       WithQuality(Good("PEER.C", kHostInt32, "3"), 0x44)},
                      false, "the server cannot be reached");
    state.tags[0].linkDown = false;
    ScreenView view{80, 10, 0, 2, "", "", false};
    const std::vector<host::ScreenLine> lines = host::DrawScreen(state, view);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[1].mark, ScreenMark::kBad) << "the connection down";
    EXPECT_EQ(lines[4].mark, ScreenMark::kPlain);
    EXPECT_EQ(lines[5].mark, ScreenMark::kBad);
    EXPECT_EQ(lines[6].mark, ScreenMark::kUncertain);
    EXPECT_FALSE(lines[4].selected);
    EXPECT_TRUE(lines[6].selected);
}

// An operator at a terminal sees why the selected tag is bad, in the words
// of its log line, without a log, in the line above the bottom one; a good
// or uncertain tag, or one without a reason, shows none.
TEST(HostScreen, TheSelectedBadTagSaysWhyAboveTheBottomLine) {
    ScreenTag unknown = WithQuality(Good("PEER.Unknown", kHostDouble, "0"), 0x00);
    unknown.reason = "BadNodeIdUnknown (0x80340000): the server has no namespace urn:x (the host's namespace 7)";
    ScreenTag quiet = WithQuality(Good("PEER.Quiet", kHostDouble, "0"), 0x00);
    ScreenTag stale = WithQuality(Good("PEER.Stale", kHostDouble, "0"), 0x44);
    stale.reason = "not shown for an uncertain value";
    const ScreenState state = OneConnection({Good("PEER.Level", kHostDouble, "1.5"), unknown, quiet, stale});
    struct Case {
        size_t selected;
        std::string line;
    };
    for (const Case& c : {Case{1, "PEER.Unknown: " + unknown.reason}, Case{0, ""}, Case{2, ""}, Case{3, ""}}) {
        ScreenView view{120, 12, 0, c.selected, "", "", false};
        const std::vector<host::ScreenLine> lines = host::DrawScreen(state, view);
        ASSERT_EQ(lines.size(), 12u) << c.selected;
        std::string shown = lines[10].text;
        shown.erase(shown.find_last_not_of(' ') + 1);
        EXPECT_EQ(shown, c.line) << c.selected;
        EXPECT_EQ(lines[10].mark, c.line.empty() ? ScreenMark::kPlain : ScreenMark::kBad) << c.selected;
        // Every row stays in view on a screen that has room for them.
        EXPECT_NE(Text(lines).find("PEER.Stale"), std::string::npos) << c.selected;
        EXPECT_NE(lines[11].text.find("tags 1-4 of 4"), std::string::npos) << lines[11].text;
    }
}

TEST(HostScreen, SelectionStaysWithinTheTagsAndInView) {
    std::vector<ScreenTag> tags;
    for (int i = 0; i < 5; ++i)
        tags.push_back(Good("PEER.T" + std::to_string(i), kHostInt32, "0"));
    const ScreenState state = OneConnection(tags);
    struct Case {
        size_t selected;
        size_t top;
        size_t height;
        size_t wantSelected;
        size_t wantTop;
    };
    // Height 8: header 4 lines, bottom line 1, three tag rows.
    for (const Case& c : {Case{99, 0, 8, 4, 2}, Case{0, 4, 8, 0, 0}, Case{3, 0, 8, 3, 1}, Case{1, 1, 20, 1, 0}}) {
        ScreenView view{80, c.height, c.top, c.selected, "", "", false};
        host::DrawScreen(state, view);
        EXPECT_EQ(view.selected, c.wantSelected) << c.selected << "/" << c.top;
        EXPECT_EQ(view.top, c.wantTop) << c.selected << "/" << c.top;
    }
    ScreenState empty = OneConnection({});
    ScreenView view{80, 8, 3, 3, "", "", false};
    EXPECT_NE(Text(host::DrawScreen(empty, view)).find("no tags"), std::string::npos);
    EXPECT_EQ(view.selected, 0u);
}

TEST(HostScreen, QualityWordsAndCellTexts) {
    const std::pair<uint16_t, const char*> qualities[] = {
        {0xC0, "good"},
        {0xC3, "good"},  // limit bits
        {0xD8, "good (local override)"},
        {0x44, "uncertain (last usable)"},
        {0x54, "uncertain (EGU exceeded)"},
        {0x00, "bad"},
        {0x08, "bad (not connected)"},
        {0x18, "bad (comm failure)"},
        {0x1C, "bad (out of service)"},
        {0x3C, "bad (0x003c)"},
        {0x4C, "uncertain (0x004c)"},
    };
    for (const auto& [quality, word] : qualities)
        EXPECT_EQ(host::QualityWord(quality), word) << quality;

    struct Value {
        uint32_t type;
        const char* value;
        size_t width;
        const char* shown;
    };
    const Value values[] = {
        {kHostDouble, "-20.955030024564053", 20, "-20.95503"},
        {kHostDouble, "1e+300", 20, "1e+300"},
        {kHostFloat, "0.100000001", 20, "0.1"},
        {kHostDouble, "(short value)", 20, "(short value)"},
        {kHostInt32, "123456789", 6, "123..."},
        {kHostText8, "\"short\"", 20, "\"short\""},
        {kHostText16, "\"Grüße aus Köln\"", 10, "\"Grüße..."},
        {kHostRaw, "[01 02 03]", 20, "[01 02 03]"},
        {kHostRaw, "[01 02 03 04 05 06 07 08 09 0a]", 25, "[01 02 03 ...] (10 bytes)"},
    };
    for (const Value& v : values)
        EXPECT_EQ(host::ScreenValue(v.type, v.value, v.width), v.shown) << v.value << " in " << v.width;

    const std::pair<double, const char*> ages[] = {{-1, "-"},      {0.04, "0.0s"},  {9.94, "9.9s"},   {42.7, "42s"},
                                                   {185, "3m05s"}, {7620, "2h07m"}, {450000, "5d05h"}};
    for (const auto& [seconds, text] : ages)
        EXPECT_EQ(host::ScreenAge(seconds), text) << seconds;
}

TEST(HostScreen, AlarmsShowTheRowToAcknowledgeFirst) {
    ScreenState state = OneConnection({Good("PEER.A", kHostInt32, "1")});
    const auto row = [](const char* instance, const char* change, bool active, bool acknowledged) {
        return host::ScreenAlarm{"PEER", instance, change, active, acknowledged, 7, "2026-12-14T20:31:05.250Z", "m"};
    };
    state.alarms = {row("ns=1;s=Done", "acknowledged", true, true), row("ns=1;s=Level", "came", true, false),
                    row("", "event", false, false)};
    EXPECT_EQ(host::AlarmToAcknowledge(state), 1u);
    ScreenView view{100, 20, 0, 0, "", "", false};
    const std::vector<host::ScreenLine> lines = host::DrawScreen(state, view);
    const std::string expected =
        "Alarms: 3 rows, 1 not acknowledged\n"
        ">!20:31:05.250Z PEER ns=1;s=Level came filter 7: m\n"
        "  20:31:05.250Z PEER (event) event filter 7: m\n"
        "  20:31:05.250Z PEER ns=1;s=Done acknowledged filter 7: m\n";
    const std::string text = Text(lines);
    ASSERT_NE(text.find("Alarms:"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find("Alarms:"), expected.size()), expected) << text;
    EXPECT_EQ(lines[3].mark, ScreenMark::kBad) << "the alarm not acknowledged";
    EXPECT_NE(Text(lines).find("  a acknowledge  q quit"), std::string::npos) << Text(lines);
    // The table still shows its tag.
    EXPECT_NE(Text(lines).find("PEER.A"), std::string::npos);

    // Nothing left to acknowledge: no row marked, no key offered.
    state.alarms[1].acknowledged = true;
    EXPECT_EQ(host::AlarmToAcknowledge(state), 3u);
    EXPECT_EQ(Text(host::DrawScreen(state, view)).find("a acknowledge"), std::string::npos);
}

}  // namespace
