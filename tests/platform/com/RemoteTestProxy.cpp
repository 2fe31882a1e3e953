// The interface library of the test interfaces: proxies, stubs and the
// exports the runtime loads them by.

#include "RemoteTestApi.h"
#include "platform/com/Bstr.h"
#include "platform/com/ProxyStub.h"
#include "platform/com/TaskMemory.h"

namespace {

using com::MarshalReader;
using com::MarshalWriter;

// Stands in for a sink that lives in another process: OnValue becomes a message that TestSinkStub
// unpacks beside the real object. Both sides must agree on the method number and the order of the
// values.
class TestSinkProxy : public com::InterfaceProxy<ITestSink> {
public:
    using InterfaceProxy::InterfaceProxy;
    // The result is zeroed before the call goes out, so a call that fails before a reply is read
    // leaves 0 and not stale data.
    STDMETHODIMP OnValue(LONG value, LONG* result) override {
        if (!result)
            return E_POINTER;
        *result = 0;
        // Method numbers are vtable slots: 0 to 2 belong to IUnknown, so the first method of the
        // interface is 3.
        return Call(
            3, [&](MarshalWriter& w) { w.Write(value); }, [&](MarshalReader& r) { r.Read(*result); });
    }
};

// Server half of TestSinkProxy: reads what the proxy wrote, calls the real sink and writes the
// answer. The result goes into the reply even when OnValue fails, since it starts at 0 and is thus
// defined.
HRESULT TestSinkStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    if (method != 3)
        return RPC_E_INVALIDMETHOD;
    LONG value = 0, result = 0;
    in.Read(value);
    // Checked before the call, so that the sink isn't run on a value that did not arrive.
    if (!in.ok())
        return in.Status();
    const HRESULT hr = static_cast<ITestSink*>(itf)->OnValue(value, &result);
    out.Write(result);
    return hr;
}

