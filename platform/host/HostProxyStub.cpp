// The host interface library: proxies and stubs of the host's project
// interfaces, so that the project manager's objects answer from its own
// process. Their IDispatch part travels through the runtime's IDispatch
// proxy.

#include "platform/com/Bstr.h"
#include "platform/com/ProxyStub.h"
#include "platform/host/HostInterfaces.h"

namespace {

using com::MarshalReader;
using com::MarshalWriter;

// The four IDispatch methods of a dual host interface, through the object's
// IDispatch.
template <class I>
class DualProxy : public com::InterfaceProxy<I> {
public:
    using com::InterfaceProxy<I>::InterfaceProxy;
    // The four IDispatch overrides below hand their arguments on unchanged, so their results and
    // errors are those of the object's IDispatch.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        return WithDispatch([&](IDispatch* d) { return d->GetTypeInfoCount(count); });
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        return WithDispatch([&](IDispatch* d) { return d->GetTypeInfo(index, lcid, info); });
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return WithDispatch([&](IDispatch* d) { return d->GetIDsOfNames(riid, names, count, lcid, ids); });
    }
    STDMETHODIMP Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excepInfo, UINT* argErr) override {
        return WithDispatch(
            [&](IDispatch* d) { return d->Invoke(member, riid, lcid, flags, params, result, excepInfo, argErr); });
    }

private:
    // Asks this proxy for IDispatch, runs the call on it and gives the reference back. A failed
    // query returns its own HRESULT, and the call is then not made, so the out parameters stay as
    // the caller left them.
    template <class F>
    HRESULT WithDispatch(F call) {
        IDispatch* dispatch = nullptr;
        HRESULT hr = this->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        if (FAILED(hr))
            return hr;
        hr = call(dispatch);
        dispatch->Release();
        return hr;
    }
};

// Puts an interface pointer into a reply and drops the reference the called method handed to the
// stub. The write comes first because the object may go away with that reference. A null object is
// written too, so the reply keeps its shape, and just the Release is skipped.
void WriteObject(MarshalWriter& out, IUnknown* object, REFIID iid) {
    out.WriteInterface(object, iid);
    if (object)
        object->Release();
}

// ---- IQVProjectOrg ------------------------------------------------------------------

class ProjectOrgProxy : public DualProxy<IQVProjectOrg> {
public:
    using DualProxy::DualProxy;
    // The number 17 picks the case in ProjectOrgStub, so the two must change together. There is no
    // reader, as the reply carries no values beyond the result.
    STDMETHODIMP put_EnumProjectType(LONG type) override {
        return Call(17, [&](MarshalWriter& w) { w.Write(type); });
    }
    // The out pointer is cleared before the call, so a failure on the way leaves the caller with
    // null and not with a stale pointer.
    STDMETHODIMP get_EnumOpenProject(IUnknown** projects) override {
        if (!projects)
            return E_POINTER;
        *projects = nullptr;
        return Call(
            24, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.ReadInterface(projects); });
    }
};

// The other end of ProjectOrgProxy, run beside the real object. It reads the arguments in the
// order the proxy wrote them, calls the object, writes the out values and returns the object's own
// HRESULT.
HRESULT ProjectOrgStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* org = static_cast<IQVProjectOrg*>(itf);
    switch (method) {
        case 17: {
            LONG type = 0;
            in.Read(type);
            // A request too short or malformed ends here, before the object sees a made-up
            // argument.
            if (!in.ok())
                return in.Status();
            return org->put_EnumProjectType(type);
        }
        case 24: {
            IUnknown* projects = nullptr;
            const HRESULT hr = org->get_EnumOpenProject(&projects);
            // A failed call writes null whatever the method left in the pointer, so a pointer that
            // came with an error is neither sent nor released.
            WriteObject(out, SUCCEEDED(hr) ? projects : nullptr, IID_IUnknown);
            return hr;
        }
    }
    // A method number without a case is refused, so a method added to the proxy also needs its
    // case here.
    return RPC_E_INVALIDMETHOD;
}

// ---- IQVProjectStorage --------------------------------------------------------------

