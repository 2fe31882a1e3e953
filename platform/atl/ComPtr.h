/*
 * Ties COM reference counts to C++ scope: CComPtr adds a reference to a raw pointer it is given,
 * takes over the existing one on a move or Attach, and gives it back in the destructor. Code that
 * replaces the pointer swaps the member first and releases the old object last, so anything run by
 * that Release already sees the new value. Calls that fill the pointer through its address write
 * over it without a release, so it must be empty beforehand. CComQIPtr therefore empties itself
 * before it asks again.
 */
#pragma once
// CComPtr / CComQIPtr: interface pointers that hold one reference.

#include <memory>
#include <utility>

#include "platform/com/Unknown.h"

namespace ATL {

template <class T>
class CComPtr {
public:
    CComPtr() noexcept : p(nullptr) {}
    CComPtr(T* lp) noexcept : p(lp) {
        if (p)
            p->AddRef();
    }
    CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~CComPtr() {
        if (p)
            p->Release();
    }
    // AddRef comes before the release, so assigning the pointer already held takes a count of 1 to
    // 2 and back to 1 instead of destroying the object.
    CComPtr& operator=(T* lp) noexcept {
        if (lp)
            lp->AddRef();
        T* old = std::exchange(p, lp);
        if (old)
            old->Release();
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept {
        // The overloaded operator& returns T**, so std::addressof is needed to get the address of
        // the CComPtr itself.
        if (this != std::addressof(other)) {
            T* old = std::exchange(p, std::exchange(other.p, nullptr));
            if (old)
                old->Release();
        }
        return *this;
    }

    operator T*() const noexcept { return p; }
    T* operator->() const noexcept { return p; }
    T& operator*() const noexcept { return *p; }
    // For [out] parameters: the pointer must be empty.
    T** operator&() noexcept { return &p; }
    bool operator!() const noexcept { return p == nullptr; }

    void Release() noexcept {
        T* old = std::exchange(p, nullptr);
        if (old)
            old->Release();
    }
    void Attach(T* lp) noexcept {
        T* old = std::exchange(p, lp);
        if (old)
            old->Release();
    }
    T* Detach() noexcept { return std::exchange(p, nullptr); }
    // The caller owns the added reference; an empty pointer yields null with S_OK.
    HRESULT CopyTo(T** ppT) const noexcept {
        if (!ppT)
            return E_POINTER;
        *ppT = p;
        if (p)
            p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp) const noexcept {
        // p must not be null here, as the call goes through it.
        return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }
    HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter = nullptr,
                             DWORD dwClsContext = 0x17 /* CLSCTX_ALL */);
    bool IsEqualObject(IUnknown* pOther) const noexcept;

    T* p;
};

// Takes any interface pointer and keeps the result of asking it for T.
template <class T, const IID* piid = nullptr>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
    CComQIPtr(IUnknown* lp) noexcept { Ask(lp); }
    CComQIPtr& operator=(IUnknown* lp) noexcept {
        CComPtr<T>::Release();
        Ask(lp);
        return *this;
    }

private:
    void Ask(IUnknown* lp) noexcept {
        if (lp)
            lp->QueryInterface(piid ? *piid : __uuidof(T), reinterpret_cast<void**>(&this->p));
    }
};

}  // namespace ATL

#include "platform/com/Activation.h"

namespace ATL {

template <class T>
HRESULT CComPtr<T>::CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext) {
    return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, __uuidof(T), reinterpret_cast<void**>(&p));
}

template <class T>
bool CComPtr<T>::IsEqualObject(IUnknown* pOther) const noexcept {
    if (!p || !pOther)
        return p == nullptr && pOther == nullptr;
    // COM gives one object a single IUnknown pointer, while its other interface pointers may
    // differ, so both sides are asked for IUnknown before comparing.
    CComPtr<IUnknown> a, b;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    pOther->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    return a.p == b.p;
}

}  // namespace ATL
