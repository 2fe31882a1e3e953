/*
 * Turns a snapshot of tags, connections and alarms into marked lines of text that fit a screen of
 * given width and height. Helpers first work out how many lines the parts above the table take;
 * DrawScreen gives the tag rows what is left, scrolls the view to the selected tag and then adds
 * the lines from top to bottom. A line added to the drawing must therefore be counted in those
 * helpers too. Nothing is kept between calls except the caller's view, which drawing and moving
 * the alarm selection change. Widths count characters rather than bytes, so that UTF-8 texts line
 * up.
 */
#include "platform/host/HostScreen.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/host/HostChannel.h"

namespace host {

namespace {

constexpr size_t kTimeWidth = 13;  // "15:02:03.123Z"
// Holds the two-unit ages up to "99d23h"; a longer one such as "100d01h" is cut to "100...".
constexpr size_t kAgeWidth = 6;
// As wide as its heading "UPDATES"; a count of eight digits or more is cut, 12345678 to "1234...".
constexpr size_t kUpdatesWidth = 7;
constexpr size_t kMinValueWidth = 12;

// Characters (code points) of UTF-8 text: a screen column each, near enough
// for the texts a server sends.
size_t Columns(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts each
    // character once.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `columns` characters of text, never a character cut in two.
std::string Head(const std::string& text, size_t columns) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cut falls on the first byte of the character after the last one wanted, so
        // continuation bytes stay with their character: two columns of "aäb" are the three bytes
        // of "aä".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == columns)
            return text.substr(0, i);
    }
    return text;
}

// Text cut to width, the cut shown by "...".
std::string Fit(const std::string& text, size_t width) {
    if (Columns(text) <= width)
        return text;
    // Below four columns the dots would leave no room for text, so the text is cut without them.
    if (width < 4)
        return Head(text, width);
    std::string head = Head(text, width - 3);
    // Blanks before the dots are dropped, so the result may be shorter than width. A head of
    // blanks alone becomes empty, as npos + 1 is 0.
    head.erase(head.find_last_not_of(' ') + 1);
    return head + "...";
}

std::string Pad(const std::string& text, size_t width) {
    std::string fitted = Fit(text, width);
    // Fit never returns more than width columns, so this subtraction can't wrap. The padding is
    // counted in columns, since a byte count would pad text with multi-byte characters too little.
    fitted.append(width - Columns(fitted), ' ');
    return fitted;
}

std::string PadLeft(const std::string& text, size_t width) {
    std::string fitted = Fit(text, width);
    return std::string(width - Columns(fitted), ' ') + fitted;
}

// The byte array "[01 02 …] rest" as its first bytes and its length.
std::string ByteArray(const std::string& value, size_t width) {
    const size_t close = value.find(']');
    if (value.empty() || value[0] != '[' || close == std::string::npos)
        return Fit(value, width);
    const std::string bytes = value.substr(1, close - 1);
    const std::string rest = value.substr(close + 1);
    // Each byte takes two digits and a blank, except that the last has no blank: "01 02 03" is 8
    // characters, and (8 + 1) / 3 gives 3.
    const size_t count = bytes.empty() ? 0 : (bytes.size() + 1) / 3;
    const std::string suffix = " ...] (" + std::to_string(count) + " bytes)";
    // The 3 is "[" and one byte. Past this test the width holds at least that much besides the
    // suffix, so the subtraction for room can't wrap.
    if (Columns(value) <= width || width < suffix.size() + 3)
        return Fit(value, width);
    // What follows the bytes (a telegram's functions) only where two bytes
    // and the length leave room for it.
    const bool withRest = 6 + suffix.size() + Columns(rest) <= width;
    // Whole bytes only: "xx" and the blank before the next.
    const size_t room = width - suffix.size() - 1 - (withRest ? Columns(rest) : 0);
    // The + 1 stands for the blank the last byte lacks. With 300 bytes, width 40 and no rest, the
    // suffix takes 17 and room is 22, so 7 bytes are shown in 20 characters, 38 in all with the
    // bracket.
    const size_t shown = std::max<size_t>(1, (room + 1) / 3);
    return Fit("[" + bytes.substr(0, shown * 3 - 1) + suffix + (withRest ? rest : ""), width);
}

// A lost connection outranks the quality last received, and shows even before a first value.
// Without either the cell stays empty.
std::string RowQuality(const ScreenTag& t) {
    return t.linkDown ? "bad (no connection)" : t.valued ? QualityWord(t.quality) : "";
}

// Widths in characters of one drawing's table, and which optional columns it has. The heading and
// the rows must use the same object to line up.
struct TableColumns {
    size_t name = 0;
    size_t value = 0;
    size_t quality = 0;
    bool time = true;
    bool age = true;
    bool updates = true;
};

// The columns for the width: the name as long as the longest (within a
// quarter of the screen), the value gets the rest; the server time, then the
// update count, then the age give way first on a narrow screen.
TableColumns Layout(const ScreenState& state, size_t width) {
    TableColumns c;
    size_t longest = 3;
    c.quality = 7;  // "QUALITY"
    // Measured over all tags, not just those in view, so that scrolling doesn't shift the columns.
    for (const ScreenTag& t : state.tags) {
        longest = std::max(longest, Columns(t.name));
        c.quality = std::max(c.quality, Columns(RowQuality(t)));
    }
    c.name = std::min(longest, std::max<size_t>(12, width / 4));
    // Everything but the value: two marker characters, the name, the quality and the blanks
    // between. It reads c anew at each call, so a column dropped below counts at once.
    auto fixed = [&] {
        return 2 + c.name + 1 + 1 + c.quality + (c.time ? kTimeWidth + 1 : 0) + (c.age ? kAgeWidth + 1 : 0) +
               (c.updates ? kUpdatesWidth + 1 : 0);
    };
    // At width 80 with a name column of 20 and "bad (no connection)" as the longest quality, fixed
    // is 72 and 72 + 12 exceeds 80. Dropping the time leaves 58, so the other two stay and the
    // value gets 22.
    for (bool* optional : {&c.time, &c.updates, &c.age})
        if (fixed() + kMinValueWidth > width)
            *optional = false;
    if (fixed() + kMinValueWidth > width) {
        // Still too narrow: name and quality shrink as far as they may.
        c.name = std::min<size_t>(c.name, 8);
        c.quality = std::min<size_t>(c.quality, 12);
    }
    // At least one column, as the difference would wrap on a screen narrower than the fixed part.
    // The row is then too long, and DrawScreen cuts it.
    c.value = width > fixed() ? width - fixed() : 1;
    return c;
}

std::string Row(const TableColumns& c, const std::string& name, const std::string& value, const std::string& quality,
                const std::string& time, const std::string& age, const std::string& updates) {
    std::string line = Pad(name, c.name) + " " + Pad(value, c.value) + " " + Pad(quality, c.quality);
    if (c.time)
        line += " " + Pad(time, kTimeWidth);
    if (c.age)
        line += " " + PadLeft(age, kAgeWidth);
    if (c.updates)
        line += " " + PadLeft(updates, kUpdatesWidth);
    return line;
}

// The time of day of "YYYY-MM-DDTHH:MM:SS.mmmZ"; other texts as they are.
std::string TimeOfDay(const std::string& time) { return time.size() == 24 && time[10] == 'T' ? time.substr(11) : time; }

// A non-zero status makes a tag bad whatever its quality says. A tag still waiting for its first
// value on a working connection is plain.
ScreenMark TagMark(const ScreenTag& t) {
    if (t.linkDown || (t.valued && (t.status != 0 || (t.quality & 0xC0) == 0)))
        return ScreenMark::kBad;
    if (t.valued && (t.quality & 0xC0) != 0xC0)
        return ScreenMark::kUncertain;
    return ScreenMark::kPlain;
}

size_t ConnectionLines(const ScreenState& state, const ScreenView& view) {
    // A third of the screen at most, so that tags stay in view.
    const size_t most = std::max<size_t>(1, view.height > 6 ? (view.height - 6) / 3 : 1);
    return std::min(state.connections.size(), most);
}

// The alarm lines: a heading and up to five rows, where there are alarms.
size_t AlarmLines(const ScreenState& state, const ScreenView& view) {
    if (state.alarms.empty() || view.height < 16)
        return 0;
    return 1 + std::min<size_t>(state.alarms.size(), 5);
}

// The heading, the connections, the alarms, the notice line and the column
// heading.
size_t HeaderLines(const ScreenState& state, const ScreenView& view) {
    const size_t shown = ConnectionLines(state, view);
    // Must equal the number of lines DrawScreen adds before the first tag row, including the "...
    // more connections" line when some don't fit. With height 24, 2 connections and 3 alarms it is
    // 1 + 2 + 0 + 4 + 1 + 1 = 9.
    return 1 + shown + (shown < state.connections.size() ? 1 : 0) + AlarmLines(state, view) + 1 + 1;
}

// "1 tag", "3 tags".
std::string Counted(size_t n, const std::string& what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

}  // namespace

std::string QualityWord(uint16_t quality) {
    struct Known {
        uint8_t quality;
        const char* word;
    };
    static const Known kKnown[] = {
        {0xC0, "good"},
        {0xD8, "good (local override)"},
        {0x40, "uncertain"},
        {0x44, "uncertain (last usable)"},
        {0x50, "uncertain (sensor cal)"},
        {0x54, "uncertain (EGU exceeded)"},
        {0x58, "uncertain (sub-normal)"},
        {0x00, "bad"},
        {0x04, "bad (config error)"},
        {0x08, "bad (not connected)"},
        {0x0C, "bad (device failure)"},
        {0x10, "bad (sensor failure)"},
        {0x14, "bad (last known value)"},
        {0x18, "bad (comm failure)"},
        {0x1C, "bad (out of service)"},
        {0x20, "bad (waiting for data)"},
    };
    // The two limit bits say nothing a person watching needs.
    const uint16_t status = quality & 0xFFFC;
    for (const Known& k : kKnown)
        if (status == k.quality)
            return k.word;
    const char* word = (quality & 0xC0) == 0xC0 ? "good" : (quality & 0xC0) == 0x40 ? "uncertain" : "bad";
    char text[32];
    std::snprintf(text, sizeof text, "%s (0x%04x)", word, quality);
    return text;
}

std::string ScreenValue(uint32_t type, const std::string& value, size_t width) {
    if (type == kHostFloat || type == kHostDouble) {
        double number = 0;
        const char* end = value.data() + value.size();
        auto [ptr, ec] = std::from_chars(value.data(), end, number);
        // Only a text that is a number to its last character is rounded; others are shown as they
        // came. Seven significant digits turn 20.100000381 into "20.1".
        if (!value.empty() && ec == std::errc() && ptr == end) {
            char text[32];
            std::snprintf(text, sizeof text, "%.7g", number);
            return Fit(text, width);
        }
    }
    if (type == kHostRaw)
        return ByteArray(value, width);
    return Fit(value, width);
}

// Two units at most, the smaller cut rather than rounded: 75 gives "1m15s", 3700 "1h01m" and 90000
// "1d01h". A negative age means there is none to show.
std::string ScreenAge(double seconds) {
    if (seconds < 0)
        return "-";
    char text[24];
    const long whole = static_cast<long>(seconds);
    if (seconds < 10)
        std::snprintf(text, sizeof text, "%.1fs", seconds);
    else if (whole < 60)
        std::snprintf(text, sizeof text, "%lds", whole);
    else if (whole < 3600)
        std::snprintf(text, sizeof text, "%ldm%02lds", whole / 60, whole % 60);
    else if (whole < 86400)
        std::snprintf(text, sizeof text, "%ldh%02ldm", whole / 3600, whole % 3600 / 60);
    else
        std::snprintf(text, sizeof text, "%ldd%02ldh", whole / 86400, whole % 86400 / 3600);
    return text;
}

namespace {
// The view remembers an alarm by this text rather than by index, so the selection stays on it when
// rows are added or removed.
std::string AlarmKey(const ScreenAlarm& alarm) { return alarm.connection + " " + alarm.instance; }
}  // namespace

// The selected alarm counts even when already acknowledged. If none is selected or it is gone, the
// first unacknowledged one is taken. Rows without an instance are passed over, and the number of
// alarms as result means none.
size_t AlarmToAcknowledge(const ScreenState& state, const ScreenView& view) {
    if (!view.alarm.empty())
        for (size_t i = 0; i < state.alarms.size(); ++i)
            if (!state.alarms[i].instance.empty() && AlarmKey(state.alarms[i]) == view.alarm)
                return i;
    for (size_t i = 0; i < state.alarms.size(); ++i)
        if (!state.alarms[i].instance.empty() && !state.alarms[i].acknowledged)
            return i;
    return state.alarms.size();
}

void MoveAlarmSelection(const ScreenState& state, ScreenView& view, long step) {
    std::vector<size_t> conditions;
    for (size_t i = 0; i < state.alarms.size(); ++i)
        if (!state.alarms[i].instance.empty())
            conditions.push_back(i);
    if (conditions.empty())
        return;
    const size_t now = AlarmToAcknowledge(state, view);
    // The indexes were collected in rising order, as lower_bound needs. When no alarm is chosen,
    // the position is one past the last, so a step of -1 lands on the last one.
    const long at = static_cast<long>(std::lower_bound(conditions.begin(), conditions.end(), now) - conditions.begin());
    const long last = static_cast<long>(conditions.size()) - 1;
    // Stops at both ends instead of wrapping round.
    const long to = std::clamp(at + step, 0L, last);
    view.alarm = AlarmKey(state.alarms[conditions[static_cast<size_t>(to)]]);
}

namespace {

// Why the selected tag is bad, in the words of its log line (an operator at
// a terminal needs no log for it); empty when it is not bad or has no word.
std::string SelectedReason(const ScreenState& state, const ScreenView& view) {
    if (state.tags.empty())
        return "";
    // The index is limited here because TagRowsShown runs before DrawScreen corrects the
    // selection. Both then see the same tag, and the line reserved for its reason is the one
    // drawn.
    const ScreenTag& t = state.tags[std::min(view.selected, state.tags.size() - 1)];
    return TagMark(t) == ScreenMark::kBad && !t.reason.empty() ? t.name + ": " + t.reason : "";
}

}  // namespace

size_t TagRowsShown(const ScreenState& state, const ScreenView& view) {
    // And the bottom line, above it the selected tag's reason where it has one.
    const size_t used = HeaderLines(state, view) + 1 + (SelectedReason(state, view).empty() ? 0 : 1);
    return view.height > used ? view.height - used : 0;
}

std::vector<ScreenLine> DrawScreen(const ScreenState& state, ScreenView& view) {
    const size_t count = state.tags.size();
    const size_t rows = TagRowsShown(state, view);
    view.selected = count ? std::min(view.selected, count - 1) : 0;
    if (view.selected < view.top)
        view.top = view.selected;
    // Scrolls just far enough: with 14 rows and tag 20 selected, top becomes 7 and the tag is in
    // the last row.
    if (rows && view.selected >= view.top + rows)
        view.top = view.selected - rows + 1;
    // Pulls the view back when the tags have become fewer or the rows more, so that no rows stay
    // empty below the last tag while others are hidden above.
    view.top = std::min(view.top, count > rows ? count - rows : 0);

    std::vector<ScreenLine> lines;
    auto add = [&](const std::string& text, ScreenMark mark = ScreenMark::kPlain, bool selected = false) {
        lines.push_back({Fit(text, view.width), mark, selected});
    };

    size_t up = 0;
    for (const ScreenConnection& c : state.connections)
        up += c.up ? 1 : 0;
    add("Project " + state.project + ": " + Counted(count, "tag") + ", " + std::to_string(up) + " of " +
            std::to_string(state.connections.size()) + " connections established",
        ScreenMark::kHeading);
    const size_t shown = ConnectionLines(state, view);
    for (size_t i = 0; i < shown; ++i) {
        const ScreenConnection& c = state.connections[i];
        std::string text = c.name + ": " + c.state;
        if (c.since >= 0)
            text += " for " + ScreenAge(c.since);
        if (!c.up && !c.reason.empty())
            text += ": " + c.reason;
        add(text, c.up ? ScreenMark::kPlain : ScreenMark::kBad);
    }
    if (shown < state.connections.size()) {
        size_t down = 0;
        for (size_t i = shown; i < state.connections.size(); ++i)
            down += state.connections[i].up ? 0 : 1;
        // Marked bad if a connection without a line of its own is down, so that the fault still
        // shows.
        add("... " + Counted(state.connections.size() - shown, "more connection") + ", " + std::to_string(down) +
                " of them not established",
            down ? ScreenMark::kBad : ScreenMark::kPlain);
    }
    if (const size_t alarmLines = AlarmLines(state, view)) {
        size_t unacknowledged = 0;
        for (const ScreenAlarm& a : state.alarms)
            unacknowledged += !a.instance.empty() && !a.acknowledged ? 1 : 0;
        add("Alarms: " + Counted(state.alarms.size(), "row") + ", " + std::to_string(unacknowledged) +
                " not acknowledged",
            ScreenMark::kHeading);
        // The rows to act on first: the one `a` acknowledges, then the latest.
        const size_t ack = AlarmToAcknowledge(state, view);
        // Hides the outer rows, the number of tag rows, within this block.
        std::vector<size_t> rows;
        if (ack < state.alarms.size())
            rows.push_back(ack);
        // One line of alarmLines is the heading. With 7 alarms and index 2 to acknowledge, the
        // rows are 2, 6, 5, 4, 3.
        for (size_t i = state.alarms.size(); i-- > 0 && rows.size() < alarmLines - 1;)
            if (i != ack)
                rows.push_back(i);
        for (size_t i : rows) {
            const ScreenAlarm& a = state.alarms[i];
            std::string text = i == ack ? ">" : " ";
            text += a.active && !a.acknowledged ? "!" : " ";
            text += TimeOfDay(a.time) + " " + a.connection + " " + (a.instance.empty() ? "(event)" : a.instance) + " " +
                    a.change + " filter " + std::to_string(a.filterId) + ": " + a.message;
            add(text, a.active && !a.acknowledged ? ScreenMark::kBad : ScreenMark::kPlain);
        }
    }
    // Added even when empty, because HeaderLines counts it.
    add(state.notice);

    const TableColumns columns = Layout(state, view.width);
    add("  " + Row(columns, "TAG", "VALUE", "QUALITY", "SERVER TIME", "AGE", "UPDATES"), ScreenMark::kHeading);
    for (size_t i = view.top; i < count && i < view.top + rows; ++i) {
        const ScreenTag& t = state.tags[i];
        const ScreenMark mark = TagMark(t);
        // The marker tells bad and uncertain rows apart where colour does not.
        std::string text = i == view.selected ? ">" : " ";
        text += mark == ScreenMark::kBad ? "!" : mark == ScreenMark::kUncertain ? "?" : " ";
        const std::string value = !t.valued       ? "(no value yet)"
                                  : t.status != 0 ? "(not converted)"
                                                  : ScreenValue(t.type, t.value, columns.value);
        text += Row(columns, t.name, value, RowQuality(t), t.valued ? TimeOfDay(t.time) : "", ScreenAge(t.age),
                    std::to_string(t.updates));
        add(text, mark, i == view.selected);
    }
    const std::string reason = SelectedReason(state, view);
    // Fills up with blank lines so that the reason and the bottom line sit at the foot of the
    // screen.
    while (lines.size() + 1 + (reason.empty() ? 0 : 1) < view.height)
        add("");
    if (!reason.empty())
        add(reason, ScreenMark::kBad);

    if (!view.prompt.empty()) {
        add(view.prompt);
    } else {
        std::string where = count
                                ? "tags " + std::to_string(view.top + 1) + "-" +
                                      std::to_string(std::min(count, view.top + rows)) + " of " + std::to_string(count)
                                : "no tags";
        const size_t ack = AlarmToAcknowledge(state, view);
        const bool conditions = std::any_of(state.alarms.begin(), state.alarms.end(),
                                            [](const ScreenAlarm& a) { return !a.instance.empty(); });
        add(where + (view.alarmFocus ? "  arrows select an alarm" : "  arrows/PgUp/PgDn select") + "  w write  r read" +
                (conditions ? (view.alarmFocus ? "  Tab tags" : "  Tab alarms") : "") +
                std::string(ack < state.alarms.size() && !state.alarms[ack].acknowledged ? "  a acknowledge" : "") +
                "  q quit",
            ScreenMark::kHeading);
    }
    // On a screen too low for the fixed parts the lowest lines are lost. With the filling above,
    // the result has exactly view.height lines.
    if (lines.size() > view.height)
        lines.resize(view.height);
    return lines;
}

}  // namespace host
