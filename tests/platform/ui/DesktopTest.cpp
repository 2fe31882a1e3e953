// The desktop calls the dialogs make: clipboard, file-save dialog, folders,
// the shell's "open", the system time and the host's help library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ControlHost.h"
#include "platform/winapi/Registry.h"
#include "tests/support/TempRoot.h"

using uitest::ControlHost;
namespace fs = std::filesystem;

namespace {

// Makes the Windows-style desktop calls and checks both what they return and what they leave
// behind. The tests share process-wide state: the clipboard, the list of opened folders, the
// current desktop, the registry value for the installation folder, the environment and the working
// directory. A test therefore clears, replaces or restores what it relies on around each call.
// Memory blocks start out with the caller and pass to the clipboard only when it accepts them;
// save dialogs get their answer either from a replacement desktop or from a scripted user.
HGLOBAL BlockOf(const std::string& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1);
    // Copies the zero that c_str() puts after the text as well, hence the extra byte in the
    // allocation. Readers of CF_TEXT find the end by it.
    std::memcpy(GlobalLock(block), bytes.c_str(), bytes.size() + 1);
    // The lock has to be gone before the block is offered: SetClipboardData refuses a locked
    // block, as MisuseFailsAndLosesNothing shows.
    GlobalUnlock(block);
    return block;
}

TEST(ClipboardTest, TextBytesReadBackUnchanged) {
    ControlHost host;
    // Narrow text as the log copies it, with bytes above 127 and line ends.
    const std::string text = "2026-12-13 23:40:05.123 Verbindung \xC3\xBC\x62\x65r \xFF\r\nrow 2 ";
    HGLOBAL block = BlockOf(text);
    ASSERT_TRUE(OpenClipboard(host.m_hWnd));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_EQ(SetClipboardData(CF_TEXT, block), block);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(GlobalLock(block), nullptr);  // the clipboard took it

    ASSERT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    // Reading needs no owner window, and the clipboard is not emptied here, so the text set in the
    // earlier open/close pair is still there.
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_TEXT);
    ASSERT_NE(data, nullptr);
    // The size must be exact, terminating zero included. Rounding it up to some allocation unit
    // would fail here.
    ASSERT_EQ(GlobalSize(data), text.size() + 1);
    EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(data))), text);
    GlobalUnlock(data);
    // Only CF_TEXT was set, and no Unicode form is made from it on request.
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    EXPECT_TRUE(CloseClipboard());
}

TEST(ClipboardTest, MisuseFailsAndLosesNothing) {
    ControlHost host;
    HGLOBAL block = BlockOf("kept");
    // Not open: nothing changes and the caller still owns the block.
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_EQ(SetClipboardData(CF_TEXT, block), nullptr);
    ASSERT_TRUE(OpenClipboard(host.m_hWnd));
    EXPECT_FALSE(OpenClipboard(host.m_hWnd));  // already open
    // A block still locked, or not a block at all, is refused.
    GlobalLock(block);
    EXPECT_EQ(SetClipboardData(CF_TEXT, block), nullptr);
    GlobalUnlock(block);
    EXPECT_EQ(SetClipboardData(CF_TEXT, reinterpret_cast<HANDLE>(0x1234)), nullptr);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    // Both refused calls left the block with the caller: it can still be locked, holds its text,
    // and is the caller's to free.
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(block)), "kept");
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalFree(block), block);  // twice: refused
    EXPECT_EQ(GlobalLock(block), nullptr);
}

// Owns a new, uniquely named folder and deletes it with all its contents at the end of the scope.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pexol-ui-XXXXXX").string();
        // mkdtemp writes the final name over the six X characters, so it needs the string's
        // writable buffer and not a copy or a literal.
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The error_code form keeps remove_all from throwing on file system errors inside a
        // destructor; a folder that can't be removed is left behind silently.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path File(const std::string& name, const std::string& bytes = "x") const {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a caller gets the path.
        std::ofstream(path / name) << bytes;
        return path / name;
    }
};

