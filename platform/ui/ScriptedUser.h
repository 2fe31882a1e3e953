// The scripted user: what a person would do in the dialogs, as a list of
// steps the modal loops consume whenever their queue is empty. Input steps
// become the messages the window system would deliver (and a disabled
// control gets none of them); expectations are checked against the model
// and a failing one names the control, the expected and the actual value;
// a dump writes the open dialog's windows. The text of an ES_PASSWORD edit
// never appears in dumps, traces or failures.
//
// Steps come from the C++ calls below or from a script, one step a line:
//   click <id>                 type <id> "<text>"      key [<id>] <RETURN|ESCAPE|TAB|SPACE|BACK|number>
//   paste <id> "<text>" [ctrl-v|shift-insert]   (the clipboard gets the text, as
//                              another program's copy leaves it; then a click
//                              into the edit, its text selected, and Ctrl+V or
//                              Shift+Insert: the edit takes the text whole or
//                              refuses it, as it would take it typed)
//   choose <id> <row>          tab <index>             context <id>
//   command <id>               call <name>             dump
//   expect enabled|visible <id> true|false
//   expect text <id> "<text>"  expect checked <id> <0|1|2>   expect rows <id> <n>
//   mouse <id> click|dblclick|rclick <x> <y> [shift] [control]
//   drag <id> <x1> <y1> <x2> <y2> [shift] [control]
//   save "<path>" | save cancel   (answers the next file-save dialog)
//   screenshot <name>           (letters, digits, '-', '_' and '.')
// Points are in the control's client coordinates. A screenshot is written
// by an attached front end as <folder>/<name>.png; without one the step is
// only recorded, so a script runs the same headless.
// '#' starts a comment line; texts take \" \\ \n escapes. Controls are found
// by id in the innermost modal window, pages of a sheet only while shown.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/UiTypes.h"

namespace ui {

class ScriptedUser {
public:
    ScriptedUser();
    ~ScriptedUser();
    ScriptedUser(const ScriptedUser&) = delete;
    ScriptedUser& operator=(const ScriptedUser&) = delete;

    ScriptedUser& Click(UINT id);
    // Clicks into the edit, selects its text and types over it.
    ScriptedUser& Type(UINT id, std::wstring text);
    // Puts the text on the clipboard, clicks into the edit, selects its
    // text and pastes over it with Ctrl+V, or Shift+Insert.
    ScriptedUser& Paste(UINT id, std::wstring text, bool shiftInsert = false);
    // To the focused window, or to the control.
    ScriptedUser& Key(UINT virtualKey);
    ScriptedUser& Key(UINT id, UINT virtualKey);
    ScriptedUser& ChooseRow(UINT id, int row);
    ScriptedUser& ChooseTab(int index);
    ScriptedUser& ContextMenu(UINT id);
    // The command of an open popup menu, or else a command to the dialog.
    ScriptedUser& ChooseCommand(UINT command);
    ScriptedUser& Call(std::function<void()> callback);
    ScriptedUser& Call(std::wstring name);
    ScriptedUser& ExpectEnabled(UINT id, bool enabled);
    ScriptedUser& ExpectVisible(UINT id, bool visible);
    ScriptedUser& ExpectText(UINT id, std::wstring text);
    ScriptedUser& ExpectChecked(UINT id, int check);
    ScriptedUser& ExpectRows(UINT id, int rows);
    ScriptedUser& Dump();
    // Mouse input at a point of the control, with MK_SHIFT / MK_CONTROL.
    ScriptedUser& ClickAt(UINT id, POINT point, UINT keys = 0);
    ScriptedUser& DoubleClickAt(UINT id, POINT point, UINT keys = 0);
    ScriptedUser& RightClickAt(UINT id, POINT point, UINT keys = 0);
    // Left button down at `from`, moves towards `to`, button up at `to`;
    // the moves reach whichever window holds the capture.
    ScriptedUser& Drag(UINT id, POINT from, POINT to, UINT keys = 0);
    // The answer to the next file-save dialog: a path, or cancel.
    ScriptedUser& AnswerSave(std::wstring path);
    ScriptedUser& CancelSave();
    // The picture of the innermost modal window with what it has open.
    ScriptedUser& Screenshot(std::wstring name);
    // Where screenshots go: $PEXOL_SCREENSHOTS, else "screenshots".
    void SetScreenshotFolder(std::string folder) { m_screenshotFolder = std::move(folder); }
    const std::string& ScreenshotFolder() const { return m_screenshotFolder; }
    // The files written, oldest first.
    const std::vector<std::string>& Screenshots() const { return m_screenshots; }

