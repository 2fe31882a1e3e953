/*
 * Carries calls on ICOpcUaBrowser and IOPCUaConnectionParam from one process to another. A proxy
 * method writes its arguments and a method number; the stub function reads them in the same order,
 * calls the real object, and writes the results, which the proxy then reads into the caller's
 * arguments. The two sides share no description of the layout, so a change to the order, type or
 * condition of a value on one side needs the same change on the other. Method numbers are vtable
 * slots and must follow the interface's declaration. The table at the end pairs each interface id
 * with its proxy and stub.
 */
#include "browser/BrennicProxyStub.h"

#include <cstring>

#include "browser/BrennicLib.h"
#include "platform/atl/ComPtr.h"
#include "platform/com/Bstr.h"

namespace com::detail {
// The runtime's own IDispatch stub: the dual interface's first slots are
// IDispatch's and travel as IDispatch's do.
HRESULT DispatchStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out);
}  // namespace com::detail

namespace Brennic {
namespace {

using com::MarshalReader;
using com::MarshalWriter;

// A caller may pass null for an [out] argument it does not want (the
// methods answer that themselves, some with E_POINTER); whether it did
// travels with the call, so the object sees what an in-process caller
// would have given it.
void WriteWanted(MarshalWriter& w, const void* pointer) { w.Write(static_cast<BYTE>(pointer != nullptr)); }

// Takes the byte that WriteWanted wrote. Only 0 and 1 are valid: a 2 marks the reader as failed,
// yet the function still returns true, so a stub must test in.ok() before it acts on the answer.
bool ReadWanted(MarshalReader& in) {
    BYTE wanted = 0;
    in.Read(wanted);
    if (wanted > 1)
        in.Fail(HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA));
    return wanted != 0;
}

// Sets the argument to VT_EMPTY without freeing what it held, since an [out] VARIANT may arrive
// uninitialised. Doing this before the call leaves the caller a defined value even when the call
// fails.
void InitOut(VARIANT* value) {
    if (value)
        VariantInit(value);
}

// An [out] argument travels only when the caller wanted it. The stub
// writes it and frees what the object left in it; the proxy reads it into
// the caller's argument.
void WriteOutVariant(MarshalWriter& out, bool wanted, VARIANT& value) {
    if (wanted)
        out.WriteVariant(value);
    // Runs for an unwanted argument too: that one is still VT_EMPTY from the stub's VariantInit,
    // so clearing it does nothing.
    VariantClear(&value);
}

// Reads nothing for a null argument, which matches the stub: told that the argument was not
// wanted, it wrote nothing. Reading here regardless would take the next value's bytes.
void ReadOutVariant(MarshalReader& r, VARIANT* value) {
    if (value)
        r.ReadVariant(*value);
}

void WriteOutBstr(MarshalWriter& out, bool wanted, BSTR& value) {
    if (wanted)
        out.WriteBstr(value);
    // SysFreeString accepts null, so this also covers an unwanted text and one the object did not
    // set.
    SysFreeString(value);
    value = nullptr;
}

// The caller's BSTR must already be null or hold nothing worth freeing; the proxy methods set it
// to null before they call.
void ReadOutBstr(MarshalReader& r, BSTR* value) {
    if (value)
        r.ReadBstr(*value);
}

// ---- IDispatch's slots of a dual interface ------------------------------------

// Served by the runtime's IDispatch proxy of the same object.
template <class I>
class DualProxy : public com::InterfaceProxy<I> {
public:
    using com::InterfaceProxy<I>::InterfaceProxy;

    // The four IDispatch methods work alike: fetch the object's IDispatch, return the error if
    // there is none, otherwise forward the arguments unchanged. The CComPtr drops the fetched
    // reference when the method returns.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        ATL::CComPtr<IDispatch> dispatch;
        const HRESULT hr = Dispatch(dispatch);
        return FAILED(hr) ? hr : dispatch->GetTypeInfoCount(pctinfo);
    }
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
        ATL::CComPtr<IDispatch> dispatch;
        const HRESULT hr = Dispatch(dispatch);
        return FAILED(hr) ? hr : dispatch->GetTypeInfo(iTInfo, lcid, ppTInfo);
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
        ATL::CComPtr<IDispatch> dispatch;
        const HRESULT hr = Dispatch(dispatch);
        return FAILED(hr) ? hr : dispatch->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        ATL::CComPtr<IDispatch> dispatch;
        const HRESULT hr = Dispatch(dispatch);
        return FAILED(hr)
                   ? hr
                   : dispatch->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }

