// The channel provider as the channel meets it: korvex registered in a
// platform root of its own (with the interface library, the simulated
// host's project and its namespace table), started by COM, and sinks that
// record what the service calls back.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "channel-interface/Ottwyn.h"
#include "platform/atl/Atl.h"
#include "platform/com/Activation.h"
#include "platform/host/Project.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LocalServerFixture.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TraceAssert.h"

namespace provider_test {

namespace fs = std::filesystem;
using namespace Ottwyn;

// What one callback delivered, copied during the call.
struct Delivery {
    DWORD transaction = 0;
    std::vector<tagVARIABLERESULT> results;  // values owned here
    std::chrono::steady_clock::time_point when;
};

// Waits on its own lock for what the callbacks recorded.
class Recorder {
public:
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, condition);
    }
    template <class F>
    auto Locked(F&& f) {
        std::lock_guard lock(mutex_);
        return f();
    }

protected:
    void Notify() { changed_.notify_all(); }
    std::mutex mutex_;
    std::condition_variable changed_;
};

class ConnectionSink final : public IConnectionCallback, public Recorder {
public:
    // Korvex gives its references back on its own time: cut it off before
    // the sink (a test's member or local) goes away.
    ~ConnectionSink() {
        CoDisconnectObject(static_cast<IConnectionCallback*>(this), 0);
        for (auto* list : {&dataChanges, &reads, &writes})
            for (Delivery& d : *list)
                for (auto& r : d.results)
                    VariantClear(&r.vaData);
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<IConnectionCallback*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP OnDataChange(DWORD t, DWORD n, tagVARIABLERESULT* r) override {
        const HRESULT kept = Keep(dataChanges, t, n, r);
        // Run while korvex waits for this callback to return.
        if (onDataChange)
            onDataChange(t, n, r);
        return kept;
    }
    STDMETHODIMP OnReadComplete(DWORD t, DWORD n, tagVARIABLERESULT* r) override { return Keep(reads, t, n, r); }
    STDMETHODIMP OnWriteComplete(DWORD t, DWORD n, tagVARIABLERESULT* r) override {
        writeDuringCall = writeCallRunning.load();
        return Keep(writes, t, n, r);
    }
    STDMETHODIMP OnStateChange(ConnectionState state) override {
        std::lock_guard lock(mutex_);
        states.push_back(state.eConnState);
        Notify();
        return S_OK;
    }

    std::vector<Delivery> dataChanges, reads, writes;
    std::vector<int32_t> states;
    std::atomic<bool> writeCallRunning{false};
    std::atomic<bool> writeDuringCall{false};
    // Set before the connection is advised.
    std::function<void(DWORD, DWORD, const tagVARIABLERESULT*)> onDataChange;

private:
    HRESULT Keep(std::vector<Delivery>& list, DWORD transaction, DWORD count, tagVARIABLERESULT* results) {
        Delivery d;
        d.transaction = transaction;
        d.when = std::chrono::steady_clock::now();
        for (DWORD i = 0; i < count; ++i) {
            tagVARIABLERESULT copy = results[i];
            VariantInit(&copy.vaData);
            VariantCopy(&copy.vaData, &results[i].vaData);
            d.results.push_back(copy);
        }
        std::lock_guard lock(mutex_);
        list.push_back(std::move(d));
        Notify();
        return S_OK;
    }
    std::atomic<ULONG> refs_{1};
};

class ProviderSink final : public IChannelProviderCallback, public Recorder {
public:
    ~ProviderSink() { CoDisconnectObject(static_cast<IChannelProviderCallback*>(this), 0); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IChannelProviderCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<IChannelProviderCallback*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP OnKeepAlive(ProviderState state) override {
        std::lock_guard lock(mutex_);
        keepAlives.push_back(std::chrono::steady_clock::now());
        lastState = state.ePrvdrState;
        Notify();
        return keepAliveResult;
    }
    STDMETHODIMP OnShutdown(BSTR) override { return S_OK; }
    STDMETHODIMP OnStateChange(ProviderState) override { return S_OK; }

    std::vector<std::chrono::steady_clock::time_point> keepAlives;
    int32_t lastState = 0;
    // What OnKeepAlive answers.
    std::atomic<HRESULT> keepAliveResult{S_OK};

private:
    std::atomic<ULONG> refs_{1};
};

// The peer's namespace 1 is its application URI; the host project maps
// its own index 1 to it, and index 7 to nothing.
inline void InstallKorvexAndHost(const TempRoot& root, const std::string& projectExtra = "") {
    setenv("PEXOL_PROJECTMGR_SHUTDOWN_MS", "300", 1);
    RegisterLibrary(PEXOL_OTTWYN_LIBRARY);
    RegisterLibrary(PEXOL_HOST_PS_LIBRARY);
    RegisterLibrary(PEXOL_HOST_DM_LIBRARY);
    ASSERT_EQ(ChildProcess({PEXOL_PROJECTMGR, "-RegServer"}).Wait(), 0);
    root.Write("plant/project.pexol",
               "[project]\nname=Plant\n[namespace]\nindex=1\nuri=urn:PexolTestPeer\n" + projectExtra);
    ASSERT_TRUE(host::SetOpenProjectFolder(root.File("plant")));
    const fs::path bin = fs::path(root.path()) / "bin";
    fs::create_directories(bin);
    fs::copy_file(PEXOL_KORVEX, bin / "korvex", fs::copy_options::overwrite_existing);
    // The program's trace at information level, so tests can see what it
    // did to its clients.
    std::ifstream in(PEXOL_KORVEX_CONFIG);
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string level = "<TraceLevel>warning</TraceLevel>";
    config.replace(config.find(level), level.size(), "<TraceLevel>info</TraceLevel>");
    std::ofstream(bin / "korvex.xml") << config;
    ASSERT_EQ(ChildProcess({(bin / "korvex").string(), "-RegServer"}).Wait(), 0);
}

// The korvex trace's text.
inline std::wstring KorvexTrace(const TempRoot& root) {
    return pexol::test::ReadTraceFile(fs::path(root.path()) / "bin" / "korvex_trace.txt");
}

inline HRESULT CreateProvider(IChannelProvider** provider) {
    CLSID clsid{};
    const HRESULT hr = CLSIDFromProgID(L"Tessaro.QvUaProvider.1", &clsid);
    if (FAILED(hr))
        return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IChannelProvider,
                            reinterpret_cast<void**>(provider));
}

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// "opc.tcp://127.0.0.1:<port>,<mode>,<policy>,<token>[,user,password]; <UA2>; ..."
inline std::wstring ConnectionText(const std::string& url, const std::wstring& security = L"1,1,0",
                                   int writeWithoutIndex = 0) {
    return Wide(url) + L"," + security + L"; <UA2>; 10000; 30000; 10000; " + std::to_wstring(writeWithoutIndex);
}

inline std::wstring Address(const std::wstring& item, const std::wstring& dims = L"0") {
    return L"\"" + item + L"\",\"11;-1\"," + dims;
}

}  // namespace provider_test
