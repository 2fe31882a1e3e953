// What the two server programs' modules (the service program and the tag
// browser) do alike around their own work: the command line up to the
// registration switches, starting and stopping the application around the
// message loop, and the process exit status.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "service/skeleton/CommandLine.h"
#include "service/skeleton/ServiceModule.h"

namespace QvDAS {

// What a program's registration switches do.
struct ProgramRegistration {
    // -RegServer, -RegServerPerUser.
    std::function<HRESULT()> registerServer;
    // -UnregServer, -UnregServerPerUser.
    std::function<HRESULT()> unregisterServer;
    // -Service; empty where the program takes no such switch.
    std::function<HRESULT()> registerService;
};

// The startup switches, then the first registration switch (the PerUser
// forms register for the user alone), then -Service. False when the line
// asked for work other than running (its result in *result).
template <class Module>
bool ParseProgramCommandLine(Module& module, LPCTSTR lpCmdLine, HRESULT* result,
                             const ProgramRegistration& registration) {
    *result = S_OK;
    const std::wstring line = lpCmdLine ? lpCmdLine : L"";
    const std::vector<CommandLineSwitch> switches = CommandLineSwitches(line);
    if (!HandleStartupSwitches(module, line, switches, result))
        return false;
    for (const CommandLineSwitch& item : switches) {
        const bool perUser = SwitchIs(item, L"UnregServerPerUser") || SwitchIs(item, L"RegServerPerUser");
        if (SwitchIs(item, L"UnregServer") || SwitchIs(item, L"UnregServerPerUser")) {
            ATL::AtlSetPerUserRegistration(perUser);
            *result = registration.unregisterServer();
            return false;
        }
        if (SwitchIs(item, L"RegServer") || SwitchIs(item, L"RegServerPerUser")) {
            ATL::AtlSetPerUserRegistration(perUser);
            *result = registration.registerServer();
            return false;
        }
    }
    if (registration.registerService) {
        for (const CommandLineSwitch& item : switches) {
            if (SwitchIs(item, L"Service")) {
                *result = registration.registerService();
                return false;
            }
        }
    }
    return true;
}

// Starts the module's application; a start that fails is undone (what it
// brought up is stopped again) and answers false.
template <class Module>
bool StartProgramApplication(Module& module) {
    try {
        module.StartApplication();
        return true;
    } catch (...) {
        try {
            module.StopApplication();
        } catch (...) {
            // The start's own failure is what the caller reports.
        }
        return false;
    }
}

// Stops the module's application at the end of the run.
template <class Module>
void StopProgramApplication(Module& module) {
    try {
        module.StopApplication();
    } catch (...) {
        // The run is over; nothing is left to report it to.
    }
}

// The process exit status of a module result: 0 stays 0; any other result
// is written to stderr under the program's name and gives 1 (a status
// keeps 8 bits only).
inline int ProgramExitStatus(const char* program, HRESULT result) {
    if (result == 0)
        return 0;
    std::fprintf(stderr, "%s: exit code 0x%08X\n", program, static_cast<unsigned>(result));
    return 1;
}

}  // namespace QvDAS
