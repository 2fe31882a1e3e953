/*
 * Carries calls on the five channel interfaces between processes. A proxy writes a method's
 * arguments in a fixed order; the matching stub reads them in that order, calls the real object
 * and writes the outputs, which the proxy reads back. Nothing on the wire names a field, so the
 * write order on one side and the read order on the other must change together. Method numbers
 * start at 3, after the three IUnknown methods, and follow the declaration order in Ottwyn.h. Each
 * stub checks its reader before calling the object, so malformed arguments do not reach it.
 */
#include "channel-interface/ChannelProxyStub.h"

#include <vector>

#include "channel-interface/Ottwyn.h"
#include "channel-interface/RecordMarshal.h"
#include "platform/com/Bstr.h"
#include "platform/com/TaskMemory.h"

namespace Ottwyn {
namespace {

using com::MarshalReader;
using com::MarshalWriter;

// Reported when an array's length disagrees with the count sent beside it; as an HRESULT it is
// 0x800706F7.
constexpr HRESULT kBadStubData = HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);

// ---- Both sides: count-sized arrays ------------------------------------------

// Proxy side: the callee's result array, which must hold exactly `count`
// results when there is one.
void ReadResultArray(MarshalReader& r, DWORD count, HRESULT** results) {
    // The caller of the proxy will index the array up to its own count, so a shorter one must not
    // get through: with count 3, an array of 2 fails the reader. A missing array is accepted
    // whatever the count. After a mismatch the array is still in *results, and
    // DropResultsOnFailure frees it once the call reports the failure.
    ULONG n = 0;
    r.ReadArray(*results, n);
    if (r.ok() && *results && n != count)
        r.Fail(kBadStubData);
}

// Proxy side, after the call: a failed method hands back no result array.
HRESULT DropResultsOnFailure(HRESULT hr, HRESULT** results) {
    // results must not be null, and *results must have been set before the call; both users null
    // it first. Only failure codes drop the array: S_FALSE is a success, so its results are kept.
    if (FAILED(hr) && *results) {
        CoTaskMemFree(*results);
        *results = nullptr;
    }
    return hr;
}

// Stub side: an [in] array whose length must be the call's count.
template <class T>
void ReadCountedArray(MarshalReader& in, DWORD count, T*& items) {
    // The callee receives only the count and a pointer, so a count of 5 with 2 items on the wire
    // would make it read past the end. The length is compared only if the read went well, so an
    // earlier failure keeps its own status. The count must have been read before this is called.
    ULONG n = 0;
    in.ReadArray(items, n);
    if (in.ok() && n != count)
        in.Fail(kBadStubData);
}

// Stub side: the callee's result array (count results, or none when the
// method failed), freed once written.
void WriteResultArray(MarshalWriter& out, HRESULT hr, DWORD count, HRESULT* results) {
    // With count 3, a successful method that gave an array sends 3 results; a failed one, or one
    // without an array, sends a null array of length 0. The callee must have allocated the array
    // with the COM task allocator and filled all count entries.
    const bool give = SUCCEEDED(hr) && results;
    out.WriteArray(give ? results : static_cast<HRESULT*>(nullptr), give ? count : 0);
    // Frees the array even if a failed method left one behind; a null pointer is ignored.
    CoTaskMemFree(results);
}

// ---- IConnection ---------------------------------------------------------------

class ConnectionProxy : public com::InterfaceProxy<IConnection> {
public:
    using InterfaceProxy::InterfaceProxy;