// Client half of ITestRemote. The methods are numbered 3 to 14 in the order the interface declares
// them; the first lambda writes the in-arguments, the second, where there is one, reads the
// out-arguments. Inserting or moving a method shifts the numbers, so the matching cases in
// TestRemoteStub must change with it.
class TestRemoteProxy : public com::InterfaceProxy<ITestRemote> {
public:
    using InterfaceProxy::InterfaceProxy;
    STDMETHODIMP GetPid(DWORD* pid) override {
        if (!pid)
            return E_POINTER;
        return Call(
            3, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.Read(*pid); });
    }
    STDMETHODIMP Add(LONG a, LONG b, LONG* sum) override {
        if (!sum)
            return E_POINTER;
        return Call(
            4,
            [&](MarshalWriter& w) {
                // The stub reads a, then b. Both are LONGs, so a swapped order would pass
                // unnoticed by the reader.
                w.Write(a);
                w.Write(b);
            },
            [&](MarshalReader& r) { r.Read(*sum); });
    }
    STDMETHODIMP Echo(BSTR text, BSTR* echoed) override {
        if (!echoed)
            return E_POINTER;
        *echoed = nullptr;
        return Call(
            5, [&](MarshalWriter& w) { w.WriteBstr(text); }, [&](MarshalReader& r) { r.ReadBstr(*echoed); });
    }
    STDMETHODIMP EchoVariant(VARIANT value, VARIANT* echoed) override {
        if (!echoed)
            return E_POINTER;
        // The caller's VARIANT may hold garbage; making it VT_EMPTY first means it can be passed
        // to VariantClear even if no reply is read.
        VariantInit(echoed);
        return Call(
            6, [&](MarshalWriter& w) { w.WriteVariant(value); }, [&](MarshalReader& r) { r.ReadVariant(*echoed); });
    }
    STDMETHODIMP Transform(ULONG count, const TestRecord* items, ULONG* outCount, TestRecord** out,
                           HRESULT** results) override {
        // Out-arguments are checked and cleared before anything is sent, so a failure before the
        // reply leaves a count of 0 and two null arrays.
        if (!outCount || !out || !results)
            return E_POINTER;
        *outCount = 0;
        *out = nullptr;
        *results = nullptr;
        return Call(
            7, [&](MarshalWriter& w) { w.WriteArray(items, count); },
            [&](MarshalReader& r) {
                // Records come first, then results, as the stub writes them. Each array carries
                // its own count.
                r.ReadArray(*out, *outCount);
                ULONG resultCount = 0;
                r.ReadArray(*results, resultCount);
                // The caller gets a single count for both arrays, so they must be equally long: 3
                // records with 2 results would let it read results[2] past the end. A null results
                // array is exempt from the comparison.
                if (r.ok() && *results && resultCount != *outCount)
                    r.Fail(HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA));
            });
    }
    STDMETHODIMP CallSink(ITestSink* sink, LONG value, LONG* result) override {
        if (!result)
            return E_POINTER;
        return Call(
            8,
            [&](MarshalWriter& w) {
                // The sink goes before the value because the stub reads them in that order. The
                // IID names the interface under which the sink is marshalled.
                w.WriteInterface(sink, IID_ITestSink);
                w.Write(value);
            },
            [&](MarshalReader& r) { r.Read(*result); });
    }
    // Without a reader lambda the caller gets back nothing but the HRESULT; Wait and Misbehave do
    // the same.
    STDMETHODIMP Hold(ITestSink* sink) override {
        return Call(9, [&](MarshalWriter& w) { w.WriteInterface(sink, IID_ITestSink); });
    }
    STDMETHODIMP CallHeld(LONG value, LONG* result) override {
        if (!result)
            return E_POINTER;
        return Call(
            10, [&](MarshalWriter& w) { w.Write(value); }, [&](MarshalReader& r) { r.Read(*result); });
    }
    STDMETHODIMP Wait(ULONG milliseconds) override {
        return Call(11, [&](MarshalWriter& w) { w.Write(milliseconds); });
    }
    STDMETHODIMP Misbehave(LONG how) override {
        return Call(12, [&](MarshalWriter& w) { w.Write(how); });
    }
    STDMETHODIMP Objects(LONG* count) override {
        if (!count)
            return E_POINTER;
        return Call(
            13, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.Read(*count); });
    }
    STDMETHODIMP CreateChild(ITestRemote** child) override {
        if (!child)
            return E_POINTER;
        *child = nullptr;
        return Call(
            14, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.ReadInterface(child); });
    }
};

// Frees an array as Transform returns it: first what each record owns, then the block, because
// CoTaskMemFree knows nothing of the strings and variants inside. With null records and a count of
// 3 the loop body does not run, and CoTaskMemFree ignores null.
void FreeRecords(TestRecord* records, ULONG count) {
    for (ULONG i = 0; records && i < count; ++i) {
        SysFreeString(records[i].name);
        VariantClear(&records[i].value);
    }
    CoTaskMemFree(records);
}