class ProjectStorageProxy : public DualProxy<IQVProjectStorage> {
public:
    using DualProxy::DualProxy;
    STDMETHODIMP get_ProjectFlag(LONG* flag) override { return GetLong(9, flag); }
    // The ProgID travels to the object's process, which creates the object there; what comes back
    // is an interface pointer and not a copy of the object.
    STDMETHODIMP CreateProjectObject(BSTR progId, IUnknown** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        return Call(
            10, [&](MarshalWriter& w) { w.WriteBstr(progId); }, [&](MarshalReader& r) { r.ReadInterface(object); });
    }
    STDMETHODIMP get_Name(BSTR* name) override { return GetText(19, name); }
    STDMETHODIMP get_LocalPath(BSTR* path) override { return GetText(29, path); }
    STDMETHODIMP GetActivationState(LONG* state) override { return GetLong(31, state); }

private:
    // Shared by the getters that answer one LONG. They differ in the method number alone, which
    // must match the case in ProjectStorageStub.
    HRESULT GetLong(ULONG method, LONG* value) {
        if (!value)
            return E_POINTER;
        return Call(
            method, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.Read(*value); });
    }
    // As GetLong, for text. The pointer is cleared first, and a string that arrives belongs to the
    // caller, who frees it with SysFreeString.
    HRESULT GetText(ULONG method, BSTR* text) {
        if (!text)
            return E_POINTER;
        *text = nullptr;
        return Call(
            method, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.ReadBstr(*text); });
    }
};

HRESULT ProjectStorageStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* storage = static_cast<IQVProjectStorage*>(itf);
    // Takes the getter as a member pointer, so that the cases below differ in one name. The value
    // is written after a failure too, and is 0 unless the method set it.
    auto getLong = [&](HRESULT (IQVProjectStorage::*get)(LONG*)) {
        LONG value = 0;
        const HRESULT hr = (storage->*get)(&value);
        out.Write(value);
        return hr;
    };
    auto getText = [&](HRESULT (IQVProjectStorage::*get)(BSTR*)) {
        BSTR text = nullptr;
        const HRESULT hr = (storage->*get)(&text);
        out.WriteBstr(text);
        // The string from the getter belongs to the stub, which frees it once it is in the reply.
        // SysFreeString accepts null, so a getter that gave no text needs no test.
        SysFreeString(text);
        return hr;
    };
    switch (method) {
        case 9:
            return getLong(&IQVProjectStorage::get_ProjectFlag);
        case 10: {
            BSTR progId = nullptr;
            in.ReadBstr(progId);
            if (!in.ok())
                return in.Status();
            IUnknown* object = nullptr;
            const HRESULT hr = storage->CreateProjectObject(progId, &object);
            WriteObject(out, SUCCEEDED(hr) ? object : nullptr, IID_IUnknown);
            return hr;
        }
        case 19:
            return getText(&IQVProjectStorage::get_Name);
        case 29:
            return getText(&IQVProjectStorage::get_LocalPath);
        case 31:
            return getLong(&IQVProjectStorage::GetActivationState);
    }
    return RPC_E_INVALIDMETHOD;
}

// ---- IQVProjectMoxAso ---------------------------------------------------------------

class ProjectMoxAsoProxy : public DualProxy<IQVProjectMoxAso> {
public:
    using DualProxy::DualProxy;
    // The category goes out and a reader-writer interface comes back; its later calls go through
    // ProjectMoxAsoRwProxy and not through this one.
    STDMETHODIMP GetProjectAsoRw(LONG category, IQVProjectMoxAsoRw** rw) override {
        if (!rw)
            return E_POINTER;
        *rw = nullptr;
        return Call(
            7, [&](MarshalWriter& w) { w.Write(category); }, [&](MarshalReader& r) { r.ReadInterface(rw); });
    }
};

HRESULT ProjectMoxAsoStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* aso = static_cast<IQVProjectMoxAso*>(itf);
    // One method is carried for this interface, so a test does the work of the switch in the other
    // stubs.
    if (method != 7)
        return RPC_E_INVALIDMETHOD;
    LONG category = 0;
    in.Read(category);
    if (!in.ok())
        return in.Status();
    IQVProjectMoxAsoRw* rw = nullptr;
    const HRESULT hr = aso->GetProjectAsoRw(category, &rw);
    // The pointer is written under its own interface ID, not IID_IUnknown as in the stubs above,
    // because the proxy reads it straight into an IQVProjectMoxAsoRw pointer.
    WriteObject(out, SUCCEEDED(hr) ? rw : nullptr, IID_IQVProjectMoxAsoRw);
    return hr;
}

// ---- IQVProjectMoxAsoRw -------------------------------------------------------------

