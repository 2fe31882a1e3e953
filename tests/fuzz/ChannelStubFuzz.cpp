// Bytes from another process read by the channel interface's stubs as a
// call's arguments: no crash, no leak, and the callee never sees an array
// shorter than its count (it touches every element).

#include <cstddef>
#include <cstdint>

#include "channel-interface/ChannelProxyStub.h"
#include "channel-interface/Ottwyn.h"
#include "platform/com/Bstr.h"
#include "platform/com/TaskMemory.h"

using namespace Ottwyn;

namespace {

// Drives one channel interface stub per input against a callee that walks each array it is given
// up to the stated count. The entry point turns the first byte into a table entry and method
// number, and As selects the base of Callee that fits. The Touch overloads add array fields to
// this volatile sum, so the reads cannot be optimised away and an array that is too short is read
// past its end. Results then allocates the error array the stub has to send back and free.
volatile uint32_t g_touched;

void Touch(const DWORD* items, DWORD n) {
    for (DWORD i = 0; i < n; ++i)
        g_touched = g_touched + items[i];
}
// Goes one level deeper than the array: the length of each name is read too, so every bsName must
// be null or a live BSTR.
void Touch(const tagVARIABLEIDENTIFIER* items, DWORD n) {
    for (DWORD i = 0; i < n; ++i)
        g_touched = g_touched + items[i].dwClientHandle + SysStringLen(items[i].bsName);
}
void Touch(const tagITEMVQT* items, DWORD n) {
    for (DWORD i = 0; i < n; ++i)
        g_touched = g_touched + items[i].vaDataValue.vt + items[i].wQuality;
}
void Touch(const tagVARIABLERESULT* items, DWORD n) {
    for (DWORD i = 0; i < n; ++i)
        g_touched = g_touched + items[i].vaData.vt + items[i].dwClientHandle;
}

// Returns one S_OK per item in task memory that passes to the caller. For n = 0 it still allocates
// one element, so a null pointer means only that memory ran out.
HRESULT Results(DWORD n, HRESULT** errors) {
    *errors = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * (n ? n : 1)));
    if (!*errors)
        return E_OUTOFMEMORY;
    for (DWORD i = 0; i < n; ++i)
        (*errors)[i] = S_OK;
    return S_OK;
}