TEST(ShellTest, OnlyAnExistingFolderIsOpened) {
    TempFolder temp;
    fs::create_directories(temp.path / "certs");
    const std::wstring folder = (temp.path / "certs").wstring();
    const std::wstring file = temp.File("run.sh", "#!/bin/sh\ntouch pwned\n").wstring();
    const std::wstring missing = (temp.path / "missing").wstring();
    struct Case {
        const char* name;
        const wchar_t* verb;
        std::wstring path;
        const wchar_t* parameters;
        bool opened;
    };
    const Case cases[] = {
        {"folder", L"open", folder, nullptr, true},
        {"folder, default verb", nullptr, folder, nullptr, true},
        {"file", L"open", file, nullptr, false},
        {"missing path", L"open", missing, nullptr, false},
        {"relative path", L"open", L"certs", nullptr, false},
        {"other verb", L"runas", folder, nullptr, false},
        {"parameters", L"open", folder, L"--now", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so a refused call has to show an empty list and an accepted one
        // exactly its own folder.
        ui::ClearOpenedFolders();
        auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, c.verb, c.path.c_str(), c.parameters, nullptr, SW_SHOWDEFAULT));
        // ShellExecute reports success with a value above 32; values up to 32 are error codes.
        EXPECT_EQ(result > 32, c.opened);
        EXPECT_EQ(ui::OpenedFolders(), c.opened ? std::vector<std::wstring>{c.path} : std::vector<std::wstring>{});
    }
    auto narrow = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "open", (temp.path / "certs").string().c_str(), nullptr, nullptr, SW_SHOWDEFAULT));
    EXPECT_GT(narrow, 32);
    EXPECT_FALSE(fs::exists(temp.path / "pwned"));
}

TEST(FolderTest, CreateDirectoryGivesTheShellsCodes) {
    TempFolder temp;
    const fs::path file = temp.File("plain.txt");
    struct Case {
        const char* name;
        fs::path path;
        int code;
    };
    // The order matters: "again" expects ERROR_ALREADY_EXISTS only because the case before it has
    // created the same path.
    const Case cases[] = {
        {"new, with parents", temp.path / "a" / "b" / "c", ERROR_SUCCESS},
        {"again", temp.path / "a" / "b" / "c", ERROR_ALREADY_EXISTS},
        {"a file there", file, ERROR_FILE_EXISTS},
        {"under a file", file / "sub", ERROR_PATH_NOT_FOUND},
        {"relative", fs::path("relative") / "dir", ERROR_BAD_PATHNAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SHCreateDirectoryExW(nullptr, c.path.wstring().c_str(), nullptr), c.code);
    }
    EXPECT_TRUE(fs::is_directory(temp.path / "a" / "b" / "c"));
    EXPECT_EQ(SHCreateDirectoryExA(nullptr, (temp.path / "d").string().c_str(), nullptr), ERROR_SUCCESS);
}

TEST(FolderTest, DocumentsFolderFromTheEnvironment) {
    const char* xdg = std::getenv("XDG_DOCUMENTS_DIR");
    const char* home = std::getenv("HOME");
    // Copied at once, because the pointers from getenv may no longer be valid after setenv or
    // unsetenv.
    std::string oldXdg = xdg ? xdg : "";
    std::string oldHome = home ? home : "";
    ::setenv("HOME", "/home/operator", 1);
    ::setenv("XDG_DOCUMENTS_DIR", "/data/Dokumente", 1);
    // The XDG variable wins over HOME. These checks use EXPECT and not ASSERT, so that a failure
    // still reaches the restoring code below.
    EXPECT_EQ(ui::DocumentsFolder(), L"/data/Dokumente");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_EQ(ui::DocumentsFolder(), L"/home/operator/Documents");
    // The variable is unset at this point, so only a value that existed before has to be put back.
    // HOME was overwritten and needs both branches.
    if (xdg)
        ::setenv("XDG_DOCUMENTS_DIR", oldXdg.c_str(), 1);
    if (home)
        ::setenv("HOME", oldHome.c_str(), 1);
    else
        ::unsetenv("HOME");
}