// Server half of TestRemoteProxy: picks the method by number, reads its arguments in the proxy's
// order, calls the object and writes the out-values. The cast relies on itf being the object's
// ITestRemote pointer, as the table row for this stub promises.
HRESULT TestRemoteStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* remote = static_cast<ITestRemote*>(itf);
    switch (method) {
        case 3: {
            DWORD pid = 0;
            const HRESULT hr = remote->GetPid(&pid);
            out.Write(pid);
            return hr;
        }
        case 4: {
            LONG a = 0, b = 0, sum = 0;
            in.Read(a);
            in.Read(b);
            if (!in.ok())
                return in.Status();
            const HRESULT hr = remote->Add(a, b, &sum);
            out.Write(sum);
            return hr;
        }
        case 5: {
            BSTR text = nullptr, echoed = nullptr;
            in.ReadBstr(text);
            if (!in.ok())
                return in.Status();
            // If Echo fails without setting echoed, it stays null, which SysFreeString accepts.
            // The string is freed only after WriteBstr has read it.
            const HRESULT hr = remote->Echo(text, &echoed);
            out.WriteBstr(echoed);
            SysFreeString(echoed);
            return hr;
        }
        case 6: {
            VARIANT value, echoed;
            // The server's EchoVariant uses VariantCopy, which clears its destination first; an
            // uninitialised one could make it free a garbage pointer.
            VariantInit(&echoed);
            in.ReadVariant(value);
            if (!in.ok())
                return in.Status();
            const HRESULT hr = remote->EchoVariant(value, &echoed);
            out.WriteVariant(echoed);
            VariantClear(&echoed);
            return hr;
        }
        case 7: {
            TestRecord* items = nullptr;
            ULONG count = 0, outCount = 0;
            in.ReadArray(items, count);
            if (!in.ok())
                return in.Status();
            TestRecord* records = nullptr;
            HRESULT* results = nullptr;
            const HRESULT hr = remote->Transform(count, items, &outCount, &records, &results);
            // A null array is written with length 0 whatever outCount says, so WriteArray isn't
            // asked to read elements through a null pointer.
            out.WriteArray(records, records ? outCount : 0);
            out.WriteArray(results, results ? outCount : 0);
            // Transform hands its arrays to the caller, which here is the stub, so they are freed
            // once they have been written to the reply.
            FreeRecords(records, outCount);
            CoTaskMemFree(results);
            return hr;
        }
        case 8: {
            ITestSink* sink = nullptr;
            LONG value = 0, result = 0;
            in.ReadInterface(&sink);
            in.Read(value);
            if (!in.ok())
                return in.Status();
            // The object calls the sink before this returns, so a call back to the client runs
            // nested inside the client's own call.
            const HRESULT hr = remote->CallSink(sink, value, &result);
            out.Write(result);
            return hr;
        }
        case 9: {
            ITestSink* sink = nullptr;
            in.ReadInterface(&sink);
            if (!in.ok())
                return in.Status();
            return remote->Hold(sink);
        }
        case 10: {
            LONG value = 0, result = 0;
            in.Read(value);
            if (!in.ok())
                return in.Status();
            const HRESULT hr = remote->CallHeld(value, &result);
            out.Write(result);
            return hr;
        }
        case 11: {
            ULONG milliseconds = 0;
            in.Read(milliseconds);
            if (!in.ok())
                return in.Status();
            return remote->Wait(milliseconds);
        }
        case 12: {
            LONG how = 0;
            in.Read(how);
            if (!in.ok())
                return in.Status();
            return remote->Misbehave(how);
        }
        case 13: {
            LONG count = 0;
            const HRESULT hr = remote->Objects(&count);
            out.Write(count);
            return hr;
        }
        case 14: {
            ITestRemote* child = nullptr;
            const HRESULT hr = remote->CreateChild(&child);
            // CreateChild gave the stub a reference. It is dropped only after the interface has
            // been written, so the child is alive while WriteInterface works on it.
            out.WriteInterface(child, IID_ITestRemote);
            if (child)
                child->Release();
            return hr;
        }
    }
    // Reached for numbers outside 3 to 14.
    return RPC_E_INVALIDMETHOD;
}

// Ties each interface to its name, its proxy maker and its stub. The exports below share this
// table, so a further interface needs a row here to be served and registered.
const com::ProxyStubEntry kEntries[] = {
    {&IID_ITestRemote, L"ITestRemote", &com::MakeProxy<TestRemoteProxy>, &TestRemoteStub},
    {&IID_ITestSink, L"ITestSink", &com::MakeProxy<TestSinkProxy>, &TestSinkStub},
};
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return com::ProxyStubGetClassObject(kEntries, kEntryCount, CLSID_TestRemoteProxy, rclsid, riid, ppv);
}

// S_FALSE tells COM that the library is still in use, so it stays loaded and the code behind live
// proxies and stubs stays mapped.
STDAPI DllCanUnloadNow() { return S_FALSE; }

STDAPI DllRegisterServer() {
    // The address of a function in this library leads to the library's own path, not to that of
    // the program that loaded it.
    return com::ProxyStubRegister(kEntries, kEntryCount, CLSID_TestRemoteProxy,
                                  com::ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)));
}

STDAPI DllUnregisterServer() { return com::ProxyStubUnregister(kEntries, kEntryCount, CLSID_TestRemoteProxy); }
