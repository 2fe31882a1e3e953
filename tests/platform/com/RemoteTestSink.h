#pragma once
// The IUnknown part of the ITestSink objects the tests, the test client and
// the bench make; they live on the stack or as statics and count their
// references so that a test can see the other process let go.

#include <atomic>

#include "RemoteTestApi.h"

class TestSinkBase : public ITestSink {
public:
    virtual ~TestSinkBase() = default;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ITestSink))
            return E_NOINTERFACE;
        *ppv = static_cast<ITestSink*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    ULONG References() const { return refs_; }

private:
    std::atomic<ULONG> refs_{1};
};
