/*
 * Implements Windows-style calls for global memory, the clipboard, the save dialog, folder
 * creation, shell open and library lookup on top of standard C++ and a replaceable ui::Desktop.
 * The free functions check arguments, handles and clipboard ownership, then hand desktop-dependent
 * work to ui::CurrentDesktop(), the built-in object until SetDesktop installs another. Memory
 * blocks, clipboard state, opened folders and loaded libraries are process-wide records, each
 * behind its own non-recursive mutex. Where two are held together, the clipboard mutex comes
 * before the memory mutex. A clipboard session runs from OpenClipboard to CloseClipboard on one
 * thread.
 */
#include "platform/ui/Desktop.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ui/ScriptedUser.h"
#include "platform/ui/Wnd.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"
#include "platform/winapi/Time.h"

namespace fs = std::filesystem;

namespace {

// ---- Global memory ----
struct Block {
    // Sized once in GlobalAlloc and not resized afterwards, so a pointer from GlobalLock stays
    // valid after the mutex is released, until the block is erased.
    std::vector<char> bytes;
    // Outstanding GlobalLock calls. SetClipboardData refuses a block while this is above zero.
    int locks = 0;
};

// Maps handles to blocks. A handle is a counter value cast to a pointer, not an address, so it
// must go through GlobalLock before any byte is read.
struct Memory {
    std::mutex mutex;
    std::map<uintptr_t, std::unique_ptr<Block>> blocks;
    // Only ever incremented, so a stale handle does not come to name a newer block, and a null
    // handle finds nothing.
    uintptr_t next = 0x50000;
};

Memory& Blocks() {
    static Memory memory;
    return memory;
}

// ---- Clipboard ----
struct Clipboard {
    // Held for the length of one call, not for the whole session; the open flag and the thread id
    // carry the session between calls.
    std::mutex mutex;
    bool open = false;
    HWND owner = nullptr;
    std::thread::id thread;
    // Freed together by FreeHandedOut when the clipboard is emptied or closed, so callers of
    // GetClipboardData do not free them.
    std::vector<HGLOBAL> handedOut;  // blocks GetClipboardData gave
};

Clipboard& TheClipboard() {
    static Clipboard clipboard;
    return clipboard;
}

// Only the thread that opened the clipboard may use it.
bool OpenedByThisThread(Clipboard& clipboard) {
    // The caller must already hold clipboard.mutex, since open and thread are read here without
    // locking.
    if (clipboard.open && clipboard.thread == std::this_thread::get_id())
        return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

// Needs clipboard.mutex held, and memory.mutex not held because GlobalFree takes it. A block that
// the caller has already freed only sets the last error, as its key is not handed out again.
void FreeHandedOut(Clipboard& clipboard) {
    for (HGLOBAL block : clipboard.handedOut)
        GlobalFree(block);
    clipboard.handedOut.clear();
}

// Per thread, so a dialog on one thread cannot overwrite the code another thread is about to read
// through CommDlgExtendedError.
thread_local DWORD t_dialogError = 0;
constexpr int kFilenameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE

// ---- Desktop ----
ui::Desktop& BuiltIn() {
    static ui::Desktop desktop;
    return desktop;
}

// Not owned: a desktop passed to SetDesktop must outlive its use. Null selects the built-in one.
std::atomic<ui::Desktop*> g_desktop{nullptr};

struct Opened {
    std::mutex mutex;
    std::vector<std::wstring> folders;
};

Opened& OpenedRecord() {
    static Opened opened;
    return opened;
}

struct Loaded {
    std::mutex mutex;
    // Filled by ui::LoadLibraryA for host libraries only; a library loaded by absolute path is not
    // entered, so GetModuleHandleA does not find it.
    std::map<std::string, HMODULE> byName;  // bare names, lower case
};

Loaded& LoadedLibraries() {
    static Loaded loaded;
    return loaded;
}

// Rejects separators, "." and ".." because the name is appended to the host folder, and any of
// these could make the result point outside it.
bool IsBareName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name != "." && name != "..";
}

// Changes only A to Z, whatever the locale, so the bytes of non-ASCII UTF-8 characters pass
// through untouched.
std::string LowerAscii(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
}

// "pexol50.dll" -> "pexol50"
std::string Stem(const std::string& name) {
    std::string lower = LowerAscii(name);
    // The size must exceed 4, so a name that is just ".dll" is kept instead of becoming empty. The
    // suffix is matched without regard to case, but the stem keeps its own case for the file name.
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0)
        return name.substr(0, name.size() - 4);
    return name;
}

