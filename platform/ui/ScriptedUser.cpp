/*
 * Plays a list of user actions and checks against the open dialogs, in place of a person. Steps
 * come from the chained methods or from a text script parsed by Load, and both end up in m_steps,
 * with m_next marking the next one to run. Step takes one step and Perform carries it out against
 * the topmost modal dialog, mostly by posting the mouse and keyboard messages a person would
 * cause, while menus and file-save dialogs fetch their own answers through TakeCommandChoice and
 * TakeSaveAnswer. What was done goes to m_trace, and what went wrong goes to m_failures and the
 * output. A Scope makes a user current for its thread, and scopes nest.
 */
#include "platform/ui/ScriptedUser.h"

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ui/Desktop.h"
#include "platform/ui/FrontEnd.h"
#include "platform/ui/UiError.h"
#include "platform/ui/Wnd.h"
#include "platform/ui/internal/Window.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"

using ui::detail::Find;
using ui::detail::Window;

namespace ui {
namespace {

// One current user per thread, so a script on one thread does not answer dialogs that run on
// another.
thread_local ScriptedUser* t_user = nullptr;

// Stands in for the text of password fields in dumps, in the trace and in failed text checks, so
// that these do not show it.
constexpr const wchar_t* kHidden = L"<hidden>";

bool IsPassword(const Window& window) { return window.cls->name == L"Edit" && (window.style & ES_PASSWORD); }

// Writes text in the form Split reads back: a quote or backslash gets a backslash before it and a
// line break becomes \n. This also keeps each dumped window on one line.
std::wstring Quote(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t ch : text) {
        if (ch == L'"' || ch == L'\\')
            out += L'\\';
        if (ch == L'\n') {
            out += L"\\n";
            continue;
        }
        out += ch;
    }
    return out + L"\"";
}

std::wstring Describe(const Window& window) {
    return winapi::FormatW(L"control %u (%ls)", window.id, window.cls->name.c_str());
}

// The middle in the window's own coordinates, packed as mouse messages carry it, with x in the low
// word. A button of 75 x 23 pixels gives 37, 11.
LPARAM Centre(const Window& window) {
    return MAKELPARAM(static_cast<WORD>((window.rect.right - window.rect.left) / 2),
                      static_cast<WORD>((window.rect.bottom - window.rect.top) / 2));
}

// The innermost shown window of the tree under a screen point.
Window* WindowAt(Window& root, POINT screen) {
    POINT origin = detail::ClientOrigin(root);
    LONG width = root.rect.right - root.rect.left;
    LONG height = root.rect.bottom - root.rect.top;
    // The right and bottom edges are outside: a window at x 10 with width 20 covers 10 to 29. A
    // hidden window ends the search here, so its children are not hit either, nor are parts of
    // children that reach beyond their parent.
    if (!(root.style & WS_VISIBLE) || screen.x < origin.x || screen.y < origin.y || screen.x >= origin.x + width ||
        screen.y >= origin.y + height) {
        return nullptr;
    }
    // Later children lie on top.
    for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) {
        if (Window* hit = WindowAt(**it, screen))
            return hit;
    }
    return &root;
}

// Writes one line per window, indented two spaces per level, then its children in list order. A
// focused OK button with id 1 directly inside the dialog reads: Button 1 "OK" focus, after two
// spaces.
void DumpInto(Window& window, int depth, std::wstring& out) {
    std::wstring line(static_cast<size_t>(depth) * 2, L' ');
    line += winapi::FormatW(L"%ls %u ", window.cls->name.c_str(), window.id);
    line += IsPassword(window) ? std::wstring(kHidden) : Quote(window.text);
    if (!(window.style & WS_VISIBLE))
        line += L" hidden";
    if (window.style & WS_DISABLED)
        line += L" disabled";
    if (::GetFocus() == window.handle)
        line += L" focus";
    // A window class may add details of its own to the line, such as a state that the generic
    // fields do not hold.
    if (window.cls->describe)
        window.cls->describe(window, line);
    out += line + L"\n";
    for (Window* child : window.children)
        DumpInto(*child, depth + 1, out);
}

// ---- Script parsing ----
struct Line {
    // The two vectors run in parallel: quoted[i] tells whether words[i] was written in quotes,
    // which the word itself no longer shows.
    std::vector<std::wstring> words;
    std::vector<bool> quoted;
};

// Cuts a script line into words at white space; text in quotes is one word and may be empty. A
// quote opens such a text only at the start of a word: in ab"c d" the words are ab"c and d". The
// line number is used for error messages only.
Line Split(std::wstring_view text, int number) {
    Line line;
    size_t i = 0;
    while (i < text.size()) {
        if (std::iswspace(static_cast<wint_t>(text[i]))) {
            ++i;
            continue;
        }
        if (text[i] == L'"') {
            std::wstring word;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                wchar_t ch = text[i++];
                if (ch == L'"') {
                    closed = true;
                    break;
                }
                // A backslash takes the next character as it is, except that \n becomes a line
                // break. This undoes what Quote does, so text copied from a dump can be used in a
                // script.
                if (ch == L'\\' && i < text.size()) {
                    wchar_t next = text[i++];
                    word += next == L'n' ? L'\n' : next;
                } else {
                    word += ch;
                }
            }
            if (!closed)
                throw UiError(winapi::FormatW(L"script line %d: text without closing quote", number));
            line.words.push_back(std::move(word));
            line.quoted.push_back(true);
            continue;
        }
        size_t start = i;
        while (i < text.size() && !std::iswspace(static_cast<wint_t>(text[i])))
            ++i;
        line.words.emplace_back(text.substr(start, i - start));
        line.quoted.push_back(false);
    }
    return line;
}

