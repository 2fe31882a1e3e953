// What the dialogs ask of the desktop beyond their windows: the clipboard,
// the file-save dialog, the Documents folder, creating folders, the system
// time, opening a folder in the file manager and the host's help library.
// The calls keep their usual shapes; each reaches the desktop through one
// interface (ui::Desktop) that a visible front end replaces. The built-in
// desktop holds the clipboard in memory, lets the scripted user answer the
// file-save dialog, records the folders opened and loads libraries through
// the platform loader.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UiTypes.h"
#include "platform/winapi/Module.h"

// ---- Global memory (the clipboard's carrier) ----------------------------------------
using HGLOBAL = void*;
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Null with ERROR_NOT_ENOUGH_MEMORY when the block cannot be had.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Null with ERROR_INVALID_HANDLE for a handle that is not a live block.
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);
// Null on success; the handle back when it was not a live block.
HGLOBAL GlobalFree(HGLOBAL hMem);

// ---- Clipboard ------------------------------------------------------------------------
inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;

BOOL OpenClipboard(HWND hWndNewOwner);
BOOL EmptyClipboard();
// The clipboard takes the block (the caller must not free it afterwards)
// and keeps its bytes; null when the clipboard is not open or the block is
// not a live, unlocked one.
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
// A block the clipboard owns, valid until the clipboard changes or closes.
HANDLE GetClipboardData(UINT uFormat);
BOOL IsClipboardFormatAvailable(UINT format);
BOOL CloseClipboard();

// ---- File-save dialog -----------------------------------------------------------------
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;  // pairs of name and pattern, each ending in NUL, the list in a second NUL
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPWSTR lpstrFile;  // in: the proposed name; out: the chosen path
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
};
using LPOPENFILENAMEW = OPENFILENAMEW*;

// FALSE when cancelled or failed (CommDlgExtendedError tells which: 0 for
// cancel, FNERR_BUFFERTOOSMALL when the path does not fit lpstrFile).
BOOL GetSaveFileNameW(LPOPENFILENAMEW lpofn);
DWORD CommDlgExtendedError();

// ---- Folders ---------------------------------------------------------------------------
// Creates the folder and any missing parents: ERROR_SUCCESS, or
// ERROR_ALREADY_EXISTS (a folder is there), ERROR_FILE_EXISTS (a file is
// there), ERROR_BAD_PATHNAME (not an absolute path), ERROR_PATH_NOT_FOUND (a
// file stands in the way), ERROR_ACCESS_DENIED, ERROR_FILENAME_EXCED_RANGE (206).
int SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const void* psa);
int SHCreateDirectoryExA(HWND hwnd, LPCSTR pszPath, const void* psa);

// ---- Shell "open" ----------------------------------------------------------------------
// Only opening an existing folder is carried out (by the desktop); any
// other verb or target, or parameters, run nothing and fail. Results above
// 32 mean success, as the shell's.
inline constexpr INT_PTR SE_ERR_FNF = 2;
inline constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
inline constexpr INT_PTR SE_ERR_NOASSOC = 31;
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd);
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        INT nShowCmd);

// ---- Libraries by name ------------------------------------------------------------------
// A library named without a folder ("pexol50.dll") is the host's: it is
// looked for only in the host installation folder, as
// "<folder>/<name without .dll>.so", never along a search path or in the
// working directory. GetModuleHandleA finds it once ui::LoadLibraryA loaded it.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);

namespace ui {

// LoadLibraryA with host libraries by bare name (see above); absolute
// paths load as they are; other relative paths fail (ERROR_MOD_NOT_FOUND).
HMODULE LoadLibraryA(LPCSTR lpLibFileName);

// The host installation folder (HKEY_LOCAL_MACHINE\SOFTWARE\Tessaro\Tamzo\Pexol
// value "Path"), empty when the host is not installed.
std::string HostInstallationFolder();

struct SaveRequest {
    HWND owner = nullptr;
    std::wstring title;
    std::wstring proposedName;
    std::vector<std::pair<std::wstring, std::wstring>> filters;  // name, pattern
    std::wstring defaultExtension;                               // without the dot
    std::wstring startFolder;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // The clipboard's content: one byte string per format.
    virtual void ClearClipboard();
    virtual void PutClipboard(UINT format, std::string bytes);
    virtual std::optional<std::string> ClipboardData(UINT format);
    // The path the user chose, or nothing when cancelled. The built-in one
    // takes the scripted user's answer; without one the dialog is cancelled.
    virtual std::optional<std::wstring> AskSavePath(const SaveRequest& request);
    // $XDG_DOCUMENTS_DIR, else $HOME/Documents.
    virtual std::wstring DocumentsFolder();
    virtual SYSTEMTIME SystemTime();
    // Shows an existing folder in the file manager; the built-in one
    // records it (OpenedFolders).
    virtual void OpenFolder(const std::wstring& path);
    virtual HMODULE LoadLibraryByPath(const std::string& absolutePath);

private:
    std::vector<std::pair<UINT, std::string>> m_clipboard;
};

// The clipboard's text: its Unicode text, else its narrow text (UTF-8
// here), as the platform turns one into the other; nothing when the
// clipboard holds no text or cannot be opened.
std::optional<std::wstring> ClipboardText(HWND owner);
// Puts the text on the clipboard as Unicode text in place of what it held.
bool PutClipboardText(HWND owner, const std::wstring& text);

// The desktop in use; SetDesktop(nullptr) goes back to the built-in one.
Desktop& CurrentDesktop();
void SetDesktop(Desktop* desktop);

std::wstring DocumentsFolder();
SYSTEMTIME SystemTime();
// The folders the built-in desktop was asked to open, oldest first.
std::vector<std::wstring> OpenedFolders();
void ClearOpenedFolders();

}  // namespace ui
