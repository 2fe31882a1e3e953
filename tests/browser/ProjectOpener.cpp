// An engineering program of its own for the tests: opens the project in a
// folder as pexol-host does, says "opened", waits until the fifo it is
// given is opened for writing (so that every such program has its project
// open before any stores), then has the tag browser store a password for
// the connection, round after round, as the connection sheet does.
//
//   pexol-test-project-opener FOLDER CONNECTION SECRET ROUNDS FIFO
//
// Round r stores SECRET-r; exits 0 when every store was answered S_OK.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "browser/BrennicLib.h"
#include "platform/atl/ComBSTR.h"
#include "platform/atl/ComPtr.h"
#include "platform/com/Com.h"
#include "platform/host/Project.h"
#include "platform/winapi/Text.h"

int main(int argc, char** argv) {
    if (argc != 6)
        return 2;
    const std::string folder = argv[1];
    const std::wstring connection = winapi::Utf8ToWide(argv[2]);
    const std::wstring secret = winapi::Utf8ToWide(argv[3]);
    const int rounds = std::atoi(argv[4]);
    if (!host::SetOpenProjectFolder(folder))
        return 3;
    std::printf("opened\n");
    std::fflush(stdout);
    const int go = open(argv[5], O_RDONLY | O_CLOEXEC);
    if (go < 0)
        return 4;
    close(go);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 5;
    int status = 0;
    {
        ATL::CComPtr<ICOpcUaBrowser> browser;
        ATL::CComPtr<IOPCUaConnectionParam> param;
        VARIANT info;
        VariantInit(&info);
        if (FAILED(CoCreateInstance(Brennic::CLSID_COpcUaBrowser, nullptr, CLSCTX_LOCAL_SERVER, IID_ICOpcUaBrowser,
                                    reinterpret_cast<void**>(&browser))) ||
            FAILED(browser->CreateConnectionParam(ATL::CComBSTR(connection.c_str()), &param, &info)) || !param)
            status = 6;
        VariantClear(&info);
        for (int round = 0; status == 0 && round < rounds; ++round) {
            const std::wstring password = secret + L"-" + std::to_wstring(round);
            const HRESULT hr = param->SetAuthentication(ATL::CComBSTR(L"op"), ATL::CComBSTR(password.c_str()));
            if (hr != S_OK) {
                std::printf("round %d: 0x%08x\n", round, static_cast<unsigned>(hr));
                status = 7;
            }
        }
    }
    CoUninitialize();
    return status;
}
