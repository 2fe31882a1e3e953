// Sinks that record what the service calls back on a connection and on a
// channel provider, for tests in the service's process and across it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "tests/support/Eventually.h"
#include "channel-interface/Ottwyn.h"
#include "platform/atl/Atl.h"

namespace provider_test {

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
        // A callback still being served holds its own reference until it
        // returns.
        Eventually([&] { return refs_ == 1; });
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
        // Run while korvex waits for this callback to return, before the
        // state is recorded.
        if (onStateChange)
            onStateChange(state);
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
    std::function<void(const ConnectionState&)> onStateChange;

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
    ~ProviderSink() {
        CoDisconnectObject(static_cast<IChannelProviderCallback*>(this), 0);
        Eventually([&] { return refs_ == 1; });
    }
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

}  // namespace provider_test