class ProjectMoxAsoRwProxy : public DualProxy<IQVProjectMoxAsoRw> {
public:
    using DualProxy::DualProxy;
    STDMETHODIMP Write(VARIANT values, LONG reserved1, LONG reserved2, VARIANT* answer) override {
        if (!answer)
            return E_POINTER;
        // The answer is made VT_EMPTY without freeing what it held: it is an out parameter and may
        // be uninitialized. A caller that reuses a VARIANT clears it beforehand.
        VariantInit(answer);
        return Call(
            7,
            [&](MarshalWriter& w) {
                // The order here is the contract with case 7 of ProjectMoxAsoRwStub: the VARIANT
                // first, then the two LONGs.
                w.WriteVariant(values);
                w.Write(reserved1);
                w.Write(reserved2);
            },
            [&](MarshalReader& r) { r.ReadVariant(*answer); });
    }
    STDMETHODIMP Read(VARIANT request, LONG processId, VARIANT* values, VARIANT* extra) override {
        // Both out parameters are checked before either is touched, so an E_POINTER leaves the
        // caller's data as it was.
        if (!values || !extra)
            return E_POINTER;
        VariantInit(values);
        VariantInit(extra);
        return Call(
            9,
            [&](MarshalWriter& w) {
                w.WriteVariant(request);
                w.Write(processId);
            },
            [&](MarshalReader& r) {
                // The values come before the extra, as the stub writes them; swapping one side
                // alone would exchange the two answers without an error.
                r.ReadVariant(*values);
                r.ReadVariant(*extra);
            });
    }
};

HRESULT ProjectMoxAsoRwStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* rw = static_cast<IQVProjectMoxAsoRw*>(itf);
    switch (method) {
        case 7: {
            VARIANT values;
            VariantInit(&values);
            LONG reserved1 = 0, reserved2 = 0;
            in.ReadVariant(values);
            in.Read(reserved1);
            in.Read(reserved2);
            if (!in.ok())
                return in.Status();
            VARIANT answer;
            VariantInit(&answer);
            // The answer starts out empty, so it can be written and cleared even when the method
            // fails without filling it.
            const HRESULT hr = rw->Write(values, reserved1, reserved2, &answer);
            out.WriteVariant(answer);
            VariantClear(&answer);
            return hr;
        }
        case 9: {
            VARIANT request;
            VariantInit(&request);
            LONG processId = 0;
            in.ReadVariant(request);
            in.Read(processId);
            if (!in.ok())
                return in.Status();
            VARIANT values, extra;
            VariantInit(&values);
            VariantInit(&extra);
            const HRESULT hr = rw->Read(request, processId, &values, &extra);
            out.WriteVariant(values);
            out.WriteVariant(extra);
            // The answers belong to the stub once the method returns; they are cleared after the
            // reply has been written from them.
            VariantClear(&values);
            VariantClear(&extra);
            return hr;
        }
    }
    return RPC_E_INVALIDMETHOD;
}

// The one list of the interfaces this library carries: ID, name, proxy maker and stub. The class
// object, the registration and its removal all work from it, so a new interface needs a row here
// as well as its two classes of code.
const com::ProxyStubEntry kEntries[] = {
    {&IID_IQVProjectOrg, L"IQVProjectOrg", &com::MakeProxy<ProjectOrgProxy>, &ProjectOrgStub},
    {&IID_IQVProjectStorage, L"IQVProjectStorage", &com::MakeProxy<ProjectStorageProxy>, &ProjectStorageStub},
    {&IID_IQVProjectMoxAso, L"IQVProjectMoxAso", &com::MakeProxy<ProjectMoxAsoProxy>, &ProjectMoxAsoStub},
    {&IID_IQVProjectMoxAsoRw, L"IQVProjectMoxAsoRw", &com::MakeProxy<ProjectMoxAsoRwProxy>, &ProjectMoxAsoRwStub},
};
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return com::ProxyStubGetClassObject(kEntries, kEntryCount, CLSID_QVHostProxyStub, rclsid, riid, ppv);
}

// S_FALSE keeps the library loaded for the life of the process, so proxies still in use do not
// lose their code.
STDAPI DllCanUnloadNow() { return S_FALSE; }

STDAPI DllRegisterServer() {
    // The address of a function of this library lets ModulePathOf find the file to register,
    // wherever the library was loaded from.
    return com::ProxyStubRegister(kEntries, kEntryCount, CLSID_QVHostProxyStub,
                                  com::ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)));
}

STDAPI DllUnregisterServer() { return com::ProxyStubUnregister(kEntries, kEntryCount, CLSID_QVHostProxyStub); }