    // Appends the script's steps; ui::UiError naming the line for a step
    // that does not parse (then nothing of the script is added).
    void Load(std::wstring_view script);
    void LoadFile(const std::string& path);
    void RegisterCallback(std::wstring name, std::function<void()> callback);

    const std::vector<std::wstring>& Failures() const { return m_failures; }
    const std::vector<std::wstring>& Trace() const { return m_trace; }
    const std::wstring& Output() const { return m_output; }
    // Where dumps and failures are written as they happen (a host program
    // prints them); they are collected either way.
    void SetOutput(std::function<void(const std::wstring&)> sink) { m_sink = std::move(sink); }
    bool Done() const { return m_next >= m_steps.size(); }

    // Makes the user the one the modal loops of this thread ask.
    class Scope {
    public:
        explicit Scope(ScriptedUser& user);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ScriptedUser* m_previous;
    };
    static ScriptedUser* Current();

    // For the modal loops: performs the next step; false when none is left.
    bool Step();
    void ReportStalled(HWND window);
    // For popup menus: the next step's command when the next step chooses
    // one.
    std::optional<UINT> TakeCommandChoice();
    // For popup menus: performs the next step when it is a screenshot.
    bool NextIsScreenshot() const { return !Done() && m_steps[m_next].kind == Kind::Screenshot; }
    bool TakeScreenshotStep();
    // For the file-save dialog: true with the path (empty: cancel) when the
    // next step answers it.
    bool TakeSaveAnswer(std::wstring& path);
    // A choice the dialogs could not carry out (a disabled menu item ...).
    void ReportFailure(const std::wstring& what);
    // After the dialog `closed` has ended: a step still left could never
    // run, which fails the script (naming the first such step's line).
    void ReportStepsLeft(const std::wstring& closed);

private:
    enum class Kind {
        Click,
        Type,
        Paste,
        Key,
        ChooseRow,
        ChooseTab,
        Context,
        Command,
        Call,
        Enabled,
        Visible,
        Text,
        Checked,
        Rows,
        Dump,
        Mouse,
        Drag,
        Save,
        Screenshot
    };
    struct Action {
        Action(Kind k, UINT i = 0, int n = 0, std::wstring t = {}, std::function<void()> c = {})
            : kind(k), id(i), number(n), text(std::move(t)), callback(std::move(c)) {}
        Kind kind;
        UINT id = 0;
        int number = 0;
        std::wstring text;
        std::function<void()> callback;
        int line = 0;
        POINT from{0, 0};
        POINT to{0, 0};
        UINT keys = 0;
    };

    ScriptedUser& Add(Action action);
    void Perform(const Action& action, HWND active);
    void Fail(const Action& action, const std::wstring& what);
    void Write(const std::wstring& text);

    std::deque<Action> m_steps;
    size_t m_next = 0;
    std::map<std::wstring, std::function<void()>> m_callbacks;
    std::vector<std::wstring> m_failures;
    std::vector<std::wstring> m_trace;
    std::wstring m_output;
    std::function<void(const std::wstring&)> m_sink;
    std::string m_screenshotFolder;
    std::vector<std::string> m_screenshots;
};

// The window and its descendants, one line each.
std::wstring DumpWindow(HWND window);

}  // namespace ui
