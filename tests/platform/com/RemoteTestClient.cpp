// A client process for the tests of calls between processes.
//   probe {clsid}   asks for the class object of clsid (local server only)
//                   and prints the HRESULT as 8 hex digits.
//   hold N          creates an ITestRemote and N children, hands the server
//                   a sink, prints "ready" and waits to be killed. The sink
//                   answers value * 2; kTellCallOrigin with the process
//                   whose call chain reached it; for a negative value it
//                   prints "in call" and never answers.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RemoteTestSink.h"
#include "platform/com/Activation.h"
#include "platform/com/Guid.h"
#include "platform/com/Remote.h"
#include "platform/winapi/Text.h"

namespace {

class Sink final : public TestSinkBase {
public:
    STDMETHODIMP OnValue(LONG value, LONG* result) override {
        if (value < 0) {
            std::printf("in call\n");
            std::fflush(stdout);
            for (;;)
                pause();
        }
        *result = value == kTellCallOrigin ? static_cast<LONG>(com::CallOrigin()) : value * 2;
        return S_OK;
    }
};

int Probe(const char* text) {
    CLSID clsid{};
    if (!com::ParseGuid(winapi::Utf8ToWide(text).c_str(), clsid))
        return 2;
    IClassFactory* factory = nullptr;
    const HRESULT hr =
        CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    std::printf("%08X\n", static_cast<unsigned>(hr));
    std::fflush(stdout);
    if (factory)
        factory->Release();
    return 0;
}

int Hold(int children) {
    ITestRemote* remote = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_TestRemote, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestRemote,
                                  reinterpret_cast<void**>(&remote));
    if (FAILED(hr))
        return 3;
    std::vector<ITestRemote*> held;
    for (int i = 0; i < children; ++i) {
        ITestRemote* child = nullptr;
        if (FAILED(remote->CreateChild(&child)))
            return 4;
        held.push_back(child);
    }
    static Sink sink;
    if (FAILED(remote->Hold(&sink)))
        return 5;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK)
        return 1;
    if (argc == 3 && std::strcmp(argv[1], "probe") == 0)
        return Probe(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0)
        return Hold(std::atoi(argv[2]));
    return 2;
}