// Base 0 lets the prefix choose the base: 0x10 is 16 and 010 is 8. The whole word has to be used
// up, so 12a is refused, and text that stol rejects or that overflows a long ends in the same
// error.
long ParseNumber(const std::wstring& word, int number, const wchar_t* what) {
    try {
        size_t used = 0;
        long value = std::stol(word, &used, 0);
        if (used == word.size())
            return value;
    } catch (const std::exception&) {
    }
    throw UiError(winapi::FormatW(L"script line %d: %ls expected, found \"%ls\"", number, what, word.c_str()));
}

bool ParseBool(const std::wstring& word, int number) {
    std::wstring upper = winapi::UpperCase(word);
    if (upper == L"TRUE" || upper == L"1" || upper == L"YES")
        return true;
    if (upper == L"FALSE" || upper == L"0" || upper == L"NO")
        return false;
    throw UiError(winapi::FormatW(L"script line %d: true or false expected, found \"%ls\"", number, word.c_str()));
}

UINT ParseKey(const std::wstring& word, int number) {
    static const std::pair<const wchar_t*, UINT> kKeys[] = {
        {L"RETURN", VK_RETURN}, {L"ENTER", VK_RETURN}, {L"ESCAPE", VK_ESCAPE}, {L"TAB", VK_TAB},
        {L"SPACE", VK_SPACE},   {L"BACK", VK_BACK},    {L"DELETE", VK_DELETE}, {L"LEFT", VK_LEFT},
        {L"RIGHT", VK_RIGHT},   {L"UP", VK_UP},        {L"DOWN", VK_DOWN},     {L"F1", VK_F1}};
    // Names are matched without regard to case; any other word has to be a virtual key number, so
    // 65 presses the A key.
    std::wstring upper = winapi::UpperCase(word);
    for (const auto& [name, key] : kKeys) {
        if (upper == name)
            return key;
    }
    return static_cast<UINT>(ParseNumber(word, number, L"key name or number"));
}

// A screenshot's name becomes a file name: nothing that leaves the folder.
bool IsScreenshotName(const std::wstring& name) {
    // Refusing a leading dot rules out names such as .. and, with no slash among the allowed
    // characters, the file stays directly in the folder. Dots further on are fine, as in
    // main.page2.
    if (name.empty() || name.size() > 100 || name[0] == L'.')
        return false;
    for (wchar_t ch : name) {
        bool plain = (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9') ||
                     ch == L'-' || ch == L'_' || ch == L'.';
        if (!plain)
            return false;
    }
    return true;
}

}  // namespace

ScriptedUser::ScriptedUser() {
    const char* folder = std::getenv("PEXOL_SCREENSHOTS");
    // An unset and an empty variable both mean the folder "screenshots", relative to the working
    // directory.
    m_screenshotFolder = folder && *folder ? folder : "screenshots";
}
ScriptedUser::~ScriptedUser() {
    // Keeps Current from returning a destroyed user on this thread.
    if (t_user == this)
        t_user = nullptr;
}

// The chained methods all end here and return the same object, so steps run in the order they are
// written. Steps can also be added while the script is already running, for example from a
// callback.
ScriptedUser& ScriptedUser::Add(Action action) {
    m_steps.push_back(std::move(action));
    return *this;
}

