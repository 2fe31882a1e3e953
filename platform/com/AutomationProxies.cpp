// Proxies and stubs of the automation interfaces: IEnumVARIANT, and
// IDispatch with by-value arguments (a VARIANT holding VT_DISPATCH then
// crosses processes like any interface). No type libraries exist here:
// GetTypeInfo answers E_NOTIMPL without a call.

#include "platform/com/Bstr.h"
#include "platform/com/BuiltinProxies.h"
#include "platform/com/Dispatch.h"
#include "platform/com/EnumVariant.h"

namespace com::detail {
namespace {

// Names and arguments one call may carry.
constexpr UINT kMaxNames = 1024;
// The limit holds on both sides of a call: the proxy's Invoke refuses more before sending, and the
// stub passes it to ReadArray as the maximum, so a count in a request cannot exceed it either.
constexpr UINT kMaxArguments = 1024;

// Tells EnumProxy and EnumStub how one VARIANT travels. Write gives the element up: after copying
// it into the reply it clears it, which drops the string or reference that Next handed to the
// stub.
struct VariantTraits {
    static void Write(MarshalWriter& w, VARIANT& value) {
        w.WriteVariant(value);
        VariantClear(&value);
    }
    static void Read(MarshalReader& r, VARIANT& value) { r.ReadVariant(value); }
};

using EnumVariantProxy = EnumProxy<IEnumVARIANT, VARIANT, VariantTraits>;

// Takes ownership of the three strings: they are freed once written and the structure is zeroed,
// so nothing points to freed text. The field order has to match ReadExcepInfo.
void WriteExcepInfo(MarshalWriter& w, EXCEPINFO& info) {
    w.Write(info.wCode);
    w.WriteBstr(info.bstrSource);
    w.WriteBstr(info.bstrDescription);
    w.WriteBstr(info.bstrHelpFile);
    w.Write(info.dwHelpContext);
    w.Write(info.scode);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    info = {};
}

// Zeroes info without freeing anything, so it must not hold live strings on entry. The strings
// read here then belong to the owner of info.
void ReadExcepInfo(MarshalReader& r, EXCEPINFO& info) {
    info = {};
    r.Read(info.wCode);
    r.ReadBstr(info.bstrSource);
    r.ReadBstr(info.bstrDescription);
    r.ReadBstr(info.bstrHelpFile);
    r.Read(info.dwHelpContext);
    r.Read(info.scode);
}

// Turns each method into a numbered request that DispatchStubImpl answers. The numbers are vtable
// slots, 3 being the first after the three of IUnknown. What one lambda writes, the stub must read
// in the same order, and the other lambda must read the reply just as the stub wrote it.
class DispatchProxy : public InterfaceProxy<IDispatch> {
public:
    using InterfaceProxy::InterfaceProxy;
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count)
            return E_POINTER;
        *count = 0;
        return Call(
            3, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.Read(*count); });
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        // With a count of 0 the names may be null, but ids is required in every case.
        if (!ids || (count && !names))
            return E_POINTER;
        if (count > kMaxNames)
            return E_INVALIDARG;
        return Call(
            5,
            [&](MarshalWriter& w) {
                w.Write(riid);
                w.Write(count);
                for (UINT i = 0; i < count; ++i) {
                    BSTR name = SysAllocString(names[i]);
                    // SysAllocString returns null both for a null name and when memory runs out;
                    // only the second is an error, while a null name is passed on as a null BSTR.
                    if (names[i] && !name)
                        return w.Fail(E_OUTOFMEMORY);
                    w.WriteBstr(name);
                    SysFreeString(name);
                }
                w.Write(lcid);
            },
            [&](MarshalReader& r) { r.ReadArrayInto(ids, count); });
    }
    STDMETHODIMP Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excepInfo, UINT* argErr) override {
        if (!params || (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs))
            return E_POINTER;
        // Named arguments are a part of all arguments, so 2 arguments with 3 names are refused.
        // The two tests together also keep the names within kMaxArguments.
        if (params->cArgs > kMaxArguments || params->cNamedArgs > params->cArgs)
            return E_INVALIDARG;
        // The outputs are emptied before the call, so a caller finds no leftovers in them when the
        // request fails before a reply is read.
        if (result)
            VariantInit(result);
        if (excepInfo)
            *excepInfo = {};
        return Call(
            6,
            [&](MarshalWriter& w) {
                w.Write(member);
                w.Write(riid);
                w.Write(lcid);
                w.Write(flags);
                // References cannot cross: the writer refuses VT_BYREF
                // (DISP_E_BADVARTYPE).
                w.WriteArray(params->rgvarg, params->cArgs);
                w.WriteArray(params->rgdispidNamedArgs, params->cNamedArgs);
                // The stub cannot see the caller's pointers, so two flags tell it whether to pass
                // null for the result and the exception details.
                w.Write(static_cast<BYTE>(result != nullptr));
                w.Write(static_cast<BYTE>(excepInfo != nullptr));
            },
            [&](MarshalReader& r) {
                VARIANT value;
                VariantInit(&value);
                // The reply has the same layout whatever the caller asked for. A part that is not
                // wanted is still read, into a local, because skipping it would make the next read
                // start at the wrong place.
                r.ReadVariant(result ? *result : value);
                EXCEPINFO info{};
                ReadExcepInfo(r, excepInfo ? *excepInfo : info);
                UINT index = 0;
                r.Read(index);
                if (argErr)
                    *argErr = index;
                // The stub sends empty values for what the caller did not ask for.
            });
    }
};