// Walks a list of NUL-terminated strings closed by an empty one: "Text\0*.txt\0All\0*.*\0\0" gives
// the pairs (Text, *.txt) and (All, *.*).
std::vector<std::pair<std::wstring, std::wstring>> ParseFilter(LPCWSTR filter) {
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    if (!filter)
        return pairs;
    const wchar_t* p = filter;
    while (*p) {
        std::wstring name = p;
        p += name.size() + 1;
        // A name whose pattern is missing or empty ends the list and is dropped; reading on would
        // run past the closing NUL.
        if (!*p)
            break;
        std::wstring pattern = p;
        p += pattern.size() + 1;
        pairs.emplace_back(std::move(name), std::move(pattern));
    }
    return pairs;
}

}  // namespace

// ---- Global memory ----------------------------------------------------------------------
HGLOBAL GlobalAlloc(UINT, SIZE_T dwBytes) {
    // The flags are ignored: each block behaves as movable and zeroed. A zero size still yields a
    // live handle, although GlobalLock then returns null for it.
    Memory& memory = Blocks();
    std::lock_guard<std::mutex> lock(memory.mutex);
    auto block = std::make_unique<Block>();
    // An impossible size throws length_error and exhausted memory throws bad_alloc; both end here
    // before a key is used up.
    try {
        block->bytes.assign(dwBytes, '\0');  // always zeroed
    } catch (const std::exception&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    uintptr_t key = memory.next++;
    memory.blocks.emplace(key, std::move(block));
    return reinterpret_cast<HGLOBAL>(key);
}

LPVOID GlobalLock(HGLOBAL hMem) {
    Memory& memory = Blocks();
    std::lock_guard<std::mutex> lock(memory.mutex);
    auto it = memory.blocks.find(reinterpret_cast<uintptr_t>(hMem));
    if (it == memory.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Counted even when the result below is null for an empty block, so a null result alone does
    // not mean the handle was bad.
    ++it->second->locks;
    // A zero-size block has no bytes to give.
    return it->second->bytes.empty() ? nullptr : it->second->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL hMem) {
    Memory& memory = Blocks();
    std::lock_guard<std::mutex> lock(memory.mutex);
    auto it = memory.blocks.find(reinterpret_cast<uintptr_t>(hMem));
    if (it == memory.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (it->second->locks > 0)
        --it->second->locks;
    // FALSE means either "no locks left" or "bad handle"; clearing the last error lets the caller
    // tell the two apart.
    SetLastError(ERROR_SUCCESS);
    return it->second->locks > 0 ? TRUE : FALSE;
}

// Returns 0 both for an unknown handle and for an empty block, and leaves the last error alone in
// either case.
SIZE_T GlobalSize(HGLOBAL hMem) {
    Memory& memory = Blocks();
    std::lock_guard<std::mutex> lock(memory.mutex);
    auto it = memory.blocks.find(reinterpret_cast<uintptr_t>(hMem));
    return it == memory.blocks.end() ? 0 : it->second->bytes.size();
}

// The lock count is not consulted: erasing the entry destroys the bytes, and pointers obtained
// from GlobalLock end with it.
HGLOBAL GlobalFree(HGLOBAL hMem) {
    Memory& memory = Blocks();
    std::lock_guard<std::mutex> lock(memory.mutex);
    if (!memory.blocks.erase(reinterpret_cast<uintptr_t>(hMem))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return hMem;
    }
    return nullptr;
}

// ---- Clipboard --------------------------------------------------------------------------
BOOL OpenClipboard(HWND hWndNewOwner) {
    Clipboard& clipboard = TheClipboard();
    std::lock_guard<std::mutex> lock(clipboard.mutex);
    // A second open fails even on the thread that already has the clipboard open, so each
    // successful open needs its own close first.
    if (clipboard.open) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    clipboard.open = true;
    clipboard.owner = hWndNewOwner;
    clipboard.thread = std::this_thread::get_id();
    return TRUE;
}

BOOL EmptyClipboard() {
    Clipboard& clipboard = TheClipboard();
    std::lock_guard<std::mutex> lock(clipboard.mutex);
    if (!OpenedByThisThread(clipboard))
        return FALSE;
    // Blocks already given out describe the old content and end with it.
    FreeHandedOut(clipboard);
    // The desktop is called with clipboard.mutex held, here and in the other clipboard calls, so a
    // replacement desktop must not call these functions back or it would block on itself.
    ui::CurrentDesktop().ClearClipboard();
    return TRUE;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
    Clipboard& clipboard = TheClipboard();
    std::lock_guard<std::mutex> lock(clipboard.mutex);
    if (!OpenedByThisThread(clipboard))
        return nullptr;
    std::string bytes;
    {
        // This scope releases the memory mutex before the desktop is called.
        Memory& memory = Blocks();
        std::lock_guard<std::mutex> blocks(memory.mutex);
        auto it = memory.blocks.find(reinterpret_cast<uintptr_t>(hMem));
        // A locked block is still being written.
        if (it == memory.blocks.end() || it->second->locks > 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // The bytes are copied out and the block erased, so the handle returned below only signals
        // success and can no longer be locked. On the failure paths above the block is untouched
        // and still belongs to the caller.
        bytes.assign(it->second->bytes.begin(), it->second->bytes.end());
        memory.blocks.erase(it);  // the clipboard owns it now
    }
    ui::CurrentDesktop().PutClipboard(uFormat, std::move(bytes));
    return hMem;
}

HANDLE GetClipboardData(UINT uFormat) {
    Clipboard& clipboard = TheClipboard();
    std::lock_guard<std::mutex> lock(clipboard.mutex);
    if (!OpenedByThisThread(clipboard))
        return nullptr;
    std::optional<std::string> bytes = ui::CurrentDesktop().ClipboardData(uFormat);
    // An absent format gives null without setting the last error.
    if (!bytes)
        return nullptr;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes->size());
    if (!block)
        return nullptr;
    // GlobalLock returns null for an empty block, so there is nothing to copy into. The unlock
    // hands the block over with a lock count of zero.
    if (!bytes->empty()) {
        std::memcpy(GlobalLock(block), bytes->data(), bytes->size());
        GlobalUnlock(block);
    }
    clipboard.handedOut.push_back(block);
    return block;
}

// Works without opening the clipboard; the mutex is still needed because another thread may be
// changing the content.
BOOL IsClipboardFormatAvailable(UINT format) {
    Clipboard& clipboard = TheClipboard();
    std::lock_guard<std::mutex> lock(clipboard.mutex);
    return ui::CurrentDesktop().ClipboardData(format).has_value();
}

BOOL CloseClipboard() {
    Clipboard& clipboard = TheClipboard();
    std::lock_guard<std::mutex> lock(clipboard.mutex);
    if (!OpenedByThisThread(clipboard))
        return FALSE;
    FreeHandedOut(clipboard);
    clipboard.open = false;
    clipboard.owner = nullptr;
    return TRUE;
}

// ---- File-save dialog --------------------------------------------------------------------
BOOL GetSaveFileNameW(LPOPENFILENAMEW lpofn) {
    // Reset first, so that a cancelled dialog leaves 0 and is not mistaken for an earlier failure.
    t_dialogError = 0;
    if (!lpofn || !lpofn->lpstrFile || lpofn->nMaxFile == 0) {
        t_dialogError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    ui::SaveRequest request;
    request.owner = lpofn->hwndOwner;
    request.title = lpofn->lpstrTitle ? lpofn->lpstrTitle : L"";
    // The buffer is both input and output. The length is bounded by nMaxFile in case the proposed
    // name has no terminator.
    request.proposedName.assign(lpofn->lpstrFile, wcsnlen(lpofn->lpstrFile, lpofn->nMaxFile));
    request.filters = ParseFilter(lpofn->lpstrFilter);
    request.defaultExtension = lpofn->lpstrDefExt ? lpofn->lpstrDefExt : L"";
    request.startFolder = lpofn->lpstrInitialDir ? lpofn->lpstrInitialDir : L"";
    // Runs without any of the mutexes here held, so a dialog that waits for the user does not
    // block the clipboard.
    std::optional<std::wstring> chosen = ui::CurrentDesktop().AskSavePath(request);
    if (!chosen || chosen->empty())
        return FALSE;
    std::wstring path = *chosen;
    // A name typed without an extension gets the default one.
    if (!request.defaultExtension.empty() && fs::path(path).extension().empty()) {
        path += L"." + request.defaultExtension;
    }
    // The terminator needs room too: 259 characters fit a buffer of 260, but 260 do not. On
    // failure the caller's buffer keeps the proposed name.
    if (path.size() + 1 > lpofn->nMaxFile) {
        t_dialogError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    path.copy(lpofn->lpstrFile, path.size());
    lpofn->lpstrFile[path.size()] = L'\0';
    // For "/docs/a.txt" the last slash is at 5 and the dot at 7, giving a file offset of 6 and an
    // extension offset of 8.
    size_t slash = path.find_last_of(L"/\\");
    lpofn->nFileOffset = static_cast<WORD>(slash == std::wstring::npos ? 0 : slash + 1);
    size_t dot = path.find_last_of(L'.');
    // A dot that belongs to a folder is ignored: in "/a.b/c" the dot at 2 lies before the file
    // offset 5, so the result is 0.
    lpofn->nFileExtension = static_cast<WORD>(dot == std::wstring::npos || dot < lpofn->nFileOffset ? 0 : dot + 1);
    return TRUE;
}

DWORD CommDlgExtendedError() { return t_dialogError; }

// ---- Folders --------------------------------------------------------------------------------
int SHCreateDirectoryExW(HWND, LPCWSTR pszPath, const void*) {
    if (!pszPath || !fs::path(pszPath).is_absolute())
        return ERROR_BAD_PATHNAME;
    fs::path path(pszPath);
    std::error_code ec;
    // An error is not checked here: a status that could not be read counts as neither folder nor
    // existing, and create_directories then reports the actual cause.
    fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status))
        return ERROR_ALREADY_EXISTS;
    if (fs::exists(status))
        return ERROR_FILE_EXISTS;
    fs::create_directories(path, ec);
    if (!ec)
        return ERROR_SUCCESS;
    // Folds the portable error conditions into the few codes callers know; anything unrecognised
    // ends as ERROR_PATH_NOT_FOUND.
    if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system)
        return ERROR_ACCESS_DENIED;
    if (ec == std::errc::not_a_directory || ec == std::errc::no_such_file_or_directory ||
        ec == std::errc::file_exists) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (ec == std::errc::filename_too_long)
        return kFilenameTooLong;
    return ERROR_PATH_NOT_FOUND;
}

int SHCreateDirectoryExA(HWND hwnd, LPCSTR pszPath, const void* psa) {
    if (!pszPath)
        return ERROR_BAD_PATHNAME;
    // The narrow path is taken as UTF-8.
    std::wstring wide = winapi::Utf8ToWide(pszPath);
    return SHCreateDirectoryExW(hwnd, wide.c_str(), psa);
}

// ---- Shell "open" -----------------------------------------------------------------------------
HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR, INT) {
    // Packs a numeric result into the handle type the call must return. Despite its name it also
    // carries the success value at the end.
    auto fail = [](INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); };
    // The null verb is the default one, which for a folder is "open".
    std::wstring verb = lpOperation ? lpOperation : L"open";
    if (!winapi::EqualsNoCase(verb, L"open"))
        return fail(SE_ERR_NOASSOC);
    if (lpParameters && *lpParameters)
        return fail(SE_ERR_ACCESSDENIED);
    if (!lpFile || !*lpFile)
        return fail(SE_ERR_FNF);
    fs::path path(lpFile);
    std::error_code ec;
    // A relative path would depend on the working directory, so it is reported as not found even
    // if it exists.
    if (!path.is_absolute() || !fs::exists(path, ec))
        return fail(SE_ERR_FNF);
    // A file would be opened, or run, by whatever is registered for it.
    if (!fs::is_directory(path, ec))
        return fail(SE_ERR_ACCESSDENIED);
    ui::CurrentDesktop().OpenFolder(lpFile);
    // 33 is the smallest value above 32, the threshold for success; it is not a usable module
    // handle.
    return fail(33);
}

HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        INT nShowCmd) {
    // Keeps null distinct from empty: a null verb means "open", while an empty one matches no verb
    // and fails. The optionals stay alive until the call returns, so the c_str pointers remain
    // valid.
    auto wide = [](LPCSTR text) { return text ? std::optional<std::wstring>(winapi::Utf8ToWide(text)) : std::nullopt; };
    auto operation = wide(lpOperation);
    auto file = wide(lpFile);
    auto parameters = wide(lpParameters);
    auto directory = wide(lpDirectory);
    return ShellExecuteW(hwnd, operation ? operation->c_str() : nullptr, file ? file->c_str() : nullptr,
                         parameters ? parameters->c_str() : nullptr, directory ? directory->c_str() : nullptr,
                         nShowCmd);
}

// ---- Libraries by name --------------------------------------------------------------------------
HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName || !IsBareName(lpModuleName)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Loaded& loaded = LoadedLibraries();
    std::lock_guard<std::mutex> lock(loaded.mutex);
    // Uses the same key as ui::LoadLibraryA, so "Pexol50.DLL" and "pexol50" find the same entry.
    auto it = loaded.byName.find(LowerAscii(Stem(lpModuleName)));
    if (it == loaded.byName.end()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return it->second;
}

namespace ui {

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string name = lpLibFileName;
    // Goes straight to the desktop, with no suffix change and no entry in the loaded record.
    if (!name.empty() && name[0] == '/')
        return CurrentDesktop().LoadLibraryByPath(name);
    std::string folder = HostInstallationFolder();
    if (!IsBareName(name) || folder.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // With the folder "/opt/host", "Pexol50.dll" loads "/opt/host/Pexol50.so" and is recorded as
    // "pexol50". The record is locked only after the load, so the desktop may call
    // GetModuleHandleA meanwhile.
    HMODULE module = CurrentDesktop().LoadLibraryByPath(folder + "/" + Stem(name) + ".so");
    if (module) {
        Loaded& loaded = LoadedLibraries();
        std::lock_guard<std::mutex> lock(loaded.mutex);
        loaded.byName[LowerAscii(Stem(name))] = module;
    }
    return module;
}

std::string HostInstallationFolder() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tessaro\\Tamzo\\Pexol", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    DWORD type = 0;
    DWORD size = 0;
    std::wstring value;
    // The first query passes no buffer and only learns the type and the size in bytes.
    if (RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        // One character more than the data needs. It covers a byte count that is not a whole
        // number of characters and leaves a NUL if the stored string has none; wcsnlen then trims
        // the surplus.
        value.resize(size / sizeof(wchar_t) + 1);
        DWORD read = size;
        // Fails if the value has grown since the first query, and the folder then comes out empty.
        if (RegQueryValueExW(key, L"Path", nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &read) !=
            ERROR_SUCCESS) {
            value.clear();
        }
        value.resize(wcsnlen(value.c_str(), value.size()));
    }
    RegCloseKey(key);
    std::string folder = winapi::WideToUtf8(value);
    // Removes trailing separators so that a name can be joined with one slash: "/opt/host//"
    // becomes "/opt/host". The size test keeps a bare "/" from vanishing.
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    // Only an absolute folder can be trusted to be the same for every caller.
    return !folder.empty() && folder[0] == '/' ? folder : std::string();
}

