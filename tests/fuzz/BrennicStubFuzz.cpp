// Bytes from another process read by the tag browser's stubs as a call's
// arguments: no crash and no leak, whatever the texts, flags and numbers.

#include <cstddef>
#include <cstdint>

#include "browser/BrennicLib.h"
#include "browser/BrennicProxyStub.h"
#include "platform/com/Bstr.h"

namespace {

// Feeds one call to a Brennic interface stub and lets a dummy callee use whatever the stub
// unpacked. The entry point picks a table entry and a method number, As gives the matching
// interface pointer, and the stub reads the arguments, calls Callee and writes the results. Callee
// reads its inputs into this variable, which is volatile so that the compiler has to keep those
// reads, and returns freshly allocated outputs for the stub to write and free.
volatile uint32_t g_touched;

// SysStringLen reads the length stored in front of the characters, so a dangling BSTR is noticed
// here; a null one counts as 0.
void Touch(BSTR text) { g_touched = g_touched + SysStringLen(text); }

// Out arguments filled as the real objects fill them, so that the stubs'
// writing and freeing runs too.
HRESULT GiveText(BSTR* out) {
    if (!out)
        return E_POINTER;
    *out = SysAllocString(L"text");
    return S_OK;
}

// Nothing is allocated for a null target. The old content is overwritten without being cleared, so
// the target must not own anything yet.
HRESULT GiveVariant(VARIANT* out) {
    if (!out)
        return E_POINTER;
    VariantInit(out);
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocString(L"value");
    return S_OK;
}

class Callee final : public ICOpcUaBrowser, public IOPCUaConnectionParam {
public:
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts, because the callee lives on the fuzzer's stack and must not delete itself
    // however often a stub releases it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP GetOPCServer(BSTR url, VARIANT* list, VARIANT* info) override {
        Touch(url);
        // The first result is dropped: with a null list and a valid info the call still reports
        // S_OK.
        GiveVariant(list);
        return GiveVariant(info);
    }
    STDMETHODIMP GetOPCServerEndPoints(BSTR url, VARIANT* list, VARIANT* info) override {
        return GetOPCServer(url, list, info);
    }
    // Success together with a null interface, so the stub has to be able to send a null pointer
    // back.
    STDMETHODIMP CreateConnectionParam(BSTR name, IOPCUaConnectionParam** param, VARIANT* info) override {
        Touch(name);
        if (param)
            *param = nullptr;
        return GiveVariant(info);
    }
    STDMETHODIMP GetPKICertificatePath(VARIANT* path) override { return GiveVariant(path); }

    STDMETHODIMP GetTypeInfoCount(UINT* count) override { return count ? (*count = 0, S_OK) : E_POINTER; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    // Reads and writes exactly count elements, so both arrays must be at least that long.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        for (UINT i = 0; i < count; ++i) {
            Touch(names[i]);
            ids[i] = DISPID_UNKNOWN;
        }
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        for (UINT i = 0; i < params->cArgs; ++i)
            g_touched = g_touched + params->rgvarg[i].vt;
        return DISP_E_MEMBERNOTFOUND;
    }

    STDMETHODIMP SetConnectionParam(BSTR text) override { return Touch(text), S_OK; }
    STDMETHODIMP GetConnectionParam(BSTR* text) override { return GiveText(text); }
    STDMETHODIMP GetServerUrl(BSTR* url) override { return GiveText(url); }
    STDMETHODIMP GetSecurityPolicy(BSTR* policy, BOOL* highest) override {
        if (highest)
            *highest = -1;
        return GiveText(policy);
    }
    STDMETHODIMP GetSecurityMode(LONG* mode) override { return mode ? (*mode = 3, S_OK) : E_POINTER; }
    // Both targets are checked before anything is allocated; otherwise a null user would fail the
    // call with a password string already handed out.
    STDMETHODIMP GetAuthentication(BSTR* user, BSTR* password) override {
        if (!user || !password)
            return E_POINTER;
        *password = SysAllocString(L"secret");
        return GiveText(user);
    }
    STDMETHODIMP SetServerUrl(BSTR url) override { return Touch(url), S_OK; }
    STDMETHODIMP SetSecurityPolicy(BSTR policy, BOOL) override { return Touch(policy), S_OK; }
    STDMETHODIMP SetSecurityMode(LONG) override { return S_OK; }
    STDMETHODIMP SetAuthentication(BSTR user, BSTR password) override {
        Touch(user);
        Touch(password);
        return S_OK;
    }
    STDMETHODIMP IsConnectionExist(BSTR uri, BOOL* exists) override {
        Touch(uri);
        return exists ? (*exists = 0, S_OK) : E_POINTER;
    }
    STDMETHODIMP SetConnectionSetings(Brennic::OPC_UA_CONN_SETTING_PARAMETER, BSTR value) override {
        return Touch(value), S_OK;
    }
    STDMETHODIMP GetConnectionSetings(Brennic::OPC_UA_CONN_SETTING_PARAMETER, BSTR* value) override {
        return GiveText(value);
    }
};

// Each base has its own vtable, so the pointer must be cast through the interface the entry names.
// Any other IID gets the connection parameter interface.
IUnknown* As(Callee& callee, REFIID iid) {
    if (IsEqualIID(iid, IID_ICOpcUaBrowser))
        return static_cast<ICOpcUaBrowser*>(&callee);
    return static_cast<IOPCUaConnectionParam*>(&callee);
}

}  // namespace

// The first byte picks the interface and method, the rest are the arguments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    size_t count = 0;
    const com::ProxyStubEntry* entries = Brennic::BrennicProxyStubEntries(count);
    // The top three bits give 0 to 7, reduced to a valid index. With two entries, 0x32 gives 1 % 2
    // = 1.
    const com::ProxyStubEntry& entry = entries[(data[0] >> 5) % count];
    // Numbers 0 to 2 belong to IUnknown, so the range is 3 to 19. For 0x32 the low five bits are
    // 18, and 3 + 18 % 17 = 4.
    const ULONG method = 3 + (data[0] & 0x1F) % 17;
    Callee callee;
    // An input of one byte leaves an empty argument block, which the stub has to cope with too.
    com::MarshalReader in(data + 1, size - 1, com::MarshalReader::Ownership::kCall);
    com::MarshalWriter out;
    entry.stub(As(callee, *entry.iid), method, in, out);
    return 0;
}
