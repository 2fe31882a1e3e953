#pragma once
// IUnknown and IClassFactory. Interfaces are abstract classes whose virtual
// functions are declared in the platform's slot order, IUnknown's three
// first, so a proxy for another process can be written against the same
// table.
//
// QueryInterface rules every object here keeps: asking for IID_IUnknown
// always gives the same pointer (the object's identity); a successful call
// adds a reference to what it returns; a failed one sets *ppv to null and
// gives E_NOINTERFACE; the set of interfaces an object answers never changes.

#include "platform/com/ComTypes.h"

PEXOL_DEFINE_IID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) = 0;
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;

    // Typed form: the identifier follows from the pointer's type.
    template <class Q>
    HRESULT QueryInterface(Q** pp) {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }

protected:
    // Objects go away through Release, never through a delete of an interface.
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

PEXOL_DEFINE_IID(IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
struct IClassFactory : IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    STDMETHOD(LockServer)(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

PEXOL_DEFINE_IID(IEnumUnknown, 0x00000100, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
struct IEnumUnknown : IUnknown {
    STDMETHOD(Next)(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) = 0;
    STDMETHOD(Skip)(ULONG celt) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumUnknown** ppenum) = 0;

protected:
    ~IEnumUnknown() = default;
};
