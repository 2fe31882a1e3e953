/*
 * Brings the channel up inside the host process and takes it down again. InitInstance makes the
 * diagnostics object first, because later failures are reported through it, then finds the
 * library's own path, the language modules beside it, the dialogs' resources and last the unit. A
 * failure before the dialogs deletes the diagnostics and returns FALSE, so the library does not
 * count as started. ExitInstance begins with the unit and ends with the diagnostics and the
 * library they came from. The path helpers work in UTF-16 and convert to UTF-8 for the narrow
 * calls.
 */
#include "channel/src/OPCUAApp.h"

#include <cstdlib>
#include <cstring>

#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelUnit.h"
#include "channel/src/ChannelUnitTable.h"
#include "channel/src/LanguageLibrary.h"
#include "platform/com/Bstr.h"
#include "platform/winapi/Debug.h"
#include "platform/winapi/FindFile.h"
#include "platform/winapi/Module.h"
#include "platform/winapi/StringResource.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"
#include "platform/winapi/Time.h"

using namespace sarvel;

namespace {

constexpr char kCaption[] = "Sarvel";
constexpr DWORD kPathChars = 260;

// A result that fills the buffer was cut off, so it becomes an empty string instead of a wrong
// path. A failed call returns length 0 and ends the same way.
std::string ExecutablePath(DWORD chars) {
    std::wstring path(chars, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), chars);
    path.resize(length < chars ? length : 0);
    return winapi::WideToUtf8(path);
}

void DeleteDiagnostics() {
    delete ChannelDiagnostics;
    ChannelDiagnostics = nullptr;
}

}  // namespace

COPCUAApp::COPCUAApp() = default;

BOOL COPCUAApp::InitInstance() {
    ChannelTraceScope scope(L"COPCUAApp::InitInstance");
    // Taken before any library is loaded, so the attach line below gives the moment the start
    // began.
    SYSTEMTIME now{};
    GetSystemTime(&now);

    // No path, no library and no exported function all end in a null ChannelDiagnostics, which the
    // one test below handles.
    const std::string wemble = host::HostLibraryPath("Wemble");
    m_hWemble = wemble.empty() ? nullptr : LoadLibraryA(wemble.c_str());
    auto create =
        m_hWemble ? reinterpret_cast<PFN_WembleCreateChnDiagnose>(GetProcAddress(m_hWemble, "WembleCreateChnDiagnose"))
                  : nullptr;
    ChannelDiagnostics = create ? create("Sarvel", "") : nullptr;
    // There is no diagnostics object to write to here, so the failure goes to a message box and
    // the debugger trace.
    if (!ChannelDiagnostics) {
        MessageBoxA(nullptr, "Couldn't create a ChnDiagnose object!\r\nUnable to load channel!", kCaption,
                    MB_ICONWARNING);
        MessageBeep(MB_ICONWARNING);
        ChannelDebugTrace(kTraceErr, "CChnDiagnose Diagnose instatiation failed");
        if (m_hWemble)
            FreeLibrary(m_hWemble);
        m_hWemble = nullptr;
        return FALSE;
    }
    // The flag numbers are separate bits and can be combined in one mask; the names are padded to
    // eight characters.
    ChannelDiagnostics->CreateUserFlag(1, "VAR_LIST", nullptr);
    ChannelDiagnostics->CreateUserFlag(2, "VAR_RD  ", nullptr);
    ChannelDiagnostics->CreateUserFlag(4, "VAR_WR  ", nullptr);
    DiagWrite(kDiagInfo, "Process (PID: %u | %s) attached at %4d-%02d-%02d %02d:%02d:%02d,%03d UTC",
              GetCurrentProcessId(), ExecutablePath(kPathChars).c_str(), now.wYear, now.wMonth, now.wDay, now.wHour,
              now.wMinute, now.wSecond, now.wMilliseconds);

    const std::wstring path = GetModulePath(m_hInstance);
    if (path.empty()) {
        DiagWrite(kDiagFatal, "Process Attach: GetModuleFileName returned FALSE. Unable to load channel.");
        ChannelDebugTrace(kTraceErr, "Could not get Module filename");
        DiagWrite(kDiagProgress, "< COPCUAApp::InitInstance");
        DeleteDiagnostics();
        return FALSE;
    }
    DiagWrite(kDiagProgress, "%s, version %s, built on %s", winapi::WideToUtf8(path).c_str(), "101.100.111.1",
              "2019-09-30");
    std::wstring folder, fileName;
    SplitModulePath(path, folder, fileName);
    if (!Languages().LngInit(winapi::WideToUtf8(folder))) {
        DiagWrite(kDiagFatal, "Process Attach: LngInit(NULL) returned FALSE. Unable to load channel.");
        ChannelDebugTrace(kTraceErr, "Could not Initialize Language");
        DiagWrite(kDiagError, "Could not Initialize Language for Sarvel");
        DiagWrite(kDiagProgress, "< COPCUAApp::InitInstance");
        DeleteDiagnostics();
        return FALSE;
    }
    // The dialogs are optional: without them the start goes on, and ExitInstance tests the pointer
    // again.
    m_dialogs = sarvel::CreateChannelDialogs();
    if (m_dialogs)
        m_dialogs->RegisterResources(m_hInstance);
    // With nothrow a failed allocation gives null instead of an exception. It is traced, and the
    // start still succeeds without a unit.
    UnitObject() = new (std::nothrow) CChannelUnit();
    if (!UnitObject())
        ChannelDebugTrace(kTraceErr, "Could create CChannelUnit instance");
    return TRUE;
}

