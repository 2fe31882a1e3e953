#pragma once
// The local-server programs of the tests and their tests agree on how soon
// a server goes: the fixture sets these variables, the server's main reads
// them into its module, so that a test sees a server end in moments rather
// than after the module's usual time-out.

#include <cstdlib>

#include "platform/atl/ExeModule.h"

// Milliseconds from the last release to the end of the server.
inline constexpr const char* kTestShutdownVariable = "PEXOL_TEST_SHUTDOWN_MS";
inline constexpr const char* kTestShutdownMs = "400";
// Milliseconds the server waits for calls still arriving before it ends.
inline constexpr const char* kTestPauseVariable = "PEXOL_TEST_PAUSE_MS";
inline constexpr const char* kTestPauseMs = "10";

// The main of a test local server: its module's times from the
// environment, then the module's run.
template <class Module>
int RunTestLocalServer(Module& module) {
    if (const char* timeout = std::getenv(kTestShutdownVariable))
        module.m_dwTimeOut = std::atoi(timeout);
    if (const char* pause = std::getenv(kTestPauseVariable))
        module.m_dwPause = std::atoi(pause);
    return module.WinMain(SW_HIDE);
}