// Unpacks a request, calls the real object and packs the outputs. The pointer itf must already be
// the object's IDispatch, since the cast does no QueryInterface. Arguments are read completely and
// checked before the object is called.
HRESULT DispatchStubImpl(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* dispatch = static_cast<IDispatch*>(itf);
    switch (method) {
        case 3: {
            UINT count = 0;
            const HRESULT hr = dispatch->GetTypeInfoCount(&count);
            out.Write(count);
            return hr;
        }
        case 4:
            return E_NOTIMPL;
        case 5: {
            IID iid{};
            UINT count = 0;
            in.Read(iid);
            in.Read(count);
            if (!in.ok())
                return in.Status();
            // Checked before the vectors are sized, so that a huge count in a request does not
            // become a huge allocation.
            if (count > kMaxNames)
                return E_INVALIDARG;
            std::vector<BSTR> names(count, nullptr);
            for (UINT i = 0; i < count && in.ok(); ++i)
                in.ReadBstr(names[i]);
            LCID lcid = 0;
            in.Read(lcid);
            if (!in.ok())
                return in.Status();
            // Slots the object leaves untouched go back as DISPID_UNKNOWN. The ids are written
            // whatever hr is, because GetIDsOfNames can fail for one name and still have found the
            // others.
            std::vector<DISPID> ids(count, DISPID_UNKNOWN);
            const HRESULT hr = dispatch->GetIDsOfNames(iid, names.data(), count, lcid, ids.data());
            out.WriteArray(ids.data(), count);
            return hr;
        }
        case 6: {
            DISPID member = 0;
            IID iid{};
            LCID lcid = 0;
            WORD flags = 0;
            in.Read(member);
            in.Read(iid);
            in.Read(lcid);
            in.Read(flags);
            VARIANT* args = nullptr;
            ULONG argCount = 0;
            in.ReadArray(args, argCount, kMaxArguments);
            DISPID* named = nullptr;
            ULONG namedCount = 0;
            in.ReadArray(named, namedCount, kMaxArguments);
            BYTE wantResult = 0;
            BYTE wantExcepInfo = 0;
            in.Read(wantResult);
            in.Read(wantExcepInfo);
            if (!in.ok())
                return in.Status();
            if (namedCount > argCount)
                return E_INVALIDARG;
            DISPPARAMS params{args, named, argCount, namedCount};
            VARIANT result;
            VariantInit(&result);
            EXCEPINFO info{};
            UINT argErr = 0;
            const HRESULT hr = dispatch->Invoke(member, iid, lcid, flags, &params, wantResult ? &result : nullptr,
                                                wantExcepInfo ? &info : nullptr, &argErr);
            // Written even when Invoke failed or no result was wanted; the variant is then
            // normally still empty, and the proxy expects it in front of the exception details.
            out.WriteVariant(result);
            VariantClear(&result);
            WriteExcepInfo(out, info);
            out.Write(argErr);
            return hr;
        }
    }
    return RPC_E_INVALIDMETHOD;
}

}  // namespace

ProxyBase* MakeEnumVariantProxy(IProxyChannel* channel) { return MakeProxy<EnumVariantProxy>(channel); }

// The traits are local to this source file, so the table in BuiltinProxies.cpp reaches the
// EnumStub instance through this function.
HRESULT EnumVariantStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    return EnumStub<IEnumVARIANT, VARIANT, VariantTraits>(itf, method, in, out);
}

ProxyBase* MakeDispatchProxy(IProxyChannel* channel) { return MakeProxy<DispatchProxy>(channel); }

HRESULT DispatchStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    return DispatchStubImpl(itf, method, in, out);
}

}  // namespace com::detail