void Desktop::ClearClipboard() { m_clipboard.clear(); }

// Keeps at most one entry per format: a repeated format replaces its bytes in place. m_clipboard
// has no lock of its own and relies on the clipboard calls holding theirs.
void Desktop::PutClipboard(UINT format, std::string bytes) {
    for (auto& entry : m_clipboard) {
        if (entry.first == format) {
            entry.second = std::move(bytes);
            return;
        }
    }
    m_clipboard.emplace_back(format, std::move(bytes));
}

std::optional<std::string> Desktop::ClipboardData(UINT format) {
    for (auto& entry : m_clipboard) {
        if (entry.first == format)
            return entry.second;
    }
    return std::nullopt;
}

std::optional<std::wstring> Desktop::AskSavePath(const SaveRequest&) {
    ScriptedUser* user = ScriptedUser::Current();
    std::wstring path;
    // No scripted user, no answer left to take and an empty answer all count as cancelling.
    if (!user || !user->TakeSaveAnswer(path) || path.empty())
        return std::nullopt;
    return path;
}

std::wstring Desktop::DocumentsFolder() {
    const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
    // A relative or empty value is skipped and HOME is tried next; if neither is absolute the
    // result is empty.
    if (documents && *documents == '/')
        return winapi::Utf8ToWide(documents);
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return winapi::Utf8ToWide(std::string(home) + "/Documents");
    return {};
}

