#pragma once
// The class object and the reference counting of a test server's one
// class, for servers written against the runtime alone (without ATL's
// object map).

#include <atomic>
#include <new>

#include "platform/com/Unknown.h"

// An object of the test servers that offers IUnknown and Interface and
// deletes itself (as Derived, which implements the interface's methods)
// with its last reference.
template <class Derived, class Interface>
class TestObject : public Interface {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, __uuidof(Interface)))
            return E_NOINTERFACE;
        *ppv = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --refs_;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }

private:
    std::atomic<ULONG> refs_{0};
};

// A class object that lives as a static instance: its references do not
// count. CheckCreate answers what CreateInstance must refuse (S_OK when
// nothing).
class StaticClassObject : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

protected:
    static HRESULT CheckCreate(IUnknown* outer, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        return outer ? CLASS_E_NOAGGREGATION : S_OK;
    }
};

// The class object of Object: one static instance; LockServer(lock) goes to
// Lock(lock).
template <class Object, void (*Lock)(bool)>
class TestClassObject final : public StaticClassObject {
public:
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (const HRESULT refused = CheckCreate(outer, ppv); refused != S_OK)
            return refused;
        Object* object = new (std::nothrow) Object();
        if (!object)
            return E_OUTOFMEMORY;
        object->AddRef();
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        Lock(lock != FALSE);
        return S_OK;
    }
};
