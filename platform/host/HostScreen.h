// The host's live table as lines of text: what a terminal front end puts on
// the screen, computed from a copy of the runtime's state so that it can be
// checked without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct ScreenConnection {
    std::string name;
    std::string state;  // "established", "not established", …
    bool up = false;
    std::string reason;  // why it went down, as the channel said; may be empty
    double since = -1;   // seconds since the last change of state; < 0: none yet
};

struct ScreenTag {
    std::string name;   // connection.tag
    uint32_t type = 6;  // host data type
    bool valued = false;
    std::string value;  // as FormatHostValue shows it
    uint16_t quality = 0;
    uint16_t status = 0;    // the host's conversion status; 0: converted
    bool linkDown = false;  // its connection is not established
    std::string time;       // the server's time stamp as FormatTimeStamp gives it
    double age = -1;        // seconds since the last update; < 0: none yet
    uint64_t updates = 0;
    std::string reason;  // why it is bad, as the channel said; may be empty
};

// A row of the host's alarm list.
struct ScreenAlarm {
    std::string connection;
    std::string instance;  // empty for an event that is no condition
    std::string change;    // "came", "went", "acknowledged", "event" …
    bool active = false;
    bool acknowledged = false;
    uint32_t filterId = 0;
    std::string time;  // as FormatAlarmTime gives it
    std::string message;
};

struct ScreenState {
    std::string project;
    std::vector<ScreenConnection> connections;
    std::vector<ScreenTag> tags;
    std::vector<ScreenAlarm> alarms;  // conditions first, as the alarm list holds them
    std::string notice;               // the last thing the host said (a write's completion, …)
};

// What the person looks at: the size, the first tag row shown, the selected
// tag and the prompt being typed (empty: none), the selected alarm row and
// whether the arrows move in the alarm list.
struct ScreenView {
    size_t width = 80;
    size_t height = 24;
    size_t top = 0;
    size_t selected = 0;
    std::string prompt;
    // The selected alarm row by its connection and instance, so that it
    // stays on its alarm while rows come; empty (or gone from the list):
    // the first condition not acknowledged.
    std::string alarm;
    bool alarmFocus = false;
};

enum class ScreenMark { kPlain, kHeading, kUncertain, kBad };

struct ScreenLine {
    std::string text;  // UTF-8, at most view.width characters
    ScreenMark mark = ScreenMark::kPlain;
    bool selected = false;
};

// The whole screen, view.height lines at most. The view's top and selection
// are kept within the tags and the selection within the rows shown.
std::vector<ScreenLine> DrawScreen(const ScreenState& state, ScreenView& view);
// The tag rows that fit below the header of this state.
size_t TagRowsShown(const ScreenState& state, const ScreenView& view);
// The alarm row that `a` acknowledges, marked ">" in the alarm lines: the
// one the person selected, else the first condition that is not
// acknowledged; none: state.alarms.size().
size_t AlarmToAcknowledge(const ScreenState& state, const ScreenView& view = {});
// Moves the alarm selection `step` conditions down (up when negative),
// staying within the list's conditions.
void MoveAlarmSelection(const ScreenState& state, ScreenView& view, long step);

// A host quality as a word and the sub-status the host knows
// ("good", "uncertain (last usable)", "bad (comm failure)" …).
std::string QualityWord(uint16_t quality);
// What the person asked for on the screen.
struct ScreenCommand {
    enum class Kind { kQuit, kRead, kWrite, kAcknowledge } kind = Kind::kQuit;
    size_t tag = 0;    // index into ScreenState::tags; for kAcknowledge into ScreenState::alarms
    std::string text;  // the value to write, as typed
};

// A live screen: shows the state and answers what the person asked since
// the last time. Called by the runtime's own thread only, with no lock held.
class ScreenFront {
public:
    virtual ~ScreenFront() = default;
    virtual std::vector<ScreenCommand> Update(const ScreenState& state) = 0;
};

// A value's text for a column of `width` characters: numbers to seven
// significant digits, texts cut, byte arrays as their first bytes and
// length.
std::string ScreenValue(uint32_t type, const std::string& value, size_t width);
// A span of seconds as "0.4s", "42s", "3m05s", "2h07m", "5d03h".
std::string ScreenAge(double seconds);

}  // namespace host