    // The variable count is not written here: HandleCall sends it first, and the lambda adds what
    // follows. The other methods built on HandleCall work the same way.
    STDMETHODIMP RegisterVariables(DWORD dwVarCount, tagVARIABLEIDENTIFIER* pVarID, HRESULT** ppErrors) override {
        return HandleCall(3, dwVarCount, ppErrors, [&](MarshalWriter& w) { w.WriteArray(pVarID, dwVarCount); });
    }
    STDMETHODIMP UnregisterVariables(DWORD dwVarCount, DWORD* pdwClientHandle, HRESULT** ppErrors) override {
        return HandleCall(4, dwVarCount, ppErrors,
                          [&](MarshalWriter& w) { w.WriteArray(pdwClientHandle, dwVarCount); });
    }
    STDMETHODIMP AddCyclicRead(DWORD dwVarCount, DWORD* pdwClientHandle, DWORD dwReadCycle, DWORD dwTransactionId,
                               HRESULT** ppErrors) override {
        return HandleCall(5, dwVarCount, ppErrors, [&](MarshalWriter& w) {
            // Handles, cycle, transaction: case 5 of ConnectionStub reads them in this order.
            // Cycle and transaction are both DWORDs, so swapping them on one side would go
            // unnoticed by the reader.
            w.WriteArray(pdwClientHandle, dwVarCount);
            w.Write(dwReadCycle);
            w.Write(dwTransactionId);
        });
    }
    STDMETHODIMP GetState(ConnectionState* pConnState) override {
        // A null pointer gives E_INVALIDARG here, while the methods with result arrays return
        // E_POINTER. The record is zeroed before the call, so a call that fails on the way leaves
        // a state of 0, which is no value of tagSTATEENUM.
        if (!pConnState)
            return E_INVALIDARG;
        *pConnState = {};
        return Call(
            6, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.Read(*pConnState); });
    }
    STDMETHODIMP ReadAsync(DWORD dwVarCount, DWORD* pdwClientHandle, DWORD dwTransactionId,
                           HRESULT** ppErrors) override {
        return HandleCall(7, dwVarCount, ppErrors, [&](MarshalWriter& w) {
            w.WriteArray(pdwClientHandle, dwVarCount);
            w.Write(dwTransactionId);
        });
    }
    STDMETHODIMP RemoveCyclicRead(DWORD dwVarCount, DWORD* pdwClientHandle, DWORD dwReadCycle,
                                  HRESULT** ppErrors) override {
        return HandleCall(8, dwVarCount, ppErrors, [&](MarshalWriter& w) {
            w.WriteArray(pdwClientHandle, dwVarCount);
            w.Write(dwReadCycle);
        });
    }
    STDMETHODIMP WriteAsync(DWORD dwVarCount, DWORD* pdwClientHandle, tagITEMVQT* pItemVQT, DWORD dwTransactionId,
                            HRESULT** ppErrors) override {
        return HandleCall(9, dwVarCount, ppErrors, [&](MarshalWriter& w) {
            w.WriteArray(pdwClientHandle, dwVarCount);
            // Both arrays have dwVarCount entries and belong together by index: value i goes to
            // handle i. The stub checks the length of each against the same count.
            w.WriteArray(pItemVQT, dwVarCount);
            w.Write(dwTransactionId);
        });
    }

private:
    // The methods with a count, count-sized [in] arrays and a result array.
    HRESULT HandleCall(ULONG method, DWORD count, HRESULT** results, com::WriteArguments arrays) {
        // Checked before anything is sent, since the reply could not be delivered. Setting
        // *results to null gives the caller a defined value on failure and lets
        // DropResultsOnFailure tell whether an array arrived.
        if (!results)
            return E_POINTER;
        *results = nullptr;
        const HRESULT hr = Call(
            method,
            [&](MarshalWriter& w) {
                // The count goes ahead of the arrays because the stub needs it to check their
                // lengths. Despite its name, the arrays callback also writes the single values
                // that follow them.
                w.Write(count);
                arrays(w);
            },
            [&](MarshalReader& r) { ReadResultArray(r, count, results); });
        return DropResultsOnFailure(hr, results);
    }
};

// Reads what every handle method starts with: the count and the handles.
bool ReadHandles(MarshalReader& in, DWORD& count, DWORD*& handles) {
    // Case 4 uses the returned status directly. Cases 5, 7, 8 and 9 ignore it, read on and test
    // the reader once after their last value, which relies on a reader that has failed staying
    // failed.
    in.Read(count);
    ReadCountedArray(in, count, handles);
    return in.ok();
}

