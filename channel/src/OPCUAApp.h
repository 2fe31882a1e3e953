// COPCUAApp: the channel library's application object. Its start (when the
// host loads the library) makes the channel diagnostics, finds the language
// modules and makes the channel unit; its end undoes that.
#pragma once

#include <memory>
#include <string>

#include "channel/src/IChannelDialogs.h"
#include "platform/host/HostChannel.h"
#include "platform/ui/WinApp.h"

class COPCUAApp : public CWinApp {
public:
    COPCUAApp();
    BOOL InitInstance() override;
    int ExitInstance() override;

    BOOL SetHelpFilePath();
    static std::wstring GetModulePath(HMODULE module);
    // The folder keeps its trailing separator. False (outputs unchanged)
    // when the path is not found.
    static bool SplitModulePath(const std::wstring& path, std::wstring& folder, std::wstring& fileName);

private:
    HMODULE m_hWemble = nullptr;
    // The configuration dialogs, whose resources are registered while the
    // library runs.
    std::unique_ptr<sarvel::IChannelDialogs> m_dialogs;
};

namespace sarvel {
// Whether the library start succeeded; the entry-point table is refused
// after a failed one.
bool LibraryStarted();
void SetLibraryStarted(bool started);
// The library's module state, which every entry point switches to.
AFX_MODULE_STATE* ModuleState();
}  // namespace sarvel

// "OPCVar: <name> handle=<client handle> addr=<address>" to the debugger trace.
void OPCVarDump(const VARIABLESTRUCT* variable);