ScriptedUser& ScriptedUser::Click(UINT id) { return Add({Kind::Click, id}); }
ScriptedUser& ScriptedUser::Type(UINT id, std::wstring text) { return Add({Kind::Type, id, 0, std::move(text)}); }
// The general number field of an action carries a meaning that depends on its kind: here 1 selects
// Shift+Insert and 0 Ctrl+V, elsewhere it is a row, a key, an expected state or a gesture.
ScriptedUser& ScriptedUser::Paste(UINT id, std::wstring text, bool shiftInsert) {
    return Add({Kind::Paste, id, shiftInsert ? 1 : 0, std::move(text)});
}
// Id 0 means that no control is named; Perform then sends the key to the window with the focus.
ScriptedUser& ScriptedUser::Key(UINT virtualKey) { return Add({Kind::Key, 0, static_cast<int>(virtualKey)}); }
ScriptedUser& ScriptedUser::Key(UINT id, UINT virtualKey) { return Add({Kind::Key, id, static_cast<int>(virtualKey)}); }
ScriptedUser& ScriptedUser::ChooseRow(UINT id, int row) { return Add({Kind::ChooseRow, id, row}); }
ScriptedUser& ScriptedUser::ChooseTab(int index) { return Add({Kind::ChooseTab, 0, index}); }
ScriptedUser& ScriptedUser::ContextMenu(UINT id) { return Add({Kind::Context, id}); }
ScriptedUser& ScriptedUser::ChooseCommand(UINT command) { return Add({Kind::Command, command}); }
ScriptedUser& ScriptedUser::Call(std::function<void()> callback) {
    return Add({Kind::Call, 0, 0, L"", std::move(callback)});
}
// Only the name is stored. It is looked up when the step runs, so the callback may be registered
// after the script has been loaded.
ScriptedUser& ScriptedUser::Call(std::wstring name) { return Add({Kind::Call, 0, 0, std::move(name)}); }
ScriptedUser& ScriptedUser::ExpectEnabled(UINT id, bool enabled) { return Add({Kind::Enabled, id, enabled ? 1 : 0}); }
ScriptedUser& ScriptedUser::ExpectVisible(UINT id, bool visible) { return Add({Kind::Visible, id, visible ? 1 : 0}); }
ScriptedUser& ScriptedUser::ExpectText(UINT id, std::wstring text) { return Add({Kind::Text, id, 0, std::move(text)}); }
ScriptedUser& ScriptedUser::ExpectChecked(UINT id, int check) { return Add({Kind::Checked, id, check}); }
ScriptedUser& ScriptedUser::ExpectRows(UINT id, int rows) { return Add({Kind::Rows, id, rows}); }
ScriptedUser& ScriptedUser::Dump() { return Add({Kind::Dump}); }

namespace {
// The values go into an action's number and also index the names in Perform's Mouse case, so both
// must keep the same order.
enum MouseGesture { kClick = 0, kDoubleClick = 1, kRightClick = 2 };
}

ScriptedUser& ScriptedUser::ClickAt(UINT id, POINT point, UINT keys) {
    Action action{Kind::Mouse, id, kClick};
    action.from = point;
    action.keys = keys;
    return Add(std::move(action));
}

ScriptedUser& ScriptedUser::DoubleClickAt(UINT id, POINT point, UINT keys) {
    Action action{Kind::Mouse, id, kDoubleClick};
    action.from = point;
    action.keys = keys;
    return Add(std::move(action));
}

ScriptedUser& ScriptedUser::RightClickAt(UINT id, POINT point, UINT keys) {
    Action action{Kind::Mouse, id, kRightClick};
    action.from = point;
    action.keys = keys;
    return Add(std::move(action));
}

// Both points are in the coordinates of the control named by id, even when the drag ends over
// another window.
ScriptedUser& ScriptedUser::Drag(UINT id, POINT from, POINT to, UINT keys) {
    Action action{Kind::Drag, id};
    action.from = from;
    action.to = to;
    action.keys = keys;
    return Add(std::move(action));
}

ScriptedUser& ScriptedUser::AnswerSave(std::wstring path) { return Add({Kind::Save, 0, 0, std::move(path)}); }
// Number 1 marks the cancel; TakeSaveAnswer turns it into an empty path.
ScriptedUser& ScriptedUser::CancelSave() { return Add({Kind::Save, 0, 1}); }

ScriptedUser& ScriptedUser::Screenshot(std::wstring name) {
    // Checked when the step is added, so a bad name throws at the place that wrote it and not
    // later during playback.
    if (!IsScreenshotName(name))
        throw UiError(L"screenshot: the name \"" + name + L"\" is not a plain file name");
    return Add({Kind::Screenshot, 0, 0, std::move(name)});
}

void ScriptedUser::RegisterCallback(std::wstring name, std::function<void()> callback) {
    m_callbacks[std::move(name)] = std::move(callback);
}

