// What the benchmarks of korvex share: korvex registered in a platform root
// of its own (with the channel interface library and the simulated host,
// whose project maps the host's namespace 1 to the test peer's), and the
// channel provider with one connection to the peer, as a channel has them.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "channel-interface/Ottwyn.h"
#include "platform/atl/Atl.h"
#include "platform/com/Activation.h"
#include "platform/host/HostLibraries.h"
#include "platform/host/Project.h"

namespace pexol::bench {

// A new temporary root made PEXOL_ROOT before COM is initialised for the
// calling thread (multithreaded), with the interface library registered, the host installed, the project open and
// korvex (copied with its configuration into <root>/bin) registered. Returns what failed, or an empty text.
inline std::string PrepareKorvexRoot(std::filesystem::path& root, const char* ottwynLibrary, const char* hostFolder,
                                     const char* korvex, const char* korvexConfig) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "pexol-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return "making the root";
    root = pattern;
    setenv("PEXOL_ROOT", root.c_str(), 1);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return "initialising COM";
    void* library = dlopen(ottwynLibrary, RTLD_NOW);
    if (!library || FAILED(reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"))()))
        return "registering the interface library";
    if (!host::InstallHost(hostFolder).empty())
        return "installing the host";
    fs::create_directories(root / "project");
    std::ofstream(root / "project" / "project.pexol")
        << "[project]\nname=Bench\n[namespace]\nindex=1\nuri=urn:PexolTestPeer\n";
    if (!host::SetOpenProjectFolder((root / "project").string()))
        return "opening the project";
    fs::create_directories(root / "bin");
    fs::copy_file(korvex, root / "bin" / "korvex");
    fs::copy_file(korvexConfig, root / "bin" / "korvex.xml");
    if (std::system(((root / "bin" / "korvex").string() + " -RegServer").c_str()) != 0)
        return "korvex -RegServer";
    return {};
}

// A connection callback that lives as long as the program, so it keeps no
// count; a bench's sink derives from it and adds the notifications.
class StaticConnectionCallback : public Ottwyn::IConnectionCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, Ottwyn::IID_IConnectionCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<Ottwyn::IConnectionCallback*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

#ifdef PEXOL_KORVEX
// PrepareKorvexRoot with the locations the build gives a korvex bench
// (pexol_korvex_bench in bench/CMakeLists.txt), the test peer's folder
// made known to PeerProcess.
inline std::string PrepareBenchRoot(std::filesystem::path& root) {
    setenv("PEXOL_PEER_DIR", PEXOL_PEER_DIR, 0);
    return PrepareKorvexRoot(root, PEXOL_OTTWYN_LIBRARY, PEXOL_HOST_FOLDER, PEXOL_KORVEX, PEXOL_KORVEX_CONFIG);
}
#endif

// The provider (COM starts korvex) and a connection to the OPC UA server
// at url over None with an anonymous login.
inline HRESULT ConnectThroughKorvex(const std::string& url, ATL::CComPtr<Ottwyn::IChannelProvider>& provider,
                                    ATL::CComPtr<Ottwyn::IConnection>& connection, DWORD& id) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"Tessaro.QvUaProvider.1", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, Ottwyn::IID_IChannelProvider,
                              reinterpret_cast<void**>(&provider));
    if (FAILED(hr))
        return hr;
    const std::string text = url + ",1,1,0; <UA2>; 10000; 30000; 10000; 0";
    return provider->RegisterConnection(ATL::CComBSTR(std::wstring(text.begin(), text.end()).c_str()), &id,
                                        &connection);
}

// ConnectThroughKorvex, then sink advised on the connection. Returns the
// step that failed (its result in hr), or nullptr.
inline const char* ConnectAndAdvise(const std::string& url, ATL::CComPtr<Ottwyn::IChannelProvider>& provider,
                                    ATL::CComPtr<Ottwyn::IConnection>& connection, DWORD& id,
                                    Ottwyn::IConnectionCallback* sink, DWORD& cookie, HRESULT& hr) {
    if (FAILED(hr = ConnectThroughKorvex(url, provider, connection, id)))
        return "connecting through korvex";
    if (FAILED(hr = ATL::AtlAdvise(connection, sink, Ottwyn::IID_IConnectionCallback, &cookie)))
        return "Advise";
    return nullptr;
}

// Registers one variable per tag address, with client handles 1, 2, ...
// in that order (returned in handles).
inline HRESULT RegisterAddresses(Ottwyn::IConnection* connection, const std::vector<std::wstring>& addresses,
                                 std::vector<DWORD>& handles) {
    std::vector<Ottwyn::tagVARIABLEIDENTIFIER> variables(addresses.size());
    handles.resize(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        handles[i] = static_cast<DWORD>(i + 1);
        variables[i] = {handles[i], SysAllocString(addresses[i].c_str()), 0, 0};
    }
    HRESULT* errors = nullptr;
    const HRESULT hr = connection->RegisterVariables(static_cast<DWORD>(variables.size()), variables.data(), &errors);
    CoTaskMemFree(errors);
    for (auto& v : variables)
        SysFreeString(v.bsName);
    return hr;
}

}  // namespace pexol::bench