private:
    // Asks this proxy's own object for IDispatch. The reference goes into the caller's CComPtr,
    // which must be empty on entry because QueryInterface overwrites the pointer inside it.
    HRESULT Dispatch(ATL::CComPtr<IDispatch>& dispatch) {
        return this->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    }
};

// ---- ICOpcUaBrowser ---------------------------------------------------------------

class BrowserProxy : public com::InterfaceProxy<ICOpcUaBrowser> {
public:
    using InterfaceProxy::InterfaceProxy;

    // Slots 0 to 2 belong to IUnknown, so the interface's first own method is number 3.
    STDMETHODIMP GetOPCServer(BSTR bstrServerUrl, VARIANT* pstOpcServerData, VARIANT* pstOpcTraceInfo) override {
        return ListCall(3, bstrServerUrl, pstOpcServerData, pstOpcTraceInfo);
    }
    STDMETHODIMP GetOPCServerEndPoints(BSTR bstrServerUrl, VARIANT* pstOpcServerEndPoints,
                                       VARIANT* pstOpcTraceInfo) override {
        return ListCall(4, bstrServerUrl, pstOpcServerEndPoints, pstOpcTraceInfo);
    }
    STDMETHODIMP CreateConnectionParam(BSTR bstrConnectionName, IOPCUaConnectionParam** ppConnectionParam,
                                       VARIANT* pstOpcTraceInfo) override {
        // Both [out] arguments are reset before the call, so a failed call does not leave the
        // caller with an old pointer to release or an old VARIANT to clear.
        if (ppConnectionParam)
            *ppConnectionParam = nullptr;
        InitOut(pstOpcTraceInfo);
        return Call(
            5,
            [&](MarshalWriter& w) {
                w.WriteBstr(bstrConnectionName);
                WriteWanted(w, ppConnectionParam);
                WriteWanted(w, pstOpcTraceInfo);
            },
            [&](MarshalReader& r) {
                // The stub writes an interface only when the flag sent above was 1, so the read
                // depends on the same pointer. The trace VARIANT follows it in the stream.
                if (ppConnectionParam)
                    r.ReadInterface(ppConnectionParam);
                ReadOutVariant(r, pstOpcTraceInfo);
            });
    }
    STDMETHODIMP GetPKICertificatePath(VARIANT* pvarPKICertificatePath) override {
        InitOut(pvarPKICertificatePath);
        return Call(
            6, [&](MarshalWriter& w) { WriteWanted(w, pvarPKICertificatePath); },
            [&](MarshalReader& r) { ReadOutVariant(r, pvarPKICertificatePath); });
    }

private:
    // Shared by methods 3 and 4, whose arguments have the same layout: the url, then one flag for
    // the list and one for the trace. BrowserStub reads both with a single case for the same
    // reason.
    HRESULT ListCall(ULONG method, BSTR url, VARIANT* list, VARIANT* traceInfo) {
        InitOut(list);
        InitOut(traceInfo);
        return Call(
            method,
            [&](MarshalWriter& w) {
                w.WriteBstr(url);
                WriteWanted(w, list);
                WriteWanted(w, traceInfo);
            },
            [&](MarshalReader& r) {
                ReadOutVariant(r, list);
                ReadOutVariant(r, traceInfo);
            });
    }
};

// Unpacks one call by its slot number. The [in] values are read and checked before the object is
// touched, and the object's HRESULT becomes the result of the call.
HRESULT BrowserStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* browser = static_cast<ICOpcUaBrowser*>(itf);
    switch (method) {
        case 3:
        case 4: {
            BSTR url = nullptr;  // the reader's
            in.ReadBstr(url);
            const bool wantList = ReadWanted(in);
            const bool wantTrace = ReadWanted(in);
            // One check after the last read covers the reads before it; on a failure the object is
            // not called and nothing is written.
            if (!in.ok())
                return in.Status();
            VARIANT list, trace;
            VariantInit(&list);
            VariantInit(&trace);
            const HRESULT hr =
                method == 3
                    ? browser->GetOPCServer(url, wantList ? &list : nullptr, wantTrace ? &trace : nullptr)
                    : browser->GetOPCServerEndPoints(url, wantList ? &list : nullptr, wantTrace ? &trace : nullptr);
            // The results are written whatever the object returned, in the order in which
            // ListCall's reader takes them: the list, then the trace.
            WriteOutVariant(out, wantList, list);
            WriteOutVariant(out, wantTrace, trace);
            return hr;
        }
        case 5: {
            BSTR name = nullptr;  // the reader's
            in.ReadBstr(name);
            const bool wantParam = ReadWanted(in);
            const bool wantTrace = ReadWanted(in);
            if (!in.ok())
                return in.Status();
            IOPCUaConnectionParam* param = nullptr;
            VARIANT trace;
            VariantInit(&trace);
            const HRESULT hr =
                browser->CreateConnectionParam(name, wantParam ? &param : nullptr, wantTrace ? &trace : nullptr);
            // A failed call sends a null interface instead of none at all, because the proxy
            // decides by its own pointer whether to read one here.
            if (wantParam)
                out.WriteInterface(SUCCEEDED(hr) ? param : nullptr, IID_IOPCUaConnectionParam);
            // Drops the reference the object gave the stub, and only after WriteInterface has used
            // the pointer. It also covers a failing object that set the pointer all the same.
            if (param)
                param->Release();
            WriteOutVariant(out, wantTrace, trace);
            return hr;
        }
        case 6: {
            const bool wantPath = ReadWanted(in);
            if (!in.ok())
                return in.Status();
            VARIANT path;
            VariantInit(&path);
            const HRESULT hr = browser->GetPKICertificatePath(wantPath ? &path : nullptr);
            WriteOutVariant(out, wantPath, path);
            return hr;
        }
    }
    // Reached for a number that has no case above, such as 7.
    return RPC_E_INVALIDMETHOD;
}