// Runs one IConnection call on the real object. The interface pointer is cast without a query, so
// it must really be an IConnection; the table at the end pairs this stub with that identifier.
// Methods with a result array leave the switch by break and share the ending, while GetState and
// the error paths return directly. The method's own HRESULT is returned once its outputs are
// written.
HRESULT ConnectionStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* connection = static_cast<IConnection*>(itf);
    DWORD count = 0;
    DWORD* handles = nullptr;
    HRESULT* results = nullptr;
    HRESULT hr = S_OK;
    switch (method) {
        case 3: {
            tagVARIABLEIDENTIFIER* variables = nullptr;
            // Registration carries whole variable records instead of handles, so ReadHandles does
            // not fit; the count check is the same.
            in.Read(count);
            ReadCountedArray(in, count, variables);
            if (!in.ok())
                return in.Status();
            hr = connection->RegisterVariables(count, variables, &results);
            break;
        }
        case 4:
            if (!ReadHandles(in, count, handles))
                return in.Status();
            hr = connection->UnregisterVariables(count, handles, &results);
            break;
        case 5: {
            DWORD cycle = 0, transaction = 0;
            ReadHandles(in, count, handles);
            in.Read(cycle);
            in.Read(transaction);
            if (!in.ok())
                return in.Status();
            hr = connection->AddCyclicRead(count, handles, cycle, transaction, &results);
            break;
        }
        case 6: {
            // There are no arguments to check. The record starts zeroed and is written whether or
            // not the method succeeds, so a method that fails without filling it sends zeros and
            // not leftover stack content.
            ConnectionState state{};
            hr = connection->GetState(&state);
            out.Write(state);
            return hr;
        }
        case 7: {
            DWORD transaction = 0;
            ReadHandles(in, count, handles);
            in.Read(transaction);
            if (!in.ok())
                return in.Status();
            hr = connection->ReadAsync(count, handles, transaction, &results);
            break;
        }
        case 8: {
            DWORD cycle = 0;
            ReadHandles(in, count, handles);
            in.Read(cycle);
            if (!in.ok())
                return in.Status();
            hr = connection->RemoveCyclicRead(count, handles, cycle, &results);
            break;
        }
        case 9: {
            tagITEMVQT* values = nullptr;
            DWORD transaction = 0;
            ReadHandles(in, count, handles);
            // The second array is checked against the count that ReadHandles read, so handles and
            // values are sure to have equal length when WriteAsync runs.
            ReadCountedArray(in, count, values);
            in.Read(transaction);
            if (!in.ok())
                return in.Status();
            hr = connection->WriteAsync(count, handles, values, transaction, &results);
            break;
        }
        default:
            return RPC_E_INVALIDMETHOD;
    }
    // Reached only after the method was called. It sends the results, or an empty array on
    // failure, and frees the callee's memory.
    WriteResultArray(out, hr, count, results);
    return hr;
}

// ---- IChannelProvider ------------------------------------------------------------

class ChannelProviderProxy : public com::InterfaceProxy<IChannelProvider> {
public:
    using InterfaceProxy::InterfaceProxy;

    STDMETHODIMP ChangeLanguage(DWORD dwLCID) override {
        // The form of Call with only a writer is for methods that return nothing but their
        // HRESULT.
        return Call(3, [&](MarshalWriter& w) { w.Write(dwLCID); });
    }
    STDMETHODIMP GetState(ProviderState* pServerState) override {
        if (!pServerState)
            return E_INVALIDARG;
        *pServerState = {};
        return Call(
            4, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.Read(*pServerState); });
    }
    STDMETHODIMP RegisterConnection(BSTR bsConnectionName, DWORD* pdwConnectionId,
                                    IConnection** ppConnection) override {
        // Both outputs are required and are cleared before the call, so a failed registration does
        // not leave the caller with a stale id or an interface pointer it might release.
        if (!pdwConnectionId || !ppConnection)
            return E_POINTER;
        *pdwConnectionId = 0;
        *ppConnection = nullptr;
        return Call(
            5, [&](MarshalWriter& w) { w.WriteBstr(bsConnectionName); },
            [&](MarshalReader& r) {
                // First the id, then the interface, as case 5 of ChannelProviderStub writes them.
                r.Read(*pdwConnectionId);
                r.ReadInterface(ppConnection);
            });
    }
    STDMETHODIMP SetKeepAlive(DWORD dwRequestedRate, DWORD* pdwRevisedRate) override {
        // The revised rate is required even if the caller does not need it; it reads 0 if the call
        // fails before a reply arrives.
        if (!pdwRevisedRate)
            return E_POINTER;
        *pdwRevisedRate = 0;
        return Call(
            6, [&](MarshalWriter& w) { w.Write(dwRequestedRate); }, [&](MarshalReader& r) { r.Read(*pdwRevisedRate); });
    }
    STDMETHODIMP UnregisterConnecton(DWORD dwConnectionId) override {
        return Call(7, [&](MarshalWriter& w) { w.Write(dwConnectionId); });
    }
};

