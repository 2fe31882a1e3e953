// pexol-provider-client [--register LIBRARY] [--host FOLDER --project DIR]
//                       URL [COUNT [INTERVAL_MS]]
//
// Creates Korvex's channel provider by ProgID "Tessaro.QvUaProvider.1"
// (COM starts korvex when it is not running), asks for keep-alives,
// registers a connection to the OPC UA server at URL (security None,
// anonymous) and reads ns=1;s=Dynamic.Double COUNT times (default 5; 0:
// until killed), one ReadAsync every INTERVAL_MS (default 500), printing
// each result. --register first registers an interface library (the
// channel interface's proxies and stubs) in the platform root; --host and
// --project install the simulated host from its program folder and open
// the project in DIR, whose namespace table maps the host's namespace
// indexes to the server's URIs.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel-interface/Ottwyn.h"
#include "platform/atl/Atl.h"
#include "platform/com/Activation.h"
#include "platform/host/HostLibraries.h"
#include "platform/host/Project.h"

using namespace Ottwyn;

namespace {

class Sinks final : public IConnectionCallback, public IChannelProviderCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionCallback))
            *ppv = static_cast<IConnectionCallback*>(this);
        else if (IsEqualIID(riid, IID_IChannelProviderCallback))
            *ppv = static_cast<IChannelProviderCallback*>(this);
        else
            return E_NOINTERFACE;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP OnDataChange(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
    STDMETHODIMP OnReadComplete(DWORD transaction, DWORD count, tagVARIABLERESULT* results) override {
        std::lock_guard lock(m_mutex);
        if (count == 1) {
            m_value = results[0].vaData.vt == VT_R8 ? results[0].vaData.dblVal : 0.0;
            m_quality = results[0].dwQuality;
            m_error = results[0].ErrorCode;
        }
        m_completed = transaction;
        m_changed.notify_all();
        return S_OK;
    }
    STDMETHODIMP OnStateChange(ConnectionState) override { return S_OK; }
    STDMETHODIMP OnWriteComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return S_OK; }
    STDMETHODIMP OnKeepAlive(ProviderState state) override {
        std::printf("keep-alive: provider state %d\n", state.ePrvdrState);
        std::fflush(stdout);
        return S_OK;
    }
    STDMETHODIMP OnShutdown(BSTR) override { return S_OK; }
    STDMETHODIMP OnStateChange(ProviderState) override { return S_OK; }

    bool WaitFor(DWORD transaction, double& value, WORD& quality, HRESULT& error) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_completed == transaction; }))
            return false;
        value = m_value;
        quality = m_quality;
        error = m_error;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    DWORD m_completed = 0;
    double m_value = 0;
    WORD m_quality = 0;
    HRESULT m_error = S_OK;
};

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "provider client: %s failed: 0x%08x\n", what, static_cast<unsigned>(hr));
    return 1;
}

bool RegisterLibrary(const char* path) {
    void* library = dlopen(path, RTLD_NOW);
    if (library == nullptr)
        return false;
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    return registerServer != nullptr && SUCCEEDED(registerServer());
}

int Run(const std::string& url, long count, long intervalMs) {
    Sinks sinks;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"Tessaro.QvUaProvider.1", &clsid);
    if (FAILED(hr))
        return Fail("CLSIDFromProgID", hr);
    CComPtr<IChannelProvider> provider;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IChannelProvider,
                          reinterpret_cast<void**>(&provider));
    if (FAILED(hr))
        return Fail("CoCreateInstance", hr);
    ProviderState providerState{};
    provider->GetState(&providerState);
    std::printf("provider state %d\n", providerState.ePrvdrState);
    DWORD cookie = 0;
    if (FAILED(hr = AtlAdvise(provider, static_cast<IChannelProviderCallback*>(&sinks), IID_IChannelProviderCallback,
                              &cookie)))
        return Fail("Advise (provider)", hr);
    DWORD revised = 0;
    provider->SetKeepAlive(1000, &revised);
    std::printf("keep-alive every %u ms\n", static_cast<unsigned>(revised));

    const std::string text = url + ",1,1,0; <UA2>; 10000; 30000; 10000; 0";
    CComBSTR bstr(std::wstring(text.begin(), text.end()).c_str());
    DWORD id = 0;
    CComPtr<IConnection> connection;
    if (FAILED(hr = provider->RegisterConnection(bstr, &id, &connection)))
        return Fail("RegisterConnection", hr);
    if (FAILED(hr = AtlAdvise(connection, static_cast<IConnectionCallback*>(&sinks), IID_IConnectionCallback, &cookie)))
        return Fail("Advise (connection)", hr);
    ConnectionState state{};
    for (int i = 0; i < 300 && SUCCEEDED(connection->GetState(&state)) && state.eConnState != RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("connection %u to %s: state %d\n", static_cast<unsigned>(id), url.c_str(), state.eConnState);

    tagVARIABLEIDENTIFIER variable{1, SysAllocString(L"\"ns=1;s=Dynamic.Double\",\"11;-1\",0"), 0, 0};
    HRESULT* errors = nullptr;
    hr = connection->RegisterVariables(1, &variable, &errors);
    SysFreeString(variable.bsName);
    CoTaskMemFree(errors);
    if (hr != S_OK)
        return Fail("RegisterVariables", hr);
    std::fflush(stdout);
    for (long i = 1; count == 0 || i <= count; ++i) {
        DWORD handle = 1;
        const auto transaction = static_cast<DWORD>(i);
        errors = nullptr;
        if (FAILED(hr = connection->ReadAsync(1, &handle, transaction, &errors)))
            return Fail("ReadAsync", hr);
        CoTaskMemFree(errors);
        double value = 0;
        WORD quality = 0;
        HRESULT error = S_OK;
        if (!sinks.WaitFor(transaction, value, quality, error))
            return Fail("OnReadComplete", E_FAIL);
        std::printf("read %ld: Dynamic.Double = %.6f, quality %u, error 0x%08x\n", i, value, quality,
                    static_cast<unsigned>(error));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    provider->UnregisterConnecton(id);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> libraries;
    std::string hostFolder;
    std::string project;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--register" && i + 1 < argc)
            libraries.push_back(argv[++i]);
        else if (arg == "--host" && i + 1 < argc)
            hostFolder = argv[++i];
        else if (arg == "--project" && i + 1 < argc)
            project = argv[++i];
        else
            positional.push_back(arg);
    }
    if (positional.empty() || positional.size() > 3 || hostFolder.empty() != project.empty()) {
        std::fprintf(stderr,
                     "usage: pexol-provider-client [--register LIBRARY] [--host FOLDER --project DIR] URL "
                     "[COUNT [INTERVAL_MS]]\n");
        return 2;
    }
    const long count = positional.size() > 1 ? std::strtol(positional[1].c_str(), nullptr, 10) : 5;
    const long interval = positional.size() > 2 ? std::strtol(positional[2].c_str(), nullptr, 10) : 500;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return Fail("CoInitializeEx", E_FAIL);
    int result = 1;
    bool ready = true;
    for (const std::string& library : libraries) {
        if (!RegisterLibrary(library.c_str())) {
            std::fprintf(stderr, "provider client: cannot register %s\n", library.c_str());
            ready = false;
        }
    }
    if (ready && !hostFolder.empty()) {
        const std::string problems = host::InstallHost(hostFolder);
        if (!problems.empty())
            std::fprintf(stderr, "provider client: %s", problems.c_str());
        ready = problems.empty() && host::SetOpenProjectFolder(project);
    }
    if (ready)
        result = Run(positional[0], count, interval);
    CoUninitialize();
    return result;
}