int COPCUAApp::ExitInstance() {
    ChannelTraceScope scope(L"COPCUAApp::ExitInstance");
    DiagWrite(kDiagProgress, "Channel dll terminating!");
    // The unit goes first, while the languages, dialogs and diagnostics still exist.
    delete UnitObject();
    UnitObject() = nullptr;
    Languages().ReleaseAll();
    if (m_dialogs)
        m_dialogs->UnregisterResources(m_hInstance);
    m_dialogs.reset();
    SYSTEMTIME now{};
    GetSystemTime(&now);
    DiagWrite(kDiagInfo, "Process (PID: %u | %s) detached at %4d-%02d-%02d %02d:%02d:%02d,%03d UTC",
              GetCurrentProcessId(), ExecutablePath(2048).c_str(), now.wYear, now.wMonth, now.wDay, now.wHour,
              now.wMinute, now.wSecond, now.wMilliseconds);
    // Deleted only after the detach line is written, and before FreeLibrary, since the object was
    // made by code in that library.
    DeleteDiagnostics();
    if (m_hWemble)
        FreeLibrary(m_hWemble);
    m_hWemble = nullptr;
    return 1;
}

// Keeps the folder of the present help file and puts a new name behind it: resource string 34031,
// or the executable's name with ".hlp" when that string is empty. For "C:\Bin\Old.hlp", an empty
// resource and the executable name "Host" the result is "C:\Bin\Host.hlp".
BOOL COPCUAApp::SetHelpFilePath() {
    std::string path = m_pszHelpFilePath ? m_pszHelpFilePath : "";
    const size_t slash = path.find_last_of("/\\");
    // Without any separator the whole text is erased and the result is a bare file name.
    path.erase(slash == std::string::npos ? 0 : slash + 1);
    const std::string name = Languages().LoadResString(34031);
    path += name.empty() ? std::string(m_pszExeName ? m_pszExeName : "") + ".hlp" : name;
    // The new string is complete before the old one is freed, so a failed allocation leaves the
    // member as it was. Both use malloc and free, so whoever else sets this member must allocate
    // it with malloc.
    char* copy = static_cast<char*>(std::malloc(path.size() + 1));
    if (!copy)
        return FALSE;
    std::memcpy(copy, path.c_str(), path.size() + 1);
    std::free(const_cast<char*>(m_pszHelpFilePath));
    m_pszHelpFilePath = copy;
    return TRUE;
}

std::wstring COPCUAApp::GetModulePath(HMODULE module) {
    std::wstring path(kPathChars, L'\0');
    const DWORD length = GetModuleFileNameW(module, path.data(), kPathChars);
    // A length equal to the buffer size means a truncated path, which counts as a failure; the
    // longest path accepted has 259 characters.
    if (length == 0 || length >= kPathChars)
        return {};
    path.resize(length);
    return path;
}

bool COPCUAApp::SplitModulePath(const std::wstring& path, std::wstring& folder, std::wstring& fileName) {
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA(winapi::WideToUtf8(path).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    fileName = winapi::Utf8ToWide(found.cFileName);
    // Cuts the file name's length off the end of the path: "C:\Ch\sarvel.dll" has 16 characters
    // and the name found has 10, so the first 6, "C:\Ch\", remain.
    folder = path.substr(0, path.size() >= fileName.size() ? path.size() - fileName.size() : 0);
    return true;
}

// A variable without a binary record still gives a line, with handle 0 and an empty address.
void OPCVarDump(const VARIABLESTRUCT* variable) {
    if (!variable)
        return;
    const VariableBinaryRecord* binary = variable->pBinary;
    const std::string address =
        binary && binary->bstrAddress
            ? winapi::WideToUtf8(std::wstring(binary->bstrAddress, SysStringLen(binary->bstrAddress)))
            : "";
    ChannelDebugTrace(kTraceInfo, "OPCVar: %s handle=%lu addr=%s", variable->pszName ? variable->pszName : "",
                      binary ? binary->dwClientHandle : 0, address.c_str());
}