HRESULT ChannelProviderStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* provider = static_cast<IChannelProvider*>(itf);
    switch (method) {
        case 3: {
            DWORD locale = 0;
            in.Read(locale);
            if (!in.ok())
                return in.Status();
            return provider->ChangeLanguage(locale);
        }
        case 4: {
            ProviderState state{};
            const HRESULT hr = provider->GetState(&state);
            out.Write(state);
            return hr;
        }
        case 5: {
            BSTR name = nullptr;
            in.ReadBstr(name);
            if (!in.ok())
                return in.Status();
            DWORD id = 0;
            IConnection* connection = nullptr;
            const HRESULT hr = provider->RegisterConnection(name, &id, &connection);
            // The id is written even on failure, so the reply keeps the same layout. The interface
            // is sent only on success; a failed method sends null in its place.
            out.Write(id);
            out.WriteInterface(SUCCEEDED(hr) ? connection : nullptr, IID_IConnection);
            // RegisterConnection handed the stub a reference of its own. It is released only after
            // WriteInterface, because releasing it earlier could destroy the object before it is
            // marshalled, and it is released even if the method failed but still set the pointer.
            if (connection)
                connection->Release();
            return hr;
        }
        case 6: {
            DWORD requested = 0, revised = 0;
            in.Read(requested);
            if (!in.ok())
                return in.Status();
            const HRESULT hr = provider->SetKeepAlive(requested, &revised);
            out.Write(revised);
            return hr;
        }
        case 7: {
            DWORD id = 0;
            in.Read(id);
            if (!in.ok())
                return in.Status();
            return provider->UnregisterConnecton(id);
        }
    }
    // Only method numbers outside 3 to 7 get here, since each case returns.
    return RPC_E_INVALIDMETHOD;
}

// ---- IConnectionAttributes ---------------------------------------------------------

class ConnectionAttributesProxy : public com::InterfaceProxy<IConnectionAttributes> {
public:
    using InterfaceProxy::InterfaceProxy;

    STDMETHODIMP QueryAttributes(DWORD dwCount, DWORD* pdwAttributeIDs, VARIANT* pVarResult,
                                 HRESULT** ppErrors) override {
        if (!pVarResult || !ppErrors)
            return E_POINTER;
        *ppErrors = nullptr;
        // VariantInit does not free anything, so the caller's entries must be uninitialised or
        // empty, or their content leaks. Afterwards each entry can be cleared safely, even if the
        // call fails before any value arrives.
        for (DWORD i = 0; i < dwCount; ++i)
            VariantInit(&pVarResult[i]);
        const HRESULT hr = Call(
            3,
            [&](MarshalWriter& w) {
                w.Write(dwCount);
                w.WriteArray(pdwAttributeIDs, dwCount);
            },
            [&](MarshalReader& r) {
                // The values go straight into the caller's array, the per-attribute results into a
                // new one. The stub sends them in this order.
                r.ReadArrayInto(pVarResult, dwCount);
                ReadResultArray(r, dwCount, ppErrors);
            });
        return DropResultsOnFailure(hr, ppErrors);
    }
};

HRESULT ConnectionAttributesStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    if (method != 3)
        return RPC_E_INVALIDMETHOD;
    DWORD count = 0;
    DWORD* identifiers = nullptr;
    in.Read(count);
    ReadCountedArray(in, count, identifiers);
    if (!in.ok())
        return in.Status();
    // The count is bounded by the identifiers that came with it.
    std::vector<VARIANT> values(count);
    // Each value starts as VT_EMPTY, so entries the method does not fill, or all of them if it
    // fails, can still be written and cleared below.
    for (VARIANT& v : values)
        VariantInit(&v);
    HRESULT* results = nullptr;
    const HRESULT hr =
        static_cast<IConnectionAttributes*>(itf)->QueryAttributes(count, identifiers, values.data(), &results);
    // All count values are sent whatever the outcome, unlike the result array, which is left out
    // on failure. The stub owns the values, so they are cleared, but only after they have been
    // written.
    out.WriteArray(values.data(), count);
    for (VARIANT& v : values)
        VariantClear(&v);
    WriteResultArray(out, hr, count, results);
    return hr;
}

// ---- IConnectionCallback -----------------------------------------------------------

class ConnectionCallbackProxy : public com::InterfaceProxy<IConnectionCallback> {
public:
    using InterfaceProxy::InterfaceProxy;

    STDMETHODIMP OnDataChange(DWORD dwTransactionId, DWORD dwCount, tagVARIABLERESULT* pVarResult) override {
        return Results(3, dwTransactionId, dwCount, pVarResult);
    }
    STDMETHODIMP OnReadComplete(DWORD dwTransactionId, DWORD dwCount, tagVARIABLERESULT* pVarResult) override {
        return Results(4, dwTransactionId, dwCount, pVarResult);
    }
    STDMETHODIMP OnStateChange(ConnectionState ConnectionState) override {
        return Call(5, [&](MarshalWriter& w) { w.Write(ConnectionState); });
    }
    STDMETHODIMP OnWriteComplete(DWORD dwTransactionId, DWORD dwCount, tagVARIABLERESULT* pVarResult) override {
        return Results(6, dwTransactionId, dwCount, pVarResult);
    }

private:
    // Shared by the three methods that deliver variable results; only the method number differs.
    // The transaction goes before the count, the reverse of the IConnection methods, and
    // ConnectionCallbackStub reads them that way.
    HRESULT Results(ULONG method, DWORD transaction, DWORD count, tagVARIABLERESULT* results) {
        return Call(method, [&](MarshalWriter& w) {
            w.Write(transaction);
            w.Write(count);
            w.WriteArray(results, count);
        });
    }
};