// ---- IOPCUaConnectionParam --------------------------------------------------------

class ConnectionParamProxy : public DualProxy<IOPCUaConnectionParam> {
public:
    using DualProxy::DualProxy;

    // The interface is dual: IUnknown takes slots 0 to 2 and IDispatch 3 to 6, so its own methods
    // start at 7.
    STDMETHODIMP SetConnectionParam(BSTR bstrConnectionParam) override { return InBstrCall(7, bstrConnectionParam); }
    STDMETHODIMP GetConnectionParam(BSTR* pbstrConnectionParam) override {
        return OutBstrCall(8, pbstrConnectionParam);
    }
    STDMETHODIMP GetServerUrl(BSTR* pbstrServerUrl) override { return OutBstrCall(9, pbstrServerUrl); }
    STDMETHODIMP GetSecurityPolicy(BSTR* pbstrSecurityPolicy, BOOL* pbHighestPolicy) override {
        if (pbstrSecurityPolicy)
            *pbstrSecurityPolicy = nullptr;
        return Call(
            10,
            [&](MarshalWriter& w) {
                WriteWanted(w, pbstrSecurityPolicy);
                WriteWanted(w, pbHighestPolicy);
                // The flag's high half is the caller's: the object writes the low one only.
                w.Write(pbHighestPolicy ? *pbHighestPolicy : 0);
            },
            [&](MarshalReader& r) {
                // The policy is in the stream only if it was wanted, but the stub writes the flag
                // in either case. It is therefore read into a local first and then stored if the
                // caller gave a place for it.
                ReadOutBstr(r, pbstrSecurityPolicy);
                BOOL flag = 0;
                r.Read(flag);
                if (pbHighestPolicy)
                    *pbHighestPolicy = flag;
            });
    }
    STDMETHODIMP GetSecurityMode(LONG* lSecurityMode) override {
        return Call(
            11, [&](MarshalWriter& w) { WriteWanted(w, lSecurityMode); },
            [&](MarshalReader& r) {
                // The stub sends the mode even when the caller passed null, so it is read
                // unconditionally and dropped if nobody wants it.
                LONG mode = 0;
                r.Read(mode);
                if (lSecurityMode)
                    *lSecurityMode = mode;
            });
    }
    // The password argument is [in]: nothing comes back in it, so the
    // stored password stays in the browser's process. The object replaces
    // whatever it is given, so the caller's text (which callers often leave
    // unset, as for an [out] argument) is not read: an empty one goes.
    STDMETHODIMP GetAuthentication(BSTR* pbstrUserName, BSTR* pbstrPwd) override {
        if (pbstrUserName)
            *pbstrUserName = nullptr;
        return Call(
            12,
            [&](MarshalWriter& w) {
                // Two flags and then a text: the stub reads a BSTR in third place, so the null one
                // has to be written even though it carries nothing.
                WriteWanted(w, pbstrUserName);
                WriteWanted(w, pbstrPwd);
                w.WriteBstr(nullptr);
            },
            [&](MarshalReader& r) { ReadOutBstr(r, pbstrUserName); });
    }
    STDMETHODIMP SetServerUrl(BSTR pbstrServerUrl) override { return InBstrCall(13, pbstrServerUrl); }
    STDMETHODIMP SetSecurityPolicy(BSTR pbstrSecurityPolicy, BOOL bHighestPolicy) override {
        return Call(14, [&](MarshalWriter& w) {
            w.WriteBstr(pbstrSecurityPolicy);
            w.Write(bHighestPolicy);
        });
    }
    STDMETHODIMP SetSecurityMode(LONG lSecurityMode) override {
        return Call(15, [&](MarshalWriter& w) { w.Write(lSecurityMode); });
    }
    STDMETHODIMP SetAuthentication(BSTR pbstrUserName, BSTR pbstrPwd) override {
        return Call(16, [&](MarshalWriter& w) {
            w.WriteBstr(pbstrUserName);
            w.WriteBstr(pbstrPwd);
        });
    }
    STDMETHODIMP IsConnectionExist(BSTR pbstrServerUri, BOOL* pbRet) override {
        return Call(
            17,
            [&](MarshalWriter& w) {
                w.WriteBstr(pbstrServerUri);
                WriteWanted(w, pbRet);
                // The caller's current value goes along, so an object that leaves the flag
                // untouched gives back what the caller had. With a null pointer 0 takes its place
                // in the stream.
                w.Write(pbRet ? *pbRet : 0);
            },
            [&](MarshalReader& r) {
                BOOL flag = 0;
                r.Read(flag);
                if (pbRet)
                    *pbRet = flag;
            });
    }
    STDMETHODIMP SetConnectionSetings(OPC_UA_CONN_SETTING_PARAMETER connParam, BSTR bstrParamValue) override {
        return Call(18, [&](MarshalWriter& w) {
            // The enum travels as an int32_t, which fixes its width in the stream;
            // ConnectionParamStub reads the same type and casts it back.
            w.Write(static_cast<int32_t>(connParam));
            w.WriteBstr(bstrParamValue);
        });
    }
    STDMETHODIMP GetConnectionSetings(OPC_UA_CONN_SETTING_PARAMETER connParam, BSTR* pbstrParamValue) override {
        if (pbstrParamValue)
            *pbstrParamValue = nullptr;
        return Call(
            19,
            [&](MarshalWriter& w) {
                w.Write(static_cast<int32_t>(connParam));
                WriteWanted(w, pbstrParamValue);
            },
            [&](MarshalReader& r) { ReadOutBstr(r, pbstrParamValue); });
    }

private:
    HRESULT InBstrCall(ULONG method, BSTR value) {
        return Call(method, [&](MarshalWriter& w) { w.WriteBstr(value); });
    }
    // Serves the methods whose only argument is an [out] text. The argument is set to null first,
    // so it stays null if the call fails before a text is read.
    HRESULT OutBstrCall(ULONG method, BSTR* value) {
        if (value)
            *value = nullptr;
        return Call(
            method, [&](MarshalWriter& w) { WriteWanted(w, value); }, [&](MarshalReader& r) { ReadOutBstr(r, value); });
    }
};

