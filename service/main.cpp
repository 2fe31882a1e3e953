// The service program: COM starts it with "-Embedding" as the local server
// of its channel-provider class; "-RegServer" registers it.
#include "service/KorvexModule.h"
#include "service/core/ServicePrint.h"

namespace {
KorvexModule _AtlModule;
}  // namespace

KorvexModule& TheKorvexModule() { return _AtlModule; }

int wWinMain(int nShowCmd) {
    SetPrintPrefix(L"[Korvex] ");
    TracePrint(L"_tWinMain...\n");
    const int result = _AtlModule.WinMain(nShowCmd);
    TracePrint(L"_tWinMain: r=0x%02x\n", result);
    return result;
}

int main() { return ExitStatusOf(static_cast<HRESULT>(wWinMain(SW_HIDE))); }
