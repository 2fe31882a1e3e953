#include "platform/host/HostTerminal.h"

#include <curses.h>

#include <algorithm>
#include <clocale>
#include <stdexcept>

namespace host {

namespace {

constexpr short kBadPair = 1;
constexpr short kUncertainPair = 2;
constexpr int kEscape = 27;

// Drops the last UTF-8 character of text.
void DropLastCharacter(std::string& text) {
    while (!text.empty()) {
        const unsigned char last = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((last & 0xC0) != 0x80)
            break;
    }
}

}  // namespace

TerminalScreen::TerminalScreen() {
    // Characters only: numbers keep their '.' whatever the locale says.
    std::setlocale(LC_CTYPE, "");
    // newterm, unlike initscr, answers a terminal it does not know instead
    // of ending the program.
    if (!newterm(nullptr, stdout, stdin))
        throw std::runtime_error(
            "cannot draw the table on this terminal (TERM is unknown or unset); --log prints "
            "one line per update instead");
    // Ctrl-C stays a signal, so it stops the host as it does without the table.
    cbreak();
    noecho();
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
        colour_ = init_pair(kBadPair, COLOR_RED, -1) == OK && init_pair(kUncertainPair, COLOR_YELLOW, -1) == OK;
    }
}

TerminalScreen::~TerminalScreen() { endwin(); }

std::vector<ScreenCommand> TerminalScreen::Update(const ScreenState& state) {
    std::vector<ScreenCommand> commands;
    for (int key = getch(); key != ERR; key = getch()) {
        if (prompting_)
            PromptKey(key, state, commands);
        else
            Key(key, state, commands);
    }
    int height = 0;
    int width = 0;
    getmaxyx(stdscr, height, width);
    view_.width = width > 0 ? static_cast<size_t>(width) : 1;
    view_.height = height > 0 ? static_cast<size_t>(height) : 1;
    view_.prompt.clear();
    if (prompting_ && promptTag_ < state.tags.size())
        view_.prompt = "write " + state.tags[promptTag_].name + " (Enter writes, Esc cancels): " + typed_;
    const std::vector<ScreenLine> lines = DrawScreen(state, view_);

    erase();
    for (size_t i = 0; i < lines.size(); ++i) {
        attr_t attributes = lines[i].selected ? A_REVERSE : A_NORMAL;
        switch (lines[i].mark) {
            case ScreenMark::kHeading:
                attributes |= A_BOLD;
                break;
            case ScreenMark::kBad:
                attributes |= colour_ ? COLOR_PAIR(kBadPair) : A_BOLD;
                break;
            case ScreenMark::kUncertain:
                attributes |= colour_ ? COLOR_PAIR(kUncertainPair) : A_NORMAL;
                break;
            case ScreenMark::kPlain:
                break;
        }
        attrset(attributes);
        mvaddstr(static_cast<int>(i), 0, lines[i].text.c_str());
    }
    attrset(A_NORMAL);
    if (prompting_ && !lines.empty()) {
        curs_set(1);
        move(static_cast<int>(lines.size() - 1), static_cast<int>(std::min(view_.prompt.size(), view_.width - 1)));
    } else {
        curs_set(0);
    }
    refresh();
    return commands;
}

void TerminalScreen::Key(int key, const ScreenState& state, std::vector<ScreenCommand>& commands) {
    const size_t page = std::max<size_t>(1, TagRowsShown(state, view_));
    if (view_.alarmFocus) {
        // The arrows move the alarm selection; a page is the rows shown.
        const long alarmPage = 5;
        const long many = static_cast<long>(state.alarms.size());
        const long step = key == KEY_UP      ? -1
                          : key == KEY_DOWN  ? 1
                          : key == KEY_PPAGE ? -alarmPage
                          : key == KEY_NPAGE ? alarmPage
                          : key == KEY_HOME  ? -many
                          : key == KEY_END   ? many
                                             : 0;
        if (step != 0) {
            MoveAlarmSelection(state, view_, step);
            return;
        }
    }
    switch (key) {
        case '\t':
            view_.alarmFocus = !view_.alarmFocus;
            break;
        case KEY_UP:
            view_.selected -= view_.selected > 0 ? 1 : 0;
            break;
        case KEY_DOWN:
            ++view_.selected;  // DrawScreen keeps it within the tags
            break;
        case KEY_PPAGE:
            view_.selected -= std::min(view_.selected, page);
            break;
        case KEY_NPAGE:
            view_.selected += page;
            break;
        case KEY_HOME:
            view_.selected = 0;
            break;
        case KEY_END:
            view_.selected = state.tags.empty() ? 0 : state.tags.size() - 1;
            break;
        case 'q':
            commands.push_back({ScreenCommand::Kind::kQuit, 0, ""});
            break;
        case 'a':
            if (AlarmToAcknowledge(state, view_) < state.alarms.size())
                commands.push_back({ScreenCommand::Kind::kAcknowledge, AlarmToAcknowledge(state, view_), ""});
            break;
        case 'r':
            if (view_.selected < state.tags.size())
                commands.push_back({ScreenCommand::Kind::kRead, view_.selected, ""});
            break;
        case 'w':
            if (view_.selected < state.tags.size()) {
                prompting_ = true;
                promptTag_ = view_.selected;
                typed_.clear();
            }
            break;
        default:
            break;
    }
}

void TerminalScreen::PromptKey(int key, const ScreenState&, std::vector<ScreenCommand>& commands) {
    if (key == '\n' || key == '\r' || key == KEY_ENTER) {
        commands.push_back({ScreenCommand::Kind::kWrite, promptTag_, typed_});
        prompting_ = false;
    } else if (key == kEscape) {
        prompting_ = false;
    } else if (key == KEY_BACKSPACE || key == 127 || key == 8) {
        DropLastCharacter(typed_);
    } else if (key >= 0x20 && key <= 0xFF && key != 127) {
        // The bytes of a UTF-8 character come one by one.
        typed_ += static_cast<char>(key);
    }
}

}  // namespace host