// Parses a whole script, one step per line, and appends its steps. Blank lines and lines whose
// first word starts with # are skipped but still counted, so errors give the line number an editor
// shows. A # further along a line is an ordinary word. Verbs and keywords are matched without
// regard to case.
void ScriptedUser::Load(std::wstring_view script) {
    // Steps are collected here first: an error in a later line throws before m_steps has been
    // touched, so a script is added as a whole or not at all.
    std::vector<Action> parsed;
    int number = 0;
    size_t pos = 0;
    // The last line needs no line break. For "a\nb", of size 3, pos goes from 0 to 2 and then to
    // 4, which ends the loop; pos equal to the size is still a valid start and gives an empty
    // line.
    while (pos <= script.size()) {
        size_t end = script.find(L'\n', pos);
        if (end == std::wstring_view::npos)
            end = script.size();
        std::wstring_view text = script.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        Line line = Split(text, number);
        if (line.words.empty() || line.words[0][0] == L'#')
            continue;
        const std::wstring verb = winapi::UpperCase(line.words[0]);
        // The count includes the verb, while the message counts only what follows it: need(3) for
        // type complains that it takes 2 words.
        auto need = [&](size_t count) {
            if (line.words.size() != count) {
                throw UiError(winapi::FormatW(L"script line %d: \"%ls\" takes %d word(s) after it", number,
                                              line.words[0].c_str(), static_cast<int>(count - 1)));
            }
        };
        auto id = [&](size_t i) { return static_cast<UINT>(ParseNumber(line.words[i], number, L"control id")); };
        // Dump needs no further fields, so it serves as the starting kind; the other branches
        // overwrite it.
        Action action{Kind::Dump};
        action.line = number;
        if (verb == L"CLICK") {
            need(2);
            action.kind = Kind::Click;
            action.id = id(1);
        } else if (verb == L"TYPE") {
            need(3);
            action.kind = Kind::Type;
            action.id = id(1);
            action.text = line.words[2];
        } else if (verb == L"PASTE") {
            // Three or four words are accepted. Any other number fails in need(4), whose message
            // names the longest form.
            if (line.words.size() != 3)
                need(4);
            action.kind = Kind::Paste;
            action.id = id(1);
            action.text = line.words[2];
            if (line.words.size() == 4) {
                const std::wstring gesture = winapi::UpperCase(line.words[3]);
                if (gesture != L"CTRL-V" && gesture != L"SHIFT-INSERT") {
                    throw UiError(winapi::FormatW(L"script line %d: paste takes ctrl-v or shift-insert, not \"%ls\"",
                                                  number, line.words[3].c_str()));
                }
                action.number = gesture == L"SHIFT-INSERT" ? 1 : 0;
            }
        } else if (verb == L"KEY") {
            if (line.words.size() != 2)
                need(3);
            // The key is the last word in both forms: "key TAB" goes to the focus, "key 12 TAB" to
            // control 12.
            action.kind = Kind::Key;
            action.id = line.words.size() == 3 ? id(1) : 0;
            action.number = static_cast<int>(ParseKey(line.words.back(), number));
        } else if (verb == L"CHOOSE") {
            need(3);
            action.kind = Kind::ChooseRow;
            action.id = id(1);
            action.number = static_cast<int>(ParseNumber(line.words[2], number, L"row"));
        } else if (verb == L"TAB") {
            need(2);
            action.kind = Kind::ChooseTab;
            action.number = static_cast<int>(ParseNumber(line.words[1], number, L"tab index"));
        } else if (verb == L"CONTEXT") {
            need(2);
            action.kind = Kind::Context;
            action.id = id(1);
        } else if (verb == L"COMMAND") {
            need(2);
            action.kind = Kind::Command;
            action.id = id(1);
        } else if (verb == L"CALL") {
            need(2);
            action.kind = Kind::Call;
            action.text = line.words[1];
        } else if (verb == L"MOUSE" || verb == L"DRAG") {
            bool drag = verb == L"DRAG";
            // Index of the first coordinate: a mouse line has its id and gesture before it, a drag
            // line only its id. That makes at least 3 + 2 = 5 words for mouse 12 click 5 8, and 2
            // + 4 = 6 for drag 12 5 8 40 8. When there are fewer, need throws.
            size_t first = drag ? 2 : 3;
            size_t points = drag ? 2 : 1;
            if (line.words.size() < first + 2 * points)
                need(first + 2 * points);
            action.kind = drag ? Kind::Drag : Kind::Mouse;
            action.id = id(1);
            if (!drag) {
                const std::wstring gesture = winapi::UpperCase(line.words[2]);
                if (gesture == L"CLICK")
                    action.number = kClick;
                else if (gesture == L"DBLCLICK")
                    action.number = kDoubleClick;
                else if (gesture == L"RCLICK")
                    action.number = kRightClick;
                else
                    throw UiError(winapi::FormatW(L"script line %d: click, dblclick or rclick expected, found \"%ls\"",
                                                  number, line.words[2].c_str()));
            }
            auto coordinate = [&](size_t i) {
                return static_cast<LONG>(ParseNumber(line.words[i], number, L"coordinate"));
            };
            action.from = POINT{coordinate(first), coordinate(first + 1)};
            if (drag)
                action.to = POINT{coordinate(first + 2), coordinate(first + 3)};
            // Whatever follows the coordinates is a key held down during the gesture; both keys
            // may be given, in either order.
            for (size_t i = first + 2 * points; i < line.words.size(); ++i) {
                const std::wstring key = winapi::UpperCase(line.words[i]);
                if (key == L"SHIFT")
                    action.keys |= MK_SHIFT;
                else if (key == L"CONTROL" || key == L"CTRL")
                    action.keys |= MK_CONTROL;
                else
                    throw UiError(winapi::FormatW(L"script line %d: shift or control expected, found \"%ls\"", number,
                                                  line.words[i].c_str()));
            }
        } else if (verb == L"SAVE") {
            need(2);
            action.kind = Kind::Save;
            // Only the bare word cancels: save cancel dismisses the dialog, while save "cancel"
            // answers with a file of that name.
            if (!line.quoted[1] && winapi::UpperCase(line.words[1]) == L"CANCEL")
                action.number = 1;
            else
                action.text = line.words[1];
        } else if (verb == L"SCREENSHOT") {
            need(2);
            action.kind = Kind::Screenshot;
            action.text = line.words[1];
            if (!IsScreenshotName(action.text)) {
                throw UiError(winapi::FormatW(L"script line %d: the screenshot name \"%ls\" is not a plain file name",
                                              number, action.text.c_str()));
            }
        } else if (verb == L"DUMP") {
            need(1);
        } else if (verb == L"EXPECT") {
            need(4);
            const std::wstring what = winapi::UpperCase(line.words[1]);
            action.id = id(2);
            const std::wstring& value = line.words[3];
            if (what == L"ENABLED" || what == L"VISIBLE") {
                action.kind = what == L"ENABLED" ? Kind::Enabled : Kind::Visible;
                action.number = ParseBool(value, number) ? 1 : 0;
            } else if (what == L"TEXT") {
                action.kind = Kind::Text;
                action.text = value;
            } else if (what == L"CHECKED") {
                action.kind = Kind::Checked;
                action.number = static_cast<int>(ParseNumber(value, number, L"check state"));
            } else if (what == L"ROWS") {
                action.kind = Kind::Rows;
                action.number = static_cast<int>(ParseNumber(value, number, L"row count"));
            } else {
                throw UiError(
                    winapi::FormatW(L"script line %d: unknown expectation \"%ls\"", number, line.words[1].c_str()));
            }
        } else {
            throw UiError(winapi::FormatW(L"script line %d: unknown step \"%ls\"", number, line.words[0].c_str()));
        }
        parsed.push_back(std::move(action));
    }
    for (Action& action : parsed)
        m_steps.push_back(std::move(action));
}