// Blanks a text that held a password before its memory goes.
void Blank(BSTR value) {
    // SysStringLen counts characters without the terminator, so the length is multiplied by the
    // size of one character: 8 characters of 2 bytes clear 16 bytes. Null is accepted and ignored.
    if (value)
        std::memset(value, 0, SysStringLen(value) * sizeof(*value));
}

// The stub's [in] texts belong to the reader, which frees them after the call.
HRESULT ConnectionParamStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* param = static_cast<IOPCUaConnectionParam*>(itf);
    switch (method) {
        // Slots 3 to 6 are IDispatch's own and are handed over with the reader and writer still
        // untouched.
        case 3:
        case 4:
        case 5:
        case 6:
            return com::detail::DispatchStub(static_cast<IDispatch*>(param), method, in, out);
        case 7:
        case 13: {
            BSTR text = nullptr;
            in.ReadBstr(text);
            if (!in.ok())
                return in.Status();
            return method == 7 ? param->SetConnectionParam(text) : param->SetServerUrl(text);
        }
        case 8:
        case 9: {
            const bool wanted = ReadWanted(in);
            if (!in.ok())
                return in.Status();
            // Starts as null so that WriteOutBstr has a defined value to send and free when the
            // object fails without setting it.
            BSTR text = nullptr;
            const HRESULT hr = method == 8 ? param->GetConnectionParam(wanted ? &text : nullptr)
                                           : param->GetServerUrl(wanted ? &text : nullptr);
            WriteOutBstr(out, wanted, text);
            return hr;
        }
        case 10: {
            const bool wantPolicy = ReadWanted(in);
            const bool wantFlag = ReadWanted(in);
            BOOL flag = 0;
            in.Read(flag);
            if (!in.ok())
                return in.Status();
            BSTR policy = nullptr;
            const HRESULT hr = param->GetSecurityPolicy(wantPolicy ? &policy : nullptr, wantFlag ? &flag : nullptr);
            WriteOutBstr(out, wantPolicy, policy);
            // Written even if the flag was not wanted; it is then the value the proxy sent, since
            // the object got no pointer to change it.
            out.Write(flag);
            return hr;
        }
        case 11: {
            const bool wanted = ReadWanted(in);
            if (!in.ok())
                return in.Status();
            LONG mode = 0;
            const HRESULT hr = param->GetSecurityMode(wanted ? &mode : nullptr);
            out.Write(mode);
            return hr;
        }
        case 12: {
            const bool wantUser = ReadWanted(in);
            const bool wantPwd = ReadWanted(in);
            BSTR received = nullptr;
            in.ReadBstr(received);
            if (!in.ok())
                return in.Status();
            BSTR user = nullptr;
            // The object gets the reader's own text as its starting value. Comparing the pointers
            // afterwards shows whether it was replaced: a new text is the stub's to blank and
            // free, while the received one is still the reader's and must not be freed here.
            BSTR pwd = received;
            const HRESULT hr = param->GetAuthentication(wantUser ? &user : nullptr, wantPwd ? &pwd : nullptr);
            // Whatever the object left in the [in] argument stays here.
            if (pwd != received) {
                Blank(pwd);
                SysFreeString(pwd);
            }
            WriteOutBstr(out, wantUser, user);
            return hr;
        }
        case 14: {
            BSTR policy = nullptr;
            BOOL flag = 0;
            in.ReadBstr(policy);
            in.Read(flag);
            if (!in.ok())
                return in.Status();
            return param->SetSecurityPolicy(policy, flag);
        }
        case 15: {
            LONG mode = 0;
            in.Read(mode);
            if (!in.ok())
                return in.Status();
            return param->SetSecurityMode(mode);
        }
        case 16: {
            BSTR user = nullptr;
            BSTR pwd = nullptr;
            in.ReadBstr(user);
            in.ReadBstr(pwd);
            // The status is kept instead of returned at once, so the password is blanked on every
            // path, including the one where it was read but the reader reports a failure. Blanking
            // must follow the call, which needs the text.
            HRESULT hr = in.Status();
            if (in.ok())
                hr = param->SetAuthentication(user, pwd);
            Blank(pwd);
            return hr;
        }
        case 17: {
            BSTR uri = nullptr;
            in.ReadBstr(uri);
            const bool wanted = ReadWanted(in);
            BOOL flag = 0;
            in.Read(flag);
            if (!in.ok())
                return in.Status();
            const HRESULT hr = param->IsConnectionExist(uri, wanted ? &flag : nullptr);
            // The proxy reads a flag back without a condition, so one is written even when the
            // object was given null.
            out.Write(flag);
            return hr;
        }
        case 18:
        case 19: {
            // Both methods begin with the setting number and differ in what follows. The number is
            // not checked right after its read: each branch tests in.ok() after its own last read
            // and before it uses the setting.
            int32_t number = 0;
            in.Read(number);
            const auto setting = static_cast<OPC_UA_CONN_SETTING_PARAMETER>(number);
            if (method == 18) {
                BSTR value = nullptr;
                in.ReadBstr(value);
                if (!in.ok())
                    return in.Status();
                return param->SetConnectionSetings(setting, value);
            }
            const bool wanted = ReadWanted(in);
            if (!in.ok())
                return in.Status();
            BSTR value = nullptr;
            const HRESULT hr = param->GetConnectionSetings(setting, wanted ? &value : nullptr);
            WriteOutBstr(out, wanted, value);
            return hr;
        }
    }
    return RPC_E_INVALIDMETHOD;
}

// One row for each interface: its id, its name, the function that makes its proxy and the function
// that serves its stub. A new interface needs a row here to be found through
// BrennicProxyStubEntries.
const com::ProxyStubEntry kEntries[] = {
    {&IID_ICOpcUaBrowser, L"ICOpcUaBrowser", &com::MakeProxy<BrowserProxy>, &BrowserStub},
    {&IID_IOPCUaConnectionParam, L"IOPCUaConnectionParam", &com::MakeProxy<ConnectionParamProxy>, &ConnectionParamStub},
};

}  // namespace

// Hands out the static table itself, not a copy: the caller must not free it, and it stays valid
// while the library is loaded. The count follows from the array, so a new row needs no change
// here.
const com::ProxyStubEntry* BrennicProxyStubEntries(size_t& count) {
    count = sizeof kEntries / sizeof kEntries[0];
    return kEntries;
}

}  // namespace Brennic
