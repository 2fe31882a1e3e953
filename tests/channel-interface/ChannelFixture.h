/*
 * Provides the fixture for the channel tests: it starts from a platform root with the test server
 * registered, creates the provider in that server and offers helpers to open a connection and
 * register variables. The two sinks are COM objects living inside the fixture; the server calls
 * them, and they keep copies of what arrived for the test to inspect. A test calls Connect()
 * before RegisterVariables(), since the latter uses connection_. Each sink guards its recording
 * with a mutex, while tests read the public lists directly once the call that caused the callbacks
 * has returned.
 */
#pragma once
// A platform root with the interface library and the test server
// registered, and sinks for the callbacks the server makes.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ChannelTestApi.h"
#include "ChannelTestSupport.h"
#include "platform/atl/Atl.h"
#include "platform/com/Activation.h"
#include "tests/support/LocalServerFixture.h"

// What one callback delivered, copied before the call returned.
struct Delivery {
    DWORD transaction = 0;
    std::vector<Ottwyn::tagVARIABLERESULT> results;  // values owned here
    bool duringCall = false;
};

class ConnectionSink final : public Ottwyn::IConnectionCallback {
public:
    // Set by a test around a call into the connection.
    std::atomic<bool> callRunning{false};

    // The server gives its references back on its own time: cut it off
    // before the sink goes away.
    ~ConnectionSink() {
        // Disconnecting comes before Clear(), so that no remote call can add a delivery after the
        // lists were emptied.
        CoDisconnectObject(static_cast<Ottwyn::IConnectionCallback*>(this), 0);
        Clear();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, Ottwyn::IID_IConnectionCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<Ottwyn::IConnectionCallback*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    // Reaching zero deletes nothing: the sink is a member of the fixture, and its lifetime is the
    // fixture's.
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }

    STDMETHODIMP OnDataChange(DWORD t, DWORD n, Ottwyn::tagVARIABLERESULT* r) override {
        return Keep(dataChanges, t, n, r);
    }
    STDMETHODIMP OnReadComplete(DWORD t, DWORD n, Ottwyn::tagVARIABLERESULT* r) override {
        return Keep(reads, t, n, r);
    }
    STDMETHODIMP OnWriteComplete(DWORD t, DWORD n, Ottwyn::tagVARIABLERESULT* r) override {
        return Keep(writes, t, n, r);
    }
    STDMETHODIMP OnStateChange(Ottwyn::ConnectionState state) override {
        std::lock_guard lock(mutex_);
        states.push_back(state.eConnState);
        return S_OK;
    }

    // Frees the VARIANT copies made by Keep(); emptying the vectors alone would leak their strings
    // and arrays, as the result structure is copied around without owning them.
    void Clear() {
        std::lock_guard lock(mutex_);
        for (auto* list : {&dataChanges, &reads, &writes}) {
            for (Delivery& d : *list)
                for (auto& r : d.results)
                    VariantClear(&r.vaData);
            list->clear();
        }
        states.clear();
    }

    std::vector<Delivery> dataChanges, reads, writes;
    std::vector<int32_t> states;

private:
    // The results belong to the caller and last only for the call, so each value is copied deeply
    // before returning.
    HRESULT Keep(std::vector<Delivery>& list, DWORD transaction, DWORD count, Ottwyn::tagVARIABLERESULT* results) {
        Delivery d;
        d.transaction = transaction;
        d.duringCall = callRunning.load();
        for (DWORD i = 0; i < count; ++i) {
            Ottwyn::tagVARIABLERESULT copy = results[i];
            // The structure copy above duplicated only the pointers inside the VARIANT.
            // VariantInit forgets them without freeing; otherwise VariantCopy would first clear
            // the target and so release the caller's data.
            VariantInit(&copy.vaData);
            VariantCopy(&copy.vaData, &results[i].vaData);
            // The list entry takes over the copied value, so it is not cleared here; Clear() does
            // that.
            d.results.push_back(copy);
        }
        std::lock_guard lock(mutex_);
        list.push_back(std::move(d));
        return S_OK;
    }

    std::mutex mutex_;
    std::atomic<ULONG> refs_{1};
};

// Records keep-alives and accepts the other two notifications without keeping them. ProviderState
// holds no allocated data, so storing it needs no deep copy and no cleanup.
class ProviderSink final : public Ottwyn::IChannelProviderCallback {
public:
    ~ProviderSink() { CoDisconnectObject(static_cast<Ottwyn::IChannelProviderCallback*>(this), 0); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, Ottwyn::IID_IChannelProviderCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<Ottwyn::IChannelProviderCallback*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP OnKeepAlive(Ottwyn::ProviderState state) override {
        std::lock_guard lock(mutex_);
        keepAlives.push_back(state);
        return S_OK;
    }
    STDMETHODIMP OnShutdown(BSTR) override { return S_OK; }
    STDMETHODIMP OnStateChange(Ottwyn::ProviderState) override { return S_OK; }

    std::vector<Ottwyn::ProviderState> keepAlives;

private:
    std::mutex mutex_;
    std::atomic<ULONG> refs_{1};
};

class ChannelTest : public LocalServerTest {
protected:
    ChannelTest() : LocalServerTest(PEXOL_OTTWYN_LIBRARY, PEXOL_CHANNEL_TEST_SERVER) {}

    void SetUp() override {
        // A fatal failure inside the base SetUp only returns from that function; the macro makes
        // this one stop as well.
        ASSERT_NO_FATAL_FAILURE(LocalServerTest::SetUp());
        ASSERT_EQ(CoCreateInstance(CLSID_ChannelTestProvider, nullptr, CLSCTX_LOCAL_SERVER,
                                   Ottwyn::IID_IChannelProvider, reinterpret_cast<void**>(&provider_)),
                  S_OK);
    }
    void TearDown() override {
        // The proxies are given back before the base class takes its environment down; left to the
        // CComPtr destructors, that would happen afterwards.
        connection_.Release();
        provider_.Release();
        LocalServerTest::TearDown();
    }

    // A new connection of the provider with sink_ advised on it.
    void Connect() {
        CComBSTR name(L"opc.tcp://server,0,0,0");
        DWORD id = 0;
        // Expects connection_ to be empty: the address operator of CComPtr does not release a
        // pointer already held.
        ASSERT_EQ(provider_->RegisterConnection(name, &id, &connection_), S_OK);
        EXPECT_NE(id, 0u);
        ASSERT_NE(connection_, nullptr);
        DWORD cookie = 0;
        ASSERT_EQ(AtlAdvise(connection_, &sink_, Ottwyn::IID_IConnectionCallback, &cookie), S_OK);
    }
    // Registers handles 0..count-1 as variables.
    void RegisterVariables(DWORD count) {
        std::vector<Ottwyn::tagVARIABLEIDENTIFIER> variables(count);
        for (DWORD i = 0; i < count; ++i)
            variables[i] = {i, SysAllocString(L"ns=1;s=Value"), 0, 8};
        HRESULT* errors = nullptr;
        // S_OK, not S_FALSE, is required: every one of the handles must have been accepted.
        ASSERT_EQ(connection_->RegisterVariables(count, variables.data(), &errors), S_OK);
        CoTaskMemFree(errors);
        for (auto& v : variables)
            SysFreeString(v.bsName);
    }

    // Declared before the interface pointers, so the sinks are destroyed after them.
    ConnectionSink sink_;
    ProviderSink providerSink_;
    CComPtr<Ottwyn::IChannelProvider> provider_;
    CComPtr<Ottwyn::IConnection> connection_;
};