void ScriptedUser::LoadFile(const std::string& path) {
    // Binary mode leaves the bytes as they are for the conversion from UTF-8.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw UiError(L"cannot read the script file " + winapi::Utf8ToWide(path));
    std::ostringstream bytes;
    bytes << file.rdbuf();
    std::string text = bytes.str();
    // A byte order mark would otherwise stick to the first word and make its verb unknown.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    std::wstring wide = winapi::Utf8ToWide(text);
    for (wchar_t& ch : wide) {
        // Load splits at line feeds only, so the carriage return of a Windows line ending becomes
        // white space, which Split skips. Inside quotes a carriage return turns into a space.
        if (ch == L'\r')
            ch = L' ';
    }
    Load(wide);
}

// Remembers the user that was current before, so an inner scope hands back to the outer one.
// Scopes on a thread therefore have to end in the reverse order of their start.
ScriptedUser::Scope::Scope(ScriptedUser& user) : m_previous(t_user) { t_user = &user; }
ScriptedUser::Scope::~Scope() { t_user = m_previous; }
ScriptedUser* ScriptedUser::Current() { return t_user; }

// Runs the next step and returns false once none is left. Input is posted, not sent: its effect
// shows only after the message loop has handled it, so messages must be dispatched between steps
// for a later expectation to see the result.
bool ScriptedUser::Step() {
    if (Done())
        return false;
    const std::vector<HWND>& modal = detail::ModalStack();
    HWND active = modal.empty() ? nullptr : modal.back();
    // The step is copied and m_next moved on before it runs. A callback may add steps, which can
    // reallocate m_steps, or open a dialog whose own loop calls Step again and must get the
    // following step.
    Action action = m_steps[m_next++];
    Perform(action, active);
    return true;
}

void ScriptedUser::ReportStalled(HWND window) {
    Window* w = Find(window);
    // A window that no longer exists is reported with an empty title.
    std::wstring failure =
        winapi::FormatW(L"the script ended while the dialog %ls was still open", Quote(w ? w->text : L"").c_str());
    m_failures.push_back(failure);
    Write(L"FAILED: " + failure + L"\n");
}

// Lets an open menu take its answer from the script. Any other kind of next step is left in place
// and nothing is returned, so the caller can tell that no choice was scripted.
std::optional<UINT> ScriptedUser::TakeCommandChoice() {
    if (Done() || m_steps[m_next].kind != Kind::Command)
        return std::nullopt;
    UINT command = m_steps[m_next++].id;
    m_trace.push_back(winapi::FormatW(L"command %u (menu)", command));
    return command;
}

// Runs the next step only when it is a screenshot and leaves other steps where they are.
bool ScriptedUser::TakeScreenshotStep() { return NextIsScreenshot() && Step(); }

bool ScriptedUser::TakeSaveAnswer(std::wstring& path) {
    if (Done() || m_steps[m_next].kind != Kind::Save)
        return false;
    const Action& action = m_steps[m_next++];
    // A cancel also returns true, with an empty path; false means that the next step is no save
    // answer, and then it stays unconsumed.
    path = action.number ? std::wstring() : action.text;
    m_trace.push_back(action.number ? std::wstring(L"save cancel") : L"save " + Quote(path));
    return true;
}

void ScriptedUser::ReportFailure(const std::wstring& what) {
    m_failures.push_back(what);
    Write(L"FAILED: " + what + L"\n");
}

