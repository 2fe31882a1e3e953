// The service database and its event log under the platform root, by the
// first byte:
//  0: a service's entry as another tool, an older version or a damaged disk
//     left it: the service is opened and its configuration and status are
//     read, with a buffer of the size asked for, and each text must end
//     inside it;
//  1: an event reported with texts that may hold anything: the log gains
//     exactly one line of five tab-separated fields, whatever the texts.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/winapi/ServiceControl.h"
#include "platform/winapi/Text.h"

namespace {

std::string g_root;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ReadEntry(const uint8_t* data, size_t size) {
    const std::string path = g_root + "/services/Fuzzed.service";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    chmod(path.c_str(), 0644);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr)
        return;
    if (SC_HANDLE service = OpenServiceW(manager, L"Fuzzed", SERVICE_ALL_ACCESS)) {
        DWORD needed = 0;
        if (!QueryServiceConfigW(service, nullptr, 0, &needed) && needed >= sizeof(QUERY_SERVICE_CONFIGW)) {
            std::vector<uint8_t> buffer(needed);
            auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
            if (QueryServiceConfigW(service, config, needed, &needed)) {
                const auto* end = reinterpret_cast<const wchar_t*>(buffer.data() + buffer.size());
                for (LPWSTR text : {config->lpBinaryPathName, config->lpLoadOrderGroup, config->lpServiceStartName,
                                    config->lpDisplayName}) {
                    Check(text != nullptr && std::find(static_cast<const wchar_t*>(text), end, L'\0') != end);
                }
            }
        }
        SERVICE_STATUS status{};
        QueryServiceStatus(service, &status);
        SERVICE_STATUS_PROCESS process{};
        DWORD size = 0;
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&process), sizeof process,
                             &size);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

void ReportEvent(const uint8_t* data, size_t size) {
    if (size == 0)
        return;
    // The source, then up to eight texts, NUL-separated.
    const WORD type = data[0];
    std::vector<std::wstring> parts;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (size_t at = 0; parts.size() < 9;) {
        const size_t end = std::min(rest.find('\0', at), rest.size());
        parts.push_back(winapi::Utf8ToWide(rest.substr(at, end - at)));
        if (end == rest.size())
            break;
        at = end + 1;
    }
    HANDLE source = RegisterEventSourceW(nullptr, parts[0].c_str());
    if (source == nullptr)
        return;
    std::vector<LPCWSTR> texts;
    for (size_t i = 1; i < parts.size(); ++i)
        texts.push_back(parts[i].c_str());
    const std::string log = g_root + "/services/events.log";
    std::remove(log.c_str());
    const BOOL reported = ReportEventW(source, type, 0, 1000, nullptr, static_cast<WORD>(texts.size()), 0,
                                       texts.empty() ? nullptr : texts.data(), nullptr);
    DeregisterEventSource(source);
    if (!reported)
        return;
    const std::string written = ReadAll(log);
    Check(!written.empty() && written.back() == '\n');
    Check(std::count(written.begin(), written.end(), '\n') == 1);
    Check(std::count(written.begin(), written.end(), '\t') == 4);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/pexol-fuzz-services-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 0;
    g_root = pattern;
    setenv("PEXOL_ROOT", g_root.c_str(), 1);
    std::filesystem::create_directories(g_root + "/services");
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_root, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || g_root.empty())
        return 0;
    if (data[0] % 2 == 0) {
        ReadEntry(data + 1, size - 1);
    } else {
        ReportEvent(data + 1, size - 1);
    }
    return 0;
}
