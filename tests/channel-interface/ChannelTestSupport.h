#pragma once
// What the channel interface tests share: the interface library loaded
// from the build, VARIANT comparison for the values the test server reads,
// and the records' fields as the type library lays them out.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel-interface/Ottwyn.h"
#include "platform/com/Bstr.h"
#include "platform/com/ProxyStub.h"
#include "platform/com/SafeArray.h"

// An export of the interface library (loaded once, never unloaded).
template <class F>
F OttwynExport(const char* name) {
    static void* library = dlopen(PEXOL_OTTWYN_LIBRARY, RTLD_NOW);
    return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

// The proxy/stub class object of the interface library.
inline com::IProxyStubFactory* ProxyStubFactory() {
    auto getClassObject = OttwynExport<HRESULT (*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    com::IProxyStubFactory* factory = nullptr;
    if (getClassObject)
        getClassObject(Ottwyn::CLSID_ChannelProxyStub, com::IID_IProxyStubFactory, reinterpret_cast<void**>(&factory));
    return factory;
}

inline std::wstring Text(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// Equal for the value kinds the tests use (scalars, one-dimensional arrays
// of numbers and texts); a message saying what differs otherwise.
inline ::testing::AssertionResult SameVariant(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt)
        return ::testing::AssertionFailure() << "types " << a.vt << " and " << b.vt;
    switch (a.vt) {
        case VT_EMPTY:
            return ::testing::AssertionSuccess();
        case VT_R8:
            if (a.dblVal == b.dblVal)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << a.dblVal << " and " << b.dblVal;
        case VT_I4:
            if (a.lVal == b.lVal)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << a.lVal << " and " << b.lVal;
        case VT_BSTR:
            if (Text(a.bstrVal) == Text(b.bstrVal))
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "texts differ";
        case VT_ARRAY | VT_I4:
        case VT_ARRAY | VT_BSTR: {
            LONG la = 0, ua = -1, lb = 0, ub = -1;
            SafeArrayGetLBound(a.parray, 1, &la);
            SafeArrayGetUBound(a.parray, 1, &ua);
            SafeArrayGetLBound(b.parray, 1, &lb);
            SafeArrayGetUBound(b.parray, 1, &ub);
            if (la != lb || ua != ub || SafeArrayGetDim(a.parray) != 1 || SafeArrayGetDim(b.parray) != 1)
                return ::testing::AssertionFailure() << "array bounds differ";
            for (LONG i = la; i <= ua; ++i) {
                VARIANT ea, eb;
                VariantInit(&ea);
                VariantInit(&eb);
                ea.vt = eb.vt = a.vt & ~VT_ARRAY;
                SafeArrayGetElement(a.parray, &i, ea.vt == VT_BSTR ? static_cast<void*>(&ea.bstrVal) : &ea.lVal);
                SafeArrayGetElement(b.parray, &i, eb.vt == VT_BSTR ? static_cast<void*>(&eb.bstrVal) : &eb.lVal);
                auto same = SameVariant(ea, eb);
                VariantClear(&ea);
                VariantClear(&eb);
                if (!same)
                    return same << " at " << i;
            }
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "type " << a.vt << " not compared";
}