SYSTEMTIME Desktop::SystemTime() {
    SYSTEMTIME time{};
    ::GetSystemTime(&time);
    return time;
}

void Desktop::OpenFolder(const std::wstring& path) {
    Opened& opened = OpenedRecord();
    std::lock_guard<std::mutex> lock(opened.mutex);
    opened.folders.push_back(path);
}

// The leading :: matters: inside this namespace the plain name is ui::LoadLibraryA, which sends
// absolute paths back here and would recurse without end.
HMODULE Desktop::LoadLibraryByPath(const std::string& absolutePath) { return ::LoadLibraryA(absolutePath.c_str()); }

Desktop& CurrentDesktop() {
    // Loaded once into a local, so a concurrent SetDesktop(nullptr) cannot slip in between the
    // test and the dereference.
    Desktop* desktop = g_desktop.load();
    return desktop ? *desktop : BuiltIn();
}

void SetDesktop(Desktop* desktop) { g_desktop.store(desktop); }

std::wstring DocumentsFolder() { return CurrentDesktop().DocumentsFolder(); }
SYSTEMTIME SystemTime() { return CurrentDesktop().SystemTime(); }

std::vector<std::wstring> OpenedFolders() {
    Opened& opened = OpenedRecord();
    std::lock_guard<std::mutex> lock(opened.mutex);
    // Returns a copy made under the lock, which later calls to OpenFolder do not affect.
    return opened.folders;
}

