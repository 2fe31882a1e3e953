// korvex-sc: the service control command of the platform's service
// manager, for the services "-Service" installs.
//
//   korvex-sc query|qc|start|stop|pause|continue|interrogate|delete <service>
//   korvex-sc config <service> start= auto|demand|disabled
//   korvex-sc events
//
// Exit status 0 on success; otherwise 1 with the failing step and its
// system error code on stderr.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/winapi/ServiceControl.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"

namespace {

// Turns one command line into one call on the service manager and prints what comes back. main
// takes the event listing first, as it needs no manager; otherwise it opens the manager, then the
// named service, and passes the service handle to Run, which picks the action by the command word.
// main owns both handles and closes them after Run returns, so Run can return from any branch. The
// exit status is 0 for success, 1 from Failed and 2 from Usage.
const char* StateName(DWORD state) {
    static const char* const names[] = {"",        "STOPPED",          "START_PENDING", "STOP_PENDING",
                                        "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    // The state number is the index into the table: 4 gives RUNNING, while 8 is past the last
    // entry and gives UNKNOWN.
    return state < std::size(names) ? names[state] : "UNKNOWN";
}

const char* StartName(DWORD start) {
    switch (start) {
        case SERVICE_AUTO_START:
            return "AUTO_START";
        case SERVICE_DEMAND_START:
            return "DEMAND_START";
        case SERVICE_DISABLED:
            return "DISABLED";
        default:
            return "UNKNOWN";
    }
}

// Reads the thread's last error, so it must be called straight after the failing call, before
// anything else can overwrite that value. Returns 1 so that callers can return its result as the
// exit status.
int Failed(const char* step) {
    std::fprintf(stderr, "korvex-sc: %s failed: error %u\n", step, static_cast<unsigned>(GetLastError()));
    return 1;
}

// `pid` is null where the caller has no process id, as after ControlService; the PID line is then
// left out.
void PrintStatus(const std::string& name, const SERVICE_STATUS& status, const DWORD* pid = nullptr) {
    std::printf("SERVICE_NAME: %s\n", name.c_str());
    std::printf("        STATE              : %u  %s\n", static_cast<unsigned>(status.dwCurrentState),
                StateName(status.dwCurrentState));
    std::printf("        CONTROLS_ACCEPTED  : 0x%x\n", static_cast<unsigned>(status.dwControlsAccepted));
    std::printf("        WIN32_EXIT_CODE    : %u (0x%x)\n", static_cast<unsigned>(status.dwWin32ExitCode),
                static_cast<unsigned>(status.dwWin32ExitCode));
    if (pid)
        std::printf("        PID                : %u\n", static_cast<unsigned>(*pid));
}

int Events() {
    // A log that cannot be opened reads like an empty one: the loop ends at once, nothing is
    // printed and the status is 0.
    std::ifstream in(winapi::PlatformRoot() + "/services/events.log");
    for (std::string line; std::getline(in, line);)
        std::cout << line << '\n';
    return 0;
}

int Usage() {
    std::fputs(
        "usage: korvex-sc query|qc|start|stop|pause|continue|interrogate|delete <service>\n"
        "       korvex-sc config <service> start= auto|demand|disabled\n"
        "       korvex-sc events\n",
        stderr);
    return 2;
}

// Returns 0 for a word that is no control; real control codes start at 1, so Run can take 0 as
// "unknown command".
DWORD ControlOf(const std::string& command) {
    if (command == "stop")
        return SERVICE_CONTROL_STOP;
    if (command == "pause")
        return SERVICE_CONTROL_PAUSE;
    if (command == "continue")
        return SERVICE_CONTROL_CONTINUE;
    if (command == "interrogate")
        return SERVICE_CONTROL_INTERROGATE;
    return 0;
}

int Run(SC_HANDLE service, const std::string& command, const std::string& name, const std::vector<std::string>& rest) {
    if (command == "query") {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                  &needed))
            return Failed("QueryServiceStatusEx");
        SERVICE_STATUS shown{};
        // SERVICE_STATUS_PROCESS begins with the same fields in the same order as SERVICE_STATUS,
        // so copying the shorter size fills `shown` and leaves out the process id and flags.
        std::memcpy(&shown, &status, sizeof shown);
        PrintStatus(name, shown, &status.dwProcessId);
        return 0;
    }
    if (command == "qc") {
        DWORD needed = 0;
        // This first call passes no buffer and is expected to fail; it only sets `needed`. The
        // size exceeds the structure's own because the strings its members point to lie in the
        // same buffer, which must therefore outlive the prints below.
        QueryServiceConfigW(service, nullptr, 0, &needed);
        std::vector<unsigned char> buffer(needed);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        // If the first call gave no size, the buffer is empty and the size test stops before
        // `config` is used.
        if (buffer.size() < sizeof *config || !QueryServiceConfigW(service, config, needed, &needed))
            return Failed("QueryServiceConfig");
        std::printf("SERVICE_NAME: %s\n", name.c_str());
        std::printf("        START_TYPE         : %u  %s\n", static_cast<unsigned>(config->dwStartType),
                    StartName(config->dwStartType));
        std::printf("        BINARY_PATH_NAME   : %s\n", winapi::WideToUtf8(config->lpBinaryPathName).c_str());
        std::printf("        DISPLAY_NAME       : %s\n", winapi::WideToUtf8(config->lpDisplayName).c_str());
        std::printf("        SERVICE_START_NAME : %s\n", winapi::WideToUtf8(config->lpServiceStartName).c_str());
        return 0;
    }
    if (command == "start") {
        // Nothing here waits for the service to reach RUNNING; a later query shows how far it got.
        if (!StartServiceW(service, 0, nullptr))
            return Failed("StartService");
        return 0;
    }
    if (command == "delete")
        return DeleteService(service) ? 0 : Failed("DeleteService");
    if (command == "config") {
        static const struct {
            const char* word;
            DWORD type;
        } types[] = {{"auto", SERVICE_AUTO_START}, {"demand", SERVICE_DEMAND_START}, {"disabled", SERVICE_DISABLED}};
        // "start=" and its value must be separate arguments: `start= auto` gives two entries and
        // passes, `start=auto` gives one and ends in the usage text.
        if (rest.size() != 2 || rest[0] != "start=")
            return Usage();
        for (const auto& t : types)
            if (rest[1] == t.word)
                return ChangeServiceConfigW(service, SERVICE_NO_CHANGE, t.type, SERVICE_NO_CHANGE, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr)
                           ? 0
                           : Failed("ChangeServiceConfig");
        return Usage();
    }
    // Any word not matched above lands here, so an unknown command is rejected only after the
    // service has been opened.
    const DWORD control = ControlOf(command);
    if (!control)
        return Usage();
    SERVICE_STATUS status{};
    if (!ControlService(service, control, &status))
        return Failed("ControlService");
    // This is the state reported with the control call, so a stop may still show STOP_PENDING.
    PrintStatus(name, status);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && arguments[0] == "events")
        return Events();
    // Guarantees a command and a service name, which also keeps `begin() + 2` below within range.
    if (arguments.size() < 2)
        return Usage();
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return Failed("OpenSCManager");
    const std::wstring name = winapi::Utf8ToWide(arguments[1]);
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
    if (!service) {
        // The error is reported before the manager is closed, since closing could replace the last
        // error.
        const int status = Failed("OpenService");
        CloseServiceHandle(manager);
        return status;
    }
    const int status =
        Run(service, arguments[0], arguments[1], std::vector<std::string>(arguments.begin() + 2, arguments.end()));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return status;
}