class Callee final : public IChannelProvider,
                     public IConnection,
                     public IConnectionAttributes,
                     public IChannelProviderCallback,
                     public IConnectionCallback {
public:
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Constant counts: the object is a local of the entry point, and a stub's Release must not
    // destroy it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP ChangeLanguage(DWORD) override { return S_OK; }
    STDMETHODIMP GetState(ProviderState* s) override { return *s = {}, S_OK; }
    // Fails without writing the cookie or the connection, so the stub meets a failed call whose
    // outputs were left as it prepared them.
    STDMETHODIMP RegisterConnection(BSTR name, DWORD*, IConnection**) override {
        g_touched = g_touched + SysStringLen(name);
        return E_FAIL;
    }
    STDMETHODIMP SetKeepAlive(DWORD rate, DWORD* revised) override { return *revised = rate, S_OK; }
    STDMETHODIMP UnregisterConnecton(DWORD) override { return S_OK; }

    // The comma operator touches the items first and then returns the status of Results; the other
    // array calls follow the same pattern.
    STDMETHODIMP RegisterVariables(DWORD n, tagVARIABLEIDENTIFIER* v, HRESULT** e) override {
        return Touch(v, n), Results(n, e);
    }
    STDMETHODIMP UnregisterVariables(DWORD n, DWORD* h, HRESULT** e) override { return Touch(h, n), Results(n, e); }
    STDMETHODIMP AddCyclicRead(DWORD n, DWORD* h, DWORD, DWORD, HRESULT** e) override {
        return Touch(h, n), Results(n, e);
    }
    STDMETHODIMP GetState(ConnectionState* s) override { return *s = {}, S_OK; }
    STDMETHODIMP ReadAsync(DWORD n, DWORD* h, DWORD, HRESULT** e) override { return Touch(h, n), Results(n, e); }
    STDMETHODIMP RemoveCyclicRead(DWORD n, DWORD* h, DWORD, HRESULT** e) override { return Touch(h, n), Results(n, e); }
    // One count covers both arrays, so handles and values must each hold n elements, even if the
    // bytes gave them different lengths.
    STDMETHODIMP WriteAsync(DWORD n, DWORD* h, tagITEMVQT* v, DWORD, HRESULT** e) override {
        Touch(h, n);
        Touch(v, n);
        return Results(n, e);
    }
    // The values array is read although the call is a query, so the stub must pass n initialised
    // VARIANTs and not raw memory. They are left unchanged.
    STDMETHODIMP QueryAttributes(DWORD n, DWORD* ids, VARIANT* values, HRESULT** e) override {
        Touch(ids, n);
        for (DWORD i = 0; i < n; ++i)
            g_touched = g_touched + values[i].vt;
        return Results(n, e);
    }
    STDMETHODIMP OnKeepAlive(ProviderState s) override { return g_touched = g_touched + s.ePrvdrState, S_OK; }
    STDMETHODIMP OnShutdown(BSTR reason) override { return g_touched = g_touched + SysStringLen(reason), S_OK; }
    STDMETHODIMP OnStateChange(ProviderState s) override { return g_touched = g_touched + s.ePrvdrState, S_OK; }
    // The callbacks return no error array; reading the n results is all that is checked here.
    STDMETHODIMP OnDataChange(DWORD, DWORD n, tagVARIABLERESULT* r) override { return Touch(r, n), S_OK; }
    STDMETHODIMP OnReadComplete(DWORD, DWORD n, tagVARIABLERESULT* r) override { return Touch(r, n), S_OK; }
    STDMETHODIMP OnStateChange(ConnectionState s) override { return g_touched = g_touched + s.eConnState, S_OK; }
    STDMETHODIMP OnWriteComplete(DWORD, DWORD n, tagVARIABLERESULT* r) override { return Touch(r, n), S_OK; }
};

// A stub calls through the vtable of its own interface, so the cast has to name that base. An IID
// that matches none of the four tests gets IConnectionCallback.
IUnknown* As(Callee& callee, REFIID iid) {
    if (IsEqualIID(iid, IID_IChannelProvider))
        return static_cast<IChannelProvider*>(&callee);
    if (IsEqualIID(iid, IID_IConnection))
        return static_cast<IConnection*>(&callee);
    if (IsEqualIID(iid, IID_IConnectionAttributes))
        return static_cast<IConnectionAttributes*>(&callee);
    if (IsEqualIID(iid, IID_IChannelProviderCallback))
        return static_cast<IChannelProviderCallback*>(&callee);
    return static_cast<IConnectionCallback*>(&callee);
}

}  // namespace

// The first byte picks the interface and method, the rest are the arguments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    size_t count = 0;
    const com::ProxyStubEntry* entries = ChannelProxyStubEntries(count);
    // The high four bits give 0 to 15 and are reduced to a valid index. With five entries, 0x7C
    // gives 7 % 5 = 2.
    const com::ProxyStubEntry& entry = entries[(data[0] >> 4) % count];
    // The first three numbers are IUnknown's, which leaves 3 to 10 here. For 0x7C the low four
    // bits are 12, and 3 + 12 % 8 = 7.
    const ULONG method = 3 + (data[0] & 0x0F) % 8;
    Callee callee;
    com::MarshalReader in(data + 1, size - 1, com::MarshalReader::Ownership::kCall);
    com::MarshalWriter out;
    // The stub's result is ignored: refusing malformed arguments is a valid outcome, and only a
    // crash or a leak counts.
    entry.stub(As(callee, *entry.iid), method, in, out);
    return 0;
}
