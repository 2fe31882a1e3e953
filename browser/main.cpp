// The tag browser: COM starts it with "-Embedding" as the local server of
// its browser class; "-RegServer" registers it with its interface library.
#include "browser/BrennicModule.h"
#include "browser/BrowserTrace.h"
#include "browser/OpcUaResLib.h"
#include "framework/Trace.h"

namespace {
COpcUaConnectionCfgModule _AtlModule;
}  // namespace

int wWinMain(int nShowCmd) {
    utils::set_trace_component_tag(QvUaBrowser::TraceTagBrowser);
    // The texts come from the channel's language modules in the host
    // installation; without the base path every text would be empty.
    TheResLib().SetBasePath(COpcUaResLib::InstallationBasePath());
    return _AtlModule.WinMain(nShowCmd);
}

int main() { return BrennicExitStatus(static_cast<HRESULT>(wWinMain(SW_HIDE))); }