// A front end's desktop: notes what the dialogs ask.
class NotingDesktop : public ui::Desktop {
public:
    ui::SaveRequest request;
    std::optional<std::wstring> answer;
    std::vector<std::wstring> opened;
    // Returns at once with whatever answer holds, so a test has to set answer before it opens the
    // dialog.
    std::optional<std::wstring> AskSavePath(const ui::SaveRequest& r) override {
        request = r;
        return answer;
    }
    // The third field of SYSTEMTIME is the day of the week, 0 for Sunday; the day of the month
    // comes fourth.
    SYSTEMTIME SystemTime() override { return SYSTEMTIME{2026, 12, 0, 13, 23, 40, 5, 123}; }
    void OpenFolder(const std::wstring& path) override { opened.push_back(path); }
};

// Installs a desktop for one scope. The destructor sets null and not the desktop that was there
// before, so scopes can't be nested usefully.
struct DesktopScope {
    explicit DesktopScope(ui::Desktop& desktop) { ui::SetDesktop(&desktop); }
    ~DesktopScope() { ui::SetDesktop(nullptr); }
};

// The buffer is both input and output: it holds the proposed name before the call and the chosen
// path after it. The structure only points to it, so it must outlive the call, and size counts
// characters, not bytes.
OPENFILENAMEW SaveDialog(wchar_t* buffer, DWORD size) {
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    // Description and pattern each end with a zero, and an empty string ends the list. This makes
    // one pair, "Log Files" and "*.log".
    ofn.lpstrFilter = L"Log Files\0*.log\0\0";
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = size;
    ofn.lpstrInitialDir = L"/home/operator/Documents";
    ofn.lpstrTitle = L"Save the log";
    ofn.lpstrDefExt = L"log";
    return ofn;
}

