#include "platform/winapi/ServiceControl.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "platform/winapi/Sync.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"

struct SC_HANDLE__ {
    bool manager = false;
    std::string name;  // a service's
};

namespace {

std::mutex g_mutex;
std::set<SC_HANDLE> g_handles;

SC_HANDLE Make(bool manager, std::string name) {
    auto* handle = new SC_HANDLE__{manager, std::move(name)};
    std::lock_guard lock(g_mutex);
    g_handles.insert(handle);
    return handle;
}

bool Valid(SC_HANDLE handle, bool manager) {
    std::lock_guard lock(g_mutex);
    return g_handles.count(handle) && handle->manager == manager;
}

std::string EntryPath(const std::string& name) { return winapi::PlatformRoot() + "/services/" + name + ".service"; }

bool ReadStatus(const std::string& name, SERVICE_STATUS_PROCESS& status) {
    std::ifstream in(EntryPath(name));
    if (!in)
        return false;
    status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_STOPPED;
    for (std::string line; std::getline(in, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const unsigned long value = std::strtoul(line.c_str() + equals + 1, nullptr, 10);
        if (key == "state" && value >= SERVICE_STOPPED && value <= SERVICE_PAUSED)
            status.dwCurrentState = value;
        if (key == "pid")
            status.dwProcessId = static_cast<DWORD>(value);
    }
    if (status.dwCurrentState != SERVICE_STOPPED &&
        (status.dwProcessId == 0 || (kill(static_cast<pid_t>(status.dwProcessId), 0) != 0 && errno == ESRCH))) {
        status.dwCurrentState = SERVICE_STOPPED;
        status.dwProcessId = 0;
    }
    if (status.dwCurrentState == SERVICE_STOPPED)
        status.dwProcessId = 0;
    return true;
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD) {
    if ((machine && *machine) || (database && std::wstring(database) != L"ServicesActive")) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    return Make(true, {});
}

SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
    const std::wstring m = machine ? winapi::Utf8ToWide(machine) : L"";
    const std::wstring d = database ? winapi::Utf8ToWide(database) : L"";
    return OpenSCManagerW(machine ? m.c_str() : nullptr, database ? d.c_str() : nullptr, access);
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD) {
    if (!Valid(manager, true)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::string text = name ? winapi::WideToUtf8(name) : "";
    SERVICE_STATUS_PROCESS status{};
    if (text.empty() || text.find_first_of("/\\") != std::string::npos || text == "." || text == ".." ||
        !ReadStatus(text, status)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    return Make(false, text);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
    const std::wstring n = name ? winapi::Utf8ToWide(name) : L"";
    return OpenServiceW(manager, name ? n.c_str() : nullptr, access);
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    if (!Valid(service, false)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (level != SC_STATUS_PROCESS_INFO) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (needed)
        *needed = sizeof(SERVICE_STATUS_PROCESS);
    if (!buffer || size < sizeof(SERVICE_STATUS_PROCESS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    SERVICE_STATUS_PROCESS status{};
    if (!ReadStatus(service->name, status)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    std::memcpy(buffer, &status, sizeof status);
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SERVICE_STATUS_PROCESS full{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&full), sizeof full, &needed))
        return FALSE;
    std::memcpy(status, &full, sizeof *status);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    {
        std::lock_guard lock(g_mutex);
        if (!g_handles.erase(handle)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete handle;
    return TRUE;
}