void ScriptedUser::ReportStepsLeft(const std::wstring& closed) {
    if (Done())
        return;
    // The failure carries the line of the first step that did not run and counts that step too:
    // with 5 steps and m_next at 3, it says that 2 steps are left. m_next stays as it is.
    const size_t left = m_steps.size() - m_next;
    Fail(m_steps[m_next], winapi::FormatW(L"%zu step%ls left that cannot run: %ls has closed", left,
                                          left == 1 ? L" is" : L"s are", closed.c_str()));
}

void ScriptedUser::Fail(const Action& action, const std::wstring& what) {
    // Load numbers lines from 1, so 0 marks a step without a script line, and its message gets no
    // prefix.
    std::wstring failure = action.line ? winapi::FormatW(L"script line %d: ", action.line) : std::wstring();
    failure += what;
    m_failures.push_back(failure);
    Write(L"FAILED: " + failure + L"\n");
}

// Text is kept in m_output and, when a sink is set, also passed on at once, so progress can be
// followed while the script runs.
void ScriptedUser::Write(const std::wstring& text) {
    m_output += text;
    if (m_sink)
        m_sink(text);
}

void ScriptedUser::Perform(const Action& action, HWND active) {
    Window* root = Find(active);
    Window* target = nullptr;
    // The kinds named here work without a control; all others find theirs in the topmost dialog or
    // fail before anything is posted. The cases for them below can therefore use target without a
    // check. A key step is in between: it needs the control only when an id is given.
    bool needsControl = action.kind != Kind::Key && action.kind != Kind::ChooseTab && action.kind != Kind::Command &&
                        action.kind != Kind::Call && action.kind != Kind::Dump && action.kind != Kind::Save &&
                        action.kind != Kind::Screenshot;
    if (needsControl || (action.kind == Kind::Key && action.id)) {
        target = root ? detail::FindDescendant(*root, action.id, true) : nullptr;
        if (!target) {
            Fail(action, winapi::FormatW(L"control %u not found in the open dialog", action.id));
            return;
        }
    }
    auto post = [](Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
        ::PostMessage(w->handle, message, wParam, lParam);
    };
    switch (action.kind) {
        case Kind::Click: {
            // A disabled control gets the click all the same, as it would from a real mouse; the
            // trace only notes it.
            std::wstring note = detail::IsEnabledChain(*target) ? L"" : L" (disabled)";
            m_trace.push_back(winapi::FormatW(L"click %u", action.id) + note);
            post(target, WM_LBUTTONDOWN, MK_LBUTTON, Centre(*target));
            post(target, WM_LBUTTONUP, 0, Centre(*target));
            return;
        }
        case Kind::Type:
            m_trace.push_back(winapi::FormatW(L"type %u ", action.id) +
                              (IsPassword(*target) ? kHidden : Quote(action.text)));
            post(target, WM_LBUTTONDOWN, MK_LBUTTON, Centre(*target));
            post(target, WM_LBUTTONUP, 0, Centre(*target));
            // The click moves the focus as a person would, then the whole text is selected so that
            // the first character replaces it. With empty text nothing would replace the
            // selection, so a backspace deletes it.
            post(target, EM_SETSEL, 0, -1);
            if (action.text.empty())
                post(target, WM_CHAR, L'\b', 1);
            for (wchar_t ch : action.text)
                post(target, WM_CHAR, static_cast<WPARAM>(ch), 1);
            return;
        case Kind::Paste:
            m_trace.push_back(winapi::FormatW(L"paste %u ", action.id) +
                              (IsPassword(*target) ? kHidden : Quote(action.text)) +
                              (action.number ? L" with Shift+Insert" : L" with Ctrl+V"));
            // The clipboard is filled now, but the keystroke is only queued; the text must still
            // be there when the control handles it. If the clipboard refuses, nothing is posted.
            if (!PutClipboardText(target->handle, action.text)) {
                Fail(action, L"paste: the clipboard did not take the text");
                return;
            }
            post(target, WM_LBUTTONDOWN, MK_LBUTTON, Centre(*target));
            post(target, WM_LBUTTONUP, 0, Centre(*target));
            post(target, EM_SETSEL, 0, -1);
            if (action.number) {
                post(target, WM_KEYDOWN, VK_SHIFT, 1);
                post(target, WM_KEYDOWN, VK_INSERT, 1);
                post(target, WM_KEYUP, VK_INSERT, 1);
                post(target, WM_KEYUP, VK_SHIFT, 1);
            } else {
                post(target, WM_CHAR, 0x16, 1);  // Ctrl+V
            }
            return;
        case Kind::Key: {
            // The named control comes first, then the window with the focus, and last the dialog
            // itself, so a key such as Escape still arrives when nothing has the focus.
            Window* to = target ? target : Find(::GetFocus());
            if (!to)
                to = root;
            if (!to) {
                Fail(action, L"key: no window has the focus");
                return;
            }
            m_trace.push_back(winapi::FormatW(L"key %u to %u", static_cast<UINT>(action.number), to->id));
            post(to, WM_KEYDOWN, static_cast<WPARAM>(action.number), 1);
            post(to, WM_KEYUP, static_cast<WPARAM>(action.number), 1);
            return;
        }
        case Kind::ChooseRow: {
            // Rows count from 0, so a control with 3 rows takes 0 to 2. A class without a row
            // count gives -1, which makes the test below refuse any row.
            int rows = target->cls->rowCount ? target->cls->rowCount(*target) : -1;
            if (action.number < 0 || action.number >= rows) {
                Fail(action, winapi::FormatW(L"choose: %ls has no row %d (rows: %d)", Describe(*target).c_str(),
                                             action.number, rows));
                return;
            }
            m_trace.push_back(winapi::FormatW(L"choose %u row %d", action.id, action.number));
            post(target, detail::kInputChooseRow, static_cast<WPARAM>(action.number), 0);
            return;
        }
        case Kind::ChooseTab: {
            // The tab control is found by its fixed id, so the step needs none. The index is
            // passed on without a range check here.
            Window* tab = root ? detail::FindDescendant(*root, AFX_IDC_TAB_CONTROL, true) : nullptr;
            if (!tab) {
                Fail(action, L"tab: the open dialog has no tab control");
                return;
            }
            m_trace.push_back(winapi::FormatW(L"tab %d", action.number));
            post(tab, detail::kInputChooseTab, static_cast<WPARAM>(action.number), 0);
            return;
        }
        case Kind::Context:
            m_trace.push_back(winapi::FormatW(L"context %u", action.id));
            post(target, WM_RBUTTONDOWN, MK_RBUTTON, Centre(*target));
            post(target, WM_RBUTTONUP, 0, Centre(*target));
            return;
        case Kind::Command:
            if (!root) {
                Fail(action, L"command: no dialog is open");
                return;
            }
            m_trace.push_back(winapi::FormatW(L"command %u", action.id));
            // Reached when no menu took the step through TakeCommandChoice: the command goes
            // straight to the dialog, as a menu or accelerator would send it. Only the low 16 bits
            // of the id fit.
            post(root, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(action.id), 0), 0);
            return;
        case Kind::Mouse: {
            static const wchar_t* const kNames[] = {L"click", L"dblclick", L"rclick"};
            m_trace.push_back(winapi::FormatW(L"mouse %u %ls %d %d", action.id, kNames[action.number],
                                              static_cast<int>(action.from.x), static_cast<int>(action.from.y)));
            // The cast to WORD keeps the low 16 bits, so a negative coordinate survives for
            // receivers that read it as signed: -5 travels as 65531.
            LPARAM at = MAKELPARAM(static_cast<WORD>(action.from.x), static_cast<WORD>(action.from.y));
            post(target, WM_MOUSEMOVE, action.keys, at);
            if (action.number == kRightClick) {
                post(target, WM_RBUTTONDOWN, MK_RBUTTON | action.keys, at);
                post(target, WM_RBUTTONUP, action.keys, at);
                return;
            }
            // The masks give the buttons down after the event, so the button is in the down
            // message but not in the up message.
            post(target, WM_LBUTTONDOWN, MK_LBUTTON | action.keys, at);
            post(target, WM_LBUTTONUP, action.keys, at);
            // A double click follows a complete first click, and its second press arrives as
            // WM_LBUTTONDBLCLK in place of a button-down, the order in which Windows reports it.
            if (action.number == kDoubleClick) {
                post(target, WM_LBUTTONDBLCLK, MK_LBUTTON | action.keys, at);
                post(target, WM_LBUTTONUP, action.keys, at);
            }
            return;
        }
        case Kind::Drag: {
            m_trace.push_back(winapi::FormatW(L"drag %u %d %d %d %d", action.id, static_cast<int>(action.from.x),
                                              static_cast<int>(action.from.y), static_cast<int>(action.to.x),
                                              static_cast<int>(action.to.y)));
            // Each message goes to the window under the mouse, in its own
            // coordinates; the window system hands it to the capture's holder.
            POINT origin = detail::ClientOrigin(*target);
            HWND targetHandle = target->handle;
            auto send = [&](UINT message, WPARAM keys, LONG x, LONG y) {
                Window* still = Find(targetHandle);
                if (!still)
                    return;
                POINT screen{origin.x + x, origin.y + y};
                Window* under = root ? WindowAt(*root, screen) : nullptr;
                // Outside the dialog there is no window to hit, so the control itself gets the
                // message, with coordinates that may be negative or beyond its size.
                if (!under)
                    under = still;
                POINT at = detail::ClientOrigin(*under);
                post(under, message, keys,
                     MAKELPARAM(static_cast<WORD>(screen.x - at.x), static_cast<WORD>(screen.y - at.y)));
            };
            send(WM_MOUSEMOVE, action.keys, action.from.x, action.from.y);
            send(WM_LBUTTONDOWN, MK_LBUTTON | action.keys, action.from.x, action.from.y);
            // A person's drag passes through the points between.
            constexpr int kMoves = 4;
            for (int i = 1; i <= kMoves; ++i) {
                // Multiplying before dividing makes the last move land exactly on the end point:
                // from 0 to 10 the moves go to 2, 5, 7 and 10, while dividing first would stop at
                // 8.
                LONG x = action.from.x + (action.to.x - action.from.x) * i / kMoves;
                LONG y = action.from.y + (action.to.y - action.from.y) * i / kMoves;
                send(WM_MOUSEMOVE, MK_LBUTTON | action.keys, x, y);
            }
            send(WM_LBUTTONUP, action.keys, action.to.x, action.to.y);
            return;
        }
        case Kind::Save:
            // Only a file-save dialog takes the answer; reached here, none asked.
            Fail(action, L"save: no file-save dialog is open");
            return;
        case Kind::Call: {
            // A copy is called, so a callback may register another one under its own name without
            // destroying the function that is running.
            std::function<void()> callback = action.callback;
            if (!callback) {
                auto it = m_callbacks.find(action.text);
                if (it == m_callbacks.end()) {
                    Fail(action, L"call: no callback named " + Quote(action.text));
                    return;
                }
                callback = it->second;
            }
            m_trace.push_back(L"call " + action.text);
            callback();
            return;
        }
        case Kind::Screenshot: {
            m_trace.push_back(L"screenshot " + action.text);
            FrontEnd* frontEnd = AttachedFrontEnd();
            // Without a front end there is nothing to draw, so the step is traced and passes; the
            // same script can run with or without a display.
            if (!frontEnd)
                return;
            if (!root) {
                Fail(action, L"screenshot: no dialog is open");
                return;
            }
            std::error_code ignored;
            // An error here is not reported by itself; if the folder is missing, writing the
            // picture is what fails.
            std::filesystem::create_directories(m_screenshotFolder, ignored);
            std::string path = m_screenshotFolder + "/" + winapi::WideToUtf8(action.text) + ".png";
            std::wstring error;
            if (!frontEnd->Screenshot(root->handle, path, error)) {
                Fail(action, L"screenshot " + action.text + L": " + error);
                return;
            }
            m_screenshots.push_back(path);
            return;
        }
        case Kind::Dump:
            m_trace.push_back(L"dump");
            // A dump goes to the output and is no check: with no dialog open it says so and does
            // not count as a failure.
            Write(root ? DumpWindow(root->handle) : L"(no dialog open)\n");
            return;
        case Kind::Enabled:
        case Kind::Visible: {
            bool actual =
                action.kind == Kind::Enabled ? ::IsWindowEnabled(target->handle) : ::IsWindowVisible(target->handle);
            if (actual != (action.number != 0)) {
                Fail(action,
                     winapi::FormatW(L"expect %ls %ls: expected %ls, actual %ls",
                                     action.kind == Kind::Enabled ? L"enabled" : L"visible", Describe(*target).c_str(),
                                     action.number ? L"true" : L"false", actual ? L"true" : L"false"));
            }
            return;
        }
        case Kind::Text: {
            int length = static_cast<int>(::SendMessage(target->handle, WM_GETTEXTLENGTH, 0, 0));
            // One more place than the length, because WM_GETTEXT also writes a terminator. It
            // returns the characters without it, so "Hello" takes a buffer of 6 and is cut back to
            // 5 before the comparison.
            std::wstring actual(static_cast<size_t>(length) + 1, L'\0');
            actual.resize(static_cast<size_t>(
                ::SendMessage(target->handle, WM_GETTEXT, actual.size(), reinterpret_cast<LPARAM>(actual.data()))));
            if (actual != action.text) {
                bool hide = IsPassword(*target);
                // The quoted temporaries live until the whole call has finished, so their c_str()
                // pointers are valid while the message is formatted.
                Fail(action, winapi::FormatW(L"expect text %ls: expected %ls, actual %ls", Describe(*target).c_str(),
                                             hide ? kHidden : Quote(action.text).c_str(),
                                             hide ? kHidden : Quote(actual).c_str()));
            }
            return;
        }
        case Kind::Checked: {
            // The states are those of a button: 0 unchecked, 1 checked, 2 indeterminate.
            int actual = static_cast<int>(::SendMessage(target->handle, BM_GETCHECK, 0, 0));
            if (actual != action.number) {
                Fail(action, winapi::FormatW(L"expect checked %ls: expected %d, actual %d", Describe(*target).c_str(),
                                             action.number, actual));
            }
            return;
        }
        case Kind::Rows: {
            // A control of a class without rows fails with its own message, even when 0 rows are
            // expected.
            if (!target->cls->rowCount) {
                Fail(action, winapi::FormatW(L"expect rows %ls: the control has no rows", Describe(*target).c_str()));
                return;
            }
            int actual = target->cls->rowCount(*target);
            if (actual != action.number) {
                Fail(action, winapi::FormatW(L"expect rows %ls: expected %d, actual %d", Describe(*target).c_str(),
                                             action.number, actual));
            }
            return;
        }
    }
}

// Returns an empty string when the window does not exist.
std::wstring DumpWindow(HWND window) {
    std::wstring out;
    if (Window* w = Find(window))
        DumpInto(*w, 0, out);
    return out;
}

}  // namespace ui