void ClearOpenedFolders() {
    Opened& opened = OpenedRecord();
    std::lock_guard<std::mutex> lock(opened.mutex);
    opened.folders.clear();
}

std::optional<std::wstring> ClipboardText(HWND owner) {
    if (!OpenClipboard(owner))
        return std::nullopt;
    std::optional<std::wstring> text;
    // Unicode comes first because narrow text may have lost characters. A format that is absent or
    // has no bytes moves on to the next.
    for (UINT format : {CF_UNICODETEXT, CF_TEXT}) {
        HANDLE block = GetClipboardData(format);
        const auto* bytes = block ? static_cast<const char*>(GlobalLock(block)) : nullptr;
        if (!bytes)
            continue;
        const size_t size = GlobalSize(block);
        std::wstring read = format == CF_UNICODETEXT ? winapi::Utf16LeBytesToWide(bytes, size)
                                                     : winapi::Utf8ToWide(std::string_view(bytes, size));
        GlobalUnlock(block);
        // The block may hold more than the text, so it is cut at the first NUL; without a NUL,
        // find returns npos and the whole text is kept.
        text = read.substr(0, read.find(L'\0'));
        break;
    }
    // Also frees the blocks received above, which is why text is a copy.
    CloseClipboard();
    return text;
}

bool PutClipboardText(HWND owner, const std::wstring& text) {
    // Two zero bytes form the UTF-16 terminator: "Hi" takes 4 + 2 = 6 bytes. Even empty text gives
    // 2, so GlobalLock below has bytes to return.
    const std::string bytes = winapi::WideToUtf16LeBytes(text) + std::string(2, '\0');
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!block)
        return false;
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    // Must come before SetClipboardData, which rejects a locked block.
    GlobalUnlock(block);
    // The block is filled before the clipboard is opened, so running out of memory leaves the old
    // content in place.
    if (!OpenClipboard(owner)) {
        GlobalFree(block);
        return false;
    }
    // Once the clipboard holds the block it is no longer ours to free.
    const bool put = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, block);
    if (!put)
        GlobalFree(block);
    CloseClipboard();
    return put;
}

}  // namespace ui