TEST(SaveDialogTest, AFrontEndSeesTheRequestAndTheTime) {
    NotingDesktop desktop;
    // Declared after desktop and so destroyed before it; the installed pointer never outlives its
    // object.
    DesktopScope scope(desktop);
    desktop.answer = L"/home/operator/Documents/today";
    wchar_t path[260] = L"OpcUa_Trace.log";
    OPENFILENAMEW ofn = SaveDialog(path, 260);
    ASSERT_TRUE(GetSaveFileNameW(&ofn));
    EXPECT_EQ(desktop.request.title, L"Save the log");
    EXPECT_EQ(desktop.request.proposedName, L"OpcUa_Trace.log");
    ASSERT_EQ(desktop.request.filters.size(), 1u);
    EXPECT_EQ(desktop.request.filters[0], (std::pair<std::wstring, std::wstring>{L"Log Files", L"*.log"}));
    EXPECT_EQ(desktop.request.defaultExtension, L"log");
    EXPECT_EQ(desktop.request.startFolder, L"/home/operator/Documents");
    EXPECT_STREQ(path, L"/home/operator/Documents/today.log");  // the default extension added
    // nFileOffset is the index of the file name in the path: "/home/operator/Documents/" has 25
    // characters, so the name starts at 25.
    EXPECT_EQ(path + ofn.nFileOffset, std::wstring(L"today.log"));

    EXPECT_EQ(ui::SystemTime().wMilliseconds, 123);
    // With a desktop installed, the shell call ends in its OpenFolder.
    ShellExecuteW(nullptr, L"open", fs::temp_directory_path().wstring().c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
    EXPECT_EQ(desktop.opened.size(), 1u);
}

TEST(SaveDialogTest, TheScriptedUserAnswersOrCancels) {
    struct Case {
        const char* name;
        std::wstring script;
        DWORD size;
        BOOL result;
        DWORD error;
        std::wstring path;
    };
    const Case cases[] = {
        {"answered", L"save \"/tmp/logs/trace.txt\"", 260, TRUE, 0, L"/tmp/logs/trace.txt"},
        {"cancelled", L"save cancel", 260, FALSE, 0, L"OpcUa_Trace.log"},
        {"no answer in the script", L"dump", 260, FALSE, 0, L"OpcUa_Trace.log"},
        {"path too long for the buffer", L"save \"/tmp/a/very/long/folder/trace.log\"", 20, FALSE, FNERR_BUFFERTOOSMALL,
         L"OpcUa_Trace.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlHost host;
        std::vector<wchar_t> buffer(c.size, L'\0');
        std::wcscpy(buffer.data(), L"OpcUa_Trace.log");
        // The size limit includes the terminating zero. In the last case the answer has 33
        // characters and needs 34 places where there are 20, while the proposed name needs only 16
        // and stays in the buffer.
        OPENFILENAMEW ofn = SaveDialog(buffer.data(), c.size);
        // Neither -1 nor 99 is expected by any case, so the checks fail if the queued call never
        // runs.
        BOOL result = -1;
        DWORD error = 99;
        ui::ScriptedUser user;
        // Queued ahead of the script: the dialog opens inside this step and takes its answer from
        // the script line that follows.
        user.Call([&] {
            result = GetSaveFileNameW(&ofn);
            // Read straight after the dialog, since it describes the latest common dialog call.
            // FALSE together with 0 means cancelled, not failed.
            error = CommDlgExtendedError();
        });
        user.Load(c.script);
        host.Run(user);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(std::wstring(buffer.data()), c.path);
    }
}

void SetInstallationFolder(const std::string& folder) {
    HKEY key = nullptr;
    // A failed ASSERT in a helper returns only from the helper; the calling test goes on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tessaro\\Tamzo\\Pexol", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::wstring value(folder.begin(), folder.end());
    // The registry wants the size in bytes, with the terminating zero of a REG_SZ value counted
    // in.
    RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

TEST(HelpLibraryTest, ABareNameLoadsOnlyFromTheHostInstallationFolder) {
    TempRoot root;
    TempFolder work;
    TempFolder installation;
    // The same library planted under every name a search could try.
    for (const char* name : {"pexol50.dll", "pexol50.so", "libpexol50.so"}) {
        fs::copy_file(PEXOL_UI_TEST_HELP, work.path / name);
    }
    const fs::path previous = fs::current_path();
    fs::current_path(work.path);
    // Declared after the temporary folders and so destroyed first: the process leaves the work
    // folder before that folder is deleted.
    struct Restore {
        fs::path to;
        ~Restore() { fs::current_path(to); }
    } restore{previous};

    // Not installed, or installed without the library: nothing loads.
    EXPECT_EQ(ui::LoadLibraryA("pexol50.dll"), nullptr);
    SetInstallationFolder(installation.path.string());
    EXPECT_EQ(ui::HostInstallationFolder(), installation.path.string());
    // The installation folder is still empty, while the working directory holds a loadable copy
    // under each plain name. Null shows that the working directory is not searched.
    for (const char* name : {"pexol50.dll", "./pexol50.dll", "pexol50.so", "../pexol50.dll"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ui::LoadLibraryA(name), nullptr);
    }
    EXPECT_EQ(GetModuleHandleA("pexol50.dll"), nullptr);
    // A relative installation folder is not trusted either.
    SetInstallationFolder(".");
    // "." would lead to the work folder, where copies do exist, so null here comes from refusing
    // the folder and not from a missing file.
    EXPECT_EQ(ui::LoadLibraryA("pexol50.dll"), nullptr);

    // The host's own copy loads, by its absolute path, and answers.
    SetInstallationFolder(installation.path.string() + "/");
    fs::copy_file(PEXOL_UI_TEST_HELP, installation.path / "pexol50.so");
    // Only pexol50.so was copied, so the ".dll" name asked for is mapped to the ".so" file. The
    // slash at the end of the folder does no harm.
    HMODULE help = ui::LoadLibraryA("pexol50.dll");
    ASSERT_NE(help, nullptr);
    // The loaded module is found by the name it was asked for, whatever the case of its letters.
    EXPECT_EQ(GetModuleHandleA("PEXOL50.DLL"), help);
    using Help = int (*)(void*, const char*, int, int, int, int);
    auto call = reinterpret_cast<Help>(GetProcAddress(help, "QVHtmlHelpA"));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(nullptr, "/opt/pexol/help/sarvel.chm", 0, 0, 1, 4), 104);
    EXPECT_EQ(GetProcAddress(help, "NoSuchCall"), nullptr);
}

}  // namespace
