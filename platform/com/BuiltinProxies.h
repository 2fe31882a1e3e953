// What the runtime's built-in proxies and stubs share: the enumerator
// proxy/stub pattern and the automation interfaces' entries.
#pragma once

#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/com/EnumVariant.h"
#include "platform/com/RemoteInternal.h"

namespace com::detail {

// Elements one Next call may ask for across processes.
inline constexpr ULONG kMaxFetch = 4096;

// Writes an interface under the IID of its static type and then releases it, so the caller's
// reference is used up. The release comes last because the object must be alive while it is
// written. Null is written too, which keeps the reply's layout the same.
template <class I>
inline void WriteOut(MarshalWriter& out, I* object) {
    out.WriteInterface(object, __uuidof(I));
    if (object)
        object->Release();
}

// ---- Enumerators -----------------------------------------------------------------

// Next(count, caller's array, fetched), Skip, Reset, Clone of an
// enumerator of Element; Traits say how one element travels.
template <class Enum, class Element, class Traits>
class EnumProxy : public InterfaceProxy<Enum> {
public:
    using InterfaceProxy<Enum>::InterfaceProxy;
    STDMETHODIMP Next(ULONG count, Element* items, ULONG* fetched) override {
        // The caller may leave out fetched only when asking for exactly one element, where the
        // HRESULT alone tells whether it came.
        if (!items || (count != 1 && !fetched))
            return E_POINTER;
        if (fetched)
            *fetched = 0;
        // Larger requests are refused, not split: asking for 5000 elements fails before anything
        // is sent.
        if (count > kMaxFetch)
            return E_INVALIDARG;
        return this->Call(
            3, [&](MarshalWriter& w) { w.Write(count); },
            [&](MarshalReader& r) {
                ULONG got = 0;
                r.Read(got);
                // The caller's array has room for count elements, so a reply claiming 5 when 3
                // were asked for is rejected before anything is stored.
                if (got > count)
                    return r.Fail(HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA));
                for (ULONG i = 0; i < got && r.ok(); ++i)
                    Traits::Read(r, items[i]);
                if (fetched)
                    *fetched = got;
            });
    }
    STDMETHODIMP Skip(ULONG count) override {
        return this->Call(4, [&](MarshalWriter& w) { w.Write(count); });
    }
    STDMETHODIMP Reset() override {
        return this->Call(5, [](MarshalWriter&) {});
    }
    STDMETHODIMP Clone(Enum** ppEnum) override {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        return this->Call(
            6, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.ReadInterface(ppEnum); });
    }
};

// Server side of EnumProxy for the same three template arguments; different Traits on the two
// sides would break the data layout.
template <class Enum, class Element, class Traits>
HRESULT EnumStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* enumerator = static_cast<Enum*>(itf);
    switch (method) {
        case 3: {
            ULONG count = 0;
            in.Read(count);
            if (!in.ok())
                return in.Status();
            // Repeats the proxy's limit because the count sizes the vector below.
            if (count > kMaxFetch)
                return E_INVALIDARG;
            std::vector<Element> items(count);
            ULONG fetched = 0;
            const HRESULT hr = enumerator->Next(count, items.data(), &fetched);
            // After a failure, or a number larger than the vector, no element is taken as valid
            // and the reply carries a count of 0.
            if (FAILED(hr) || fetched > count)
                fetched = 0;
            out.Write(fetched);
            // Traits::Write also gives up each element's resources, so the vector is left with
            // nothing to release.
            for (ULONG i = 0; i < fetched; ++i)
                Traits::Write(out, items[i]);
            return hr;
        }
        case 4: {
            ULONG count = 0;
            in.Read(count);
            if (!in.ok())
                return in.Status();
            return enumerator->Skip(count);
        }
        case 5:
            return enumerator->Reset();
        case 6: {
            Enum* clone = nullptr;
            const HRESULT hr = enumerator->Clone(&clone);
            WriteOut(out, SUCCEEDED(hr) ? clone : nullptr);
            return hr;
        }
    }
    return RPC_E_INVALIDMETHOD;
}

// IEnumVARIANT and IDispatch (AutomationProxies.cpp).
ProxyBase* MakeEnumVariantProxy(IProxyChannel* channel);
// These functions fit the maker and stub columns of the table in BuiltinProxies.cpp, so their
// signatures must stay in line with ProxyStubEntry.
HRESULT EnumVariantStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out);
ProxyBase* MakeDispatchProxy(IProxyChannel* channel);
HRESULT DispatchStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out);

}  // namespace com::detail