HRESULT ConnectionCallbackStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter&) {
    auto* callback = static_cast<IConnectionCallback*>(itf);
    // The state change is the one method with a different argument, so it is handled before the
    // common reading of results.
    if (method == 5) {
        ConnectionState state{};
        in.Read(state);
        if (!in.ok())
            return in.Status();
        return callback->OnStateChange(state);
    }
    // With 5 already handled, 3, 4 and 6 pass this test. That is why the default branch of the
    // switch below can only mean method 6, OnWriteComplete; a new method number would need its own
    // case there.
    if (method < 3 || method > 6)
        return RPC_E_INVALIDMETHOD;
    DWORD transaction = 0, count = 0;
    tagVARIABLERESULT* results = nullptr;
    in.Read(transaction);
    in.Read(count);
    ReadCountedArray(in, count, results);
    if (!in.ok())
        return in.Status();
    switch (method) {
        case 3:
            return callback->OnDataChange(transaction, count, results);
        case 4:
            return callback->OnReadComplete(transaction, count, results);
        default:
            return callback->OnWriteComplete(transaction, count, results);
    }
}

// ---- IChannelProviderCallback --------------------------------------------------------

class ChannelProviderCallbackProxy : public com::InterfaceProxy<IChannelProviderCallback> {
public:
    using InterfaceProxy::InterfaceProxy;

    STDMETHODIMP OnKeepAlive(ProviderState ProviderState) override {
        return Call(3, [&](MarshalWriter& w) { w.Write(ProviderState); });
    }
    STDMETHODIMP OnShutdown(BSTR bsReason) override {
        return Call(4, [&](MarshalWriter& w) { w.WriteBstr(bsReason); });
    }
    STDMETHODIMP OnStateChange(ProviderState ProviderState) override {
        return Call(5, [&](MarshalWriter& w) { w.Write(ProviderState); });
    }
};

HRESULT ChannelProviderCallbackStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter&) {
    auto* callback = static_cast<IChannelProviderCallback*>(itf);
    switch (method) {
        case 3:
        // Keep-alive and state change both carry a single ProviderState, so they share the
        // reading, and the method number then picks the call.
        case 5: {
            ProviderState state{};
            in.Read(state);
            if (!in.ok())
                return in.Status();
            return method == 3 ? callback->OnKeepAlive(state) : callback->OnStateChange(state);
        }
        case 4: {
            BSTR reason = nullptr;
            in.ReadBstr(reason);
            if (!in.ok())
                return in.Status();
            return callback->OnShutdown(reason);
        }
    }
    return RPC_E_INVALIDMETHOD;
}

// Each row ties an interface identifier and name to the factory of its proxy and to its stub. The
// stubs cast without checking, so a row with the wrong stub would call through the wrong
// interface. The rows are ordered by the identifier's first byte in memory, which is the lowest
// byte of its first field: 3E, 57, 97, DA, E5.
const com::ProxyStubEntry kEntries[] = {
    {&IID_IConnection, L"IConnection", &com::MakeProxy<ConnectionProxy>, &ConnectionStub},
    {&IID_IChannelProviderCallback, L"IChannelProviderCallback", &com::MakeProxy<ChannelProviderCallbackProxy>,
     &ChannelProviderCallbackStub},
    {&IID_IConnectionCallback, L"IConnectionCallback", &com::MakeProxy<ConnectionCallbackProxy>,
     &ConnectionCallbackStub},
    {&IID_IConnectionAttributes, L"IConnectionAttributes", &com::MakeProxy<ConnectionAttributesProxy>,
     &ConnectionAttributesStub},
    {&IID_IChannelProvider, L"IChannelProvider", &com::MakeProxy<ChannelProviderProxy>, &ChannelProviderStub},
};

}  // namespace

const com::ProxyStubEntry* ChannelProxyStubEntries(size_t& count) {
    // Taken from the table itself, so it follows added rows; now it is 5. The table is static and
    // must not be freed by the caller.
    count = sizeof kEntries / sizeof kEntries[0];
    return kEntries;
}

}  // namespace Ottwyn
