// The local-server program of the channel interface tests: a provider and
// its connections that answer as ChannelTestApi.h says.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestApi.h"
#include "ChannelTestValues.h"
#include "platform/atl/Atl.h"
#include "tests/support/LocalServer.h"

using namespace Ottwyn;

namespace {

// Allocated with CoTaskMemAlloc because the array leaves through an out parameter and the receiver
// frees it with CoTaskMemFree. A count of 0 still allocates one element, so null can mean nothing
// but lack of memory. Entries start as S_OK, and callers overwrite just the ones that fail.
HRESULT* NewResults(DWORD count) {
    auto* results = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * (count ? count : 1)));
    if (results)
        std::fill(results, results + (count ? count : 1), S_OK);
    return results;
}

// Turns per-item results into the call's result: {S_OK, E_HANDLE} gives S_FALSE, {S_OK, S_OK}
// gives S_OK. S_FALSE passes SUCCEEDED, so a call with some refused items still goes on to fire
// its callback and the caller must look into the array.
HRESULT Outcome(const HRESULT* results, DWORD count) {
    for (DWORD i = 0; i < count; ++i)
        if (FAILED(results[i]))
            return S_FALSE;
    return S_OK;
}

// The records are plain structs without destructors, so the strings and arrays in their VARIANTs
// have to be released here before the vector goes away. The vector keeps its size.
void FreeResults(std::vector<tagVARIABLERESULT>& results) {
    for (auto& r : results)
        VariantClear(&r.vaData);
}

}  // namespace

// The module object that ATL's macros and the server's main work with. The number 101 ties it to
// the registry script of the same number below.
class CChannelTestModule : public ATL::CAtlExeModuleT<CChannelTestModule> {
public:
    DECLARE_REGISTRY_APPID_RESOURCEID(101, PEXOL_CHANNEL_TEST_APPID)
};
CChannelTestModule _AtlModule;

ATL_REGISTRY_RESOURCE(101, L"HKCR { NoRemove AppID { '%APPID%' = s 'ChannelTest' } }");
// The CLSID in this script is written out as text and must stay equal to
// CLSID_ChannelTestProvider, or clients would look up a class that was never registered. The
// number 102 is the one CTestProvider names in DECLARE_REGISTRY_RESOURCEID.
ATL_REGISTRY_RESOURCE(102,
                      L"HKCR { NoRemove CLSID { ForceRemove {4E1A7C30-52B8-4C61-9A0D-7E33125B6001} = s 'ChannelTest' "
                      L"{ LocalServer32 = s '%MODULE%' val AppID = s '%APPID%' } } }");

// Calls every sink of a connection point (each taken under the owner's
// lock, called without it); the first failure, else S_OK.
template <class Sink, class Owner, class F>
HRESULT FireSinks(Owner* owner, ATL::CComDynamicUnkArray& sinks, F&& call) {
    HRESULT result = S_OK;
    // The lock covers just the fetch of one sink, so a sink may call back into the owner, or
    // unadvise itself, while it is being called.
    for (int i = 0; i < sinks.GetSize(); ++i) {
        owner->Lock();
        // The smart pointer holds a reference of its own, which keeps the sink alive if it is
        // unadvised between the unlock and the call.
        CComPtr<IUnknown> sink = sinks.GetAt(i);
        owner->Unlock();
        // A slot can be empty after an Unadvise, so a null entry is skipped and does not end the
        // loop.
        if (!sink)
            continue;
        // The cast does no QueryInterface. It relies on the connection point having stored
        // pointers to the very interface it was declared for.
        const HRESULT hr = call(static_cast<Sink*>(sink.p));
        // A failing sink does not stop the others. With results S_OK, E_FAIL, E_POINTER the third
        // sink is still called and E_FAIL is returned.
        if (SUCCEEDED(result) && FAILED(hr))
            result = hr;
    }
    return result;
}

// The connection's outgoing side. Fire takes a callable instead of offering one method per event,
// so the caller chooses the callback method and its arguments; T supplies the lock that FireSinks
// takes.
template <class T>
class CProxy_IConnectionCallback : public IConnectionPointImpl<T, &IID_IConnectionCallback> {
public:
    template <class F>
    HRESULT Fire(F&& call) {
        return FireSinks<IConnectionCallback>(static_cast<T*>(this), this->m_vec, call);
    }
};

// The same for the provider, which fires just this one event. The state comes by value, so sinks
// see one snapshot even if the provider's state changes meanwhile.
template <class T>
class CProxy_IChannelProviderCallback : public IConnectionPointImpl<T, &IID_IChannelProviderCallback> {
public:
    HRESULT Fire_OnKeepAlive(ProviderState state) {
        return FireSinks<IChannelProviderCallback>(
            static_cast<T*>(this), this->m_vec,
            [&](IChannelProviderCallback* sink) { return sink->OnKeepAlive(state); });
    }
};

// IConnectionCallback appears here twice: as an interface a client can call on the connection, and
// as the connection point through which the connection calls its sinks. The handle methods go
// through ForHandles, which checks under mutex_, and then fire with mutex_ released.
class CTestConnection : public CComObjectRootEx<CComMultiThreadModel>,
                        public IConnection,
                        public IConnectionAttributes,
                        public IConnectionCallback,
                        public IConnectionPointContainerImpl<CTestConnection>,
                        public CProxy_IConnectionCallback<CTestConnection> {
public:
    BEGIN_COM_MAP(CTestConnection)
    COM_INTERFACE_ENTRY(IConnection)
    COM_INTERFACE_ENTRY(IConnectionAttributes)
    COM_INTERFACE_ENTRY(IConnectionCallback)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CTestConnection)
    CONNECTION_POINT_ENTRY(IID_IConnectionCallback)
    END_CONNECTION_POINT_MAP()

    std::wstring name;

    STDMETHODIMP RegisterVariables(DWORD count, tagVARIABLEIDENTIFIER* variables, HRESULT** errors) override {
        if (!variables || !errors)
            return E_POINTER;
        *errors = nullptr;
        // An empty request is refused before anything is allocated, so *errors stays null on this
        // path.
        if (count == 0)
            return E_INVALIDARG;
        HRESULT* results = NewResults(count);
        if (!results)
            return E_OUTOFMEMORY;
        std::lock_guard lock(mutex_);
        for (DWORD i = 0; i < count; ++i) {
            const std::wstring text = variables[i].bsName ? variables[i].bsName : L"";
            if (text == L"fail whole") {
                *errors = results;  // a misbehaving callee: an array with a failure
                // Items ahead of this one in the same call stay registered, and their results are
                // in the array that goes out with the failure.
                return E_FAIL;
            }
            if (text.empty())
                results[i] = E_INVALIDARG;
            else
                variables_[variables[i].dwClientHandle] = text;
        }
        *errors = results;
        // Registering a client handle again replaces its name, so two items with the same handle
        // both report S_OK and the later name remains.
        return Outcome(results, count);
    }
    STDMETHODIMP UnregisterVariables(DWORD count, DWORD* handles, HRESULT** errors) override {
        // The erase itself is the check: for handles {5, 5} the first entry gives S_OK and the
        // second E_HANDLE, and the call returns S_FALSE.
        return ForHandles(count, handles, errors, [&](DWORD h) { return variables_.erase(h) ? S_OK : E_HANDLE; });
    }
    STDMETHODIMP AddCyclicRead(DWORD count, DWORD* handles, DWORD cycle, DWORD transaction, HRESULT** errors) override {
        // The check runs before any callback, and its array decides below which handles get a
        // value. Unknown handles do not make hr a failure, so a request with nothing but unknown
        // handles still fires a callback, with a count of 0.
        const HRESULT hr = ForHandles(count, handles, errors, [&](DWORD h) { return Known(h); });
        if (FAILED(hr))
            return hr;
        // In this mode the transaction argument is a repeat count, which is why Burst gets it as
        // its last argument.
        if (cycle == kBurstCycle) {
            Burst(count, handles, *errors, transaction);
            return hr;
        }
        // The cycle is passed on as the stamp, so a client can tell from the time stamp which
        // cycle reached the server. Capturing by reference works because FireFromWorker does not
        // return before the callback is done.
        FireFromWorker(
            [&, cycle](IConnectionCallback* sink, std::vector<tagVARIABLERESULT>& values) {
                return sink->OnDataChange(transaction, static_cast<DWORD>(values.size()), values.data());
            },
            count, handles, *errors, cycle);
        return hr;
    }
    STDMETHODIMP GetState(ConnectionState* state) override {
        if (!state)
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        *state = state_;
        return S_OK;
    }
    STDMETHODIMP ReadAsync(DWORD count, DWORD* handles, DWORD transaction, HRESULT** errors) override {
        const HRESULT hr = ForHandles(count, handles, errors, [&](DWORD h) { return Known(h); });
        if (FAILED(hr))
            return hr;
        FireFromWorker(
            [&](IConnectionCallback* sink, std::vector<tagVARIABLERESULT>& values) {
                return sink->OnReadComplete(transaction, static_cast<DWORD>(values.size()), values.data());
            },
            count, handles, *errors, 0);
        return hr;
    }
    STDMETHODIMP RemoveCyclicRead(DWORD count, DWORD* handles, DWORD, HRESULT** errors) override {
        // No cyclic read is recorded anywhere, so removing one comes down to checking the handles;
        // the cycle is ignored.
        return ForHandles(count, handles, errors, [&](DWORD h) { return Known(h); });
    }
    STDMETHODIMP WriteAsync(DWORD count, DWORD* handles, tagITEMVQT* items, DWORD transaction,
                            HRESULT** errors) override {
        if (!items)
            return E_POINTER;
        const HRESULT hr = ForHandles(count, handles, errors, [&](DWORD h) { return Known(h); });
        if (FAILED(hr))
            return hr;
        // One record per item, refused ones included, unlike the read paths, which leave unknown
        // handles out. The client therefore gets as many records as it wrote, with E_HANDLE in
        // ErrorCode where the handle was unknown.
        std::vector<tagVARIABLERESULT> values(count);
        for (DWORD i = 0; i < count; ++i) {
            tagVARIABLERESULT& r = values[i];
            r.dwClientHandle = handles[i];
            VariantInit(&r.vaData);
            // A deep copy, so the record owns its value and FreeResults can clear it without
            // touching the caller's item.
            VariantCopy(&r.vaData, &items[i].vaDataValue);
            r.ErrorCode = (*errors)[i];
            // A quality or time that the client did not mark as specified comes back as zero,
            // whatever its field held, so the client can see that the flags arrived too.
            r.dwQuality = items[i].bQualitySpecified ? items[i].wQuality : 0;
            r.ftTimeStamp = items[i].bTimeStampSpecified ? items[i].ftTimeStamp : _FILETIME{};
        }
        // Unlike the reads, this fires on the calling thread, before WriteAsync returns.
        Fire([&](IConnectionCallback* sink) { return sink->OnWriteComplete(transaction, count, values.data()); });
        FreeResults(values);
        return hr;
    }

    STDMETHODIMP QueryAttributes(DWORD count, DWORD* identifiers, VARIANT* values, HRESULT** errors) override {
        if (!identifiers || !values || !errors)
            return E_POINTER;
        *errors = nullptr;
        if (count == 0)
            return E_INVALIDARG;
        HRESULT* results = NewResults(count);
        SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, count);
        if (!results || !texts) {
            // Either allocation may have succeeded alone. CoTaskMemFree accepts null, while the
            // array gets an explicit check.
            CoTaskMemFree(results);
            if (texts)
                SafeArrayDestroy(texts);
            return E_OUTOFMEMORY;
        }
        static const wchar_t* const kTexts[] = {L"opc.tcp://host:4840",
                                                L"http://opcfoundation.org/UA/SecurityPolicy#None", L"None",
                                                L"AnonymousIdentityToken"};
        for (DWORD i = 0; i < count; ++i) {
            // Keeps the index inside kTexts, so the two must change together. A refused identifier
            // leaves its array element null, and the texts of the others keep their positions.
            if (identifiers[i] > AUTHENTICATIONTOKEN) {
                results[i] = E_HANDLE;
                continue;
            }
            LONG index = static_cast<LONG>(i);
            BSTR text = SysAllocString(kTexts[identifiers[i]]);
            SafeArrayPutElement(texts, &index, text);
            // SafeArrayPutElement stores a copy of the string, so this one still has to be freed.
            SysFreeString(text);
        }
        // The incoming contents are treated as uninitialised and overwritten, not cleared.
        for (DWORD i = 0; i < count; ++i)
            VariantInit(&values[i]);
        // All texts travel in the first VARIANT as one array of count strings; the further
        // VARIANTs stay empty. The caller takes over the array by clearing that VARIANT.
        values[0].vt = VT_ARRAY | VT_BSTR;
        values[0].parray = texts;
        *errors = results;
        return Outcome(results, count);
    }

    // The client hands a state in; it is kept and fired on to the sinks.
    STDMETHODIMP OnStateChange(ConnectionState state) override {
        {
            std::lock_guard lock(mutex_);
            state_ = state;
        }
        // The lock has ended by now, so a sink may call GetState and already sees the new state.
        return Fire([&](IConnectionCallback* sink) { return sink->OnStateChange(state); });
    }
    // Of the callback interface a client can call, the connection handles just OnStateChange; the
    // three data events are outgoing.
    STDMETHODIMP OnDataChange(DWORD, DWORD, tagVARIABLERESULT*) override { return E_NOTIMPL; }
    STDMETHODIMP OnReadComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return E_NOTIMPL; }
    STDMETHODIMP OnWriteComplete(DWORD, DWORD, tagVARIABLERESULT*) override { return E_NOTIMPL; }

private:
    // Reads variables_ without locking, so mutex_ must be held; ForHandles does that around its
    // checks.
    HRESULT Known(DWORD handle) { return variables_.count(handle) ? S_OK : E_HANDLE; }

    // The frame shared by the methods that take handles: check arguments, allocate, fill one
    // result per handle, hand the array over. On its failure paths past the pointer check *errors
    // is null, so callers may use the array whenever the result is not a failure.
    template <class F>
    HRESULT ForHandles(DWORD count, const DWORD* handles, HRESULT** errors, F&& check) {
        if (!handles || !errors)
            return E_POINTER;
        *errors = nullptr;
        if (count == 0)
            return E_INVALIDARG;
        HRESULT* results = NewResults(count);
        if (!results)
            return E_OUTOFMEMORY;
        {
            std::lock_guard lock(mutex_);
            for (DWORD i = 0; i < count; ++i)
                results[i] = check(handles[i]);
        }
        *errors = results;
        return Outcome(results, count);
    }

    // Fires results for the known handles from another thread, as the
    // service's workers do, and waits until they were delivered.
    template <class F>
    void FireFromWorker(F&& call, DWORD count, const DWORD* handles, const HRESULT* errors, DWORD stamp) {
        std::vector<tagVARIABLERESULT> values = ResultsFor(count, handles, errors, stamp);
        // The lambdas refer to locals of this frame, so the join must come before the return and
        // before the values are freed.
        std::thread worker([&] { Fire([&](IConnectionCallback* sink) { return call(sink, values); }); });
        worker.join();
        FreeResults(values);
    }

    static std::vector<tagVARIABLERESULT> ResultsFor(DWORD count, const DWORD* handles, const HRESULT* errors,
                                                     DWORD stamp) {
        std::vector<tagVARIABLERESULT> values;
        for (DWORD i = 0; i < count; ++i) {
            // Leaves refused handles out, so the result can be shorter than count: handles {4, 99}
            // with 99 unknown give one record.
            if (FAILED(errors[i]))
                continue;
            tagVARIABLERESULT r{};
            r.dwClientHandle = handles[i];
            ValueFor(handles[i], r.vaData);
            r.ErrorCode = S_OK;
            r.dwQuality = 192;
            // The time is made up from the request: handle 5 read with cycle 100 gets low part 5
            // and high part 100, which a test can compute.
            r.ftTimeStamp = {handles[i], stamp};
            // Copies the record flat, so the vector becomes the owner of the VARIANT's contents
            // and r must not be cleared.
            values.push_back(r);
        }
        return values;
    }

    // `times` data changes of the known handles, one after the other.
    void Burst(DWORD count, const DWORD* handles, const HRESULT* errors, DWORD times) {
        // The values are built once and reused for all rounds, which keeps their construction out
        // of the repeated part.
        std::vector<tagVARIABLERESULT> values = ResultsFor(count, handles, errors, 0);
        for (DWORD i = 0; i < times; ++i)
            Fire([&](IConnectionCallback* sink) {
                return sink->OnDataChange(0, static_cast<DWORD>(values.size()), values.data());
            });
        FreeResults(values);
    }

    // Guards variables_ and state_. It is separate from the ATL lock that FireSinks takes, and is
    // released before sinks are called.
    std::recursive_mutex mutex_;
    std::map<DWORD, std::wstring> variables_;
    // Distinct numbers in the four time parts let a swapped field show up in a client that has set
    // no state yet.
    ConnectionState state_{{1, 2}, {3, 4}, RUNNING};
};

// Creates the connections and keeps one state that several methods feed: ChangeLanguage,
// OnShutdown and the incoming callbacks write it, GetState and SetKeepAlive give it out.
class CTestProvider : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CTestProvider, &CLSID_ChannelTestProvider>,
                      public IChannelProvider,
                      public IChannelProviderCallback,
                      public IConnectionPointContainerImpl<CTestProvider>,
                      public CProxy_IChannelProviderCallback<CTestProvider> {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    BEGIN_COM_MAP(CTestProvider)
    COM_INTERFACE_ENTRY(IChannelProvider)
    COM_INTERFACE_ENTRY(IChannelProviderCallback)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CTestProvider)
    CONNECTION_POINT_ENTRY(IID_IChannelProviderCallback)
    END_CONNECTION_POINT_MAP()

    STDMETHODIMP ChangeLanguage(DWORD lcid) override {
        std::lock_guard lock(mutex_);
        // Stores the number in the state field, so ChangeLanguage(3) makes the next GetState
        // report 3.
        state_.ePrvdrState = static_cast<tagSTATEENUM>(lcid);
        return S_OK;
    }
    STDMETHODIMP GetState(ProviderState* state) override {
        if (!state)
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        *state = state_;
        return S_OK;
    }
    STDMETHODIMP RegisterConnection(BSTR name, DWORD* id, IConnection** connection) override {
        if (!id || !connection)
            return E_POINTER;
        *id = 0;
        *connection = nullptr;
        // A null name is accepted and becomes an empty one.
        if (name && std::wstring(name) == L"fail")
            return E_FAIL;
        CComObject<CTestConnection>* created = nullptr;
        // ATL's CreateInstance returns the object with a reference count of 0. The QueryInterface
        // below takes the first reference, which belongs to the caller.
        HRESULT hr = CComObject<CTestConnection>::CreateInstance(&created);
        if (FAILED(hr))
            return hr;
        created->name = name ? name : L"";
        hr = created->QueryInterface(IID_IConnection, reinterpret_cast<void**>(connection));
        if (FAILED(hr))
            return hr;
        *id = ++connections_;
        return S_OK;
    }
    STDMETHODIMP SetKeepAlive(DWORD requested, DWORD* revised) override {
        if (!revised)
            return E_POINTER;
        *revised = requested;
        // A copy is taken and the lock dropped before firing: mutex_ is not recursive, so a sink
        // that calls GetState from OnKeepAlive would otherwise block.
        ProviderState state;
        {
            std::lock_guard lock(mutex_);
            state = state_;
        }
        return Fire_OnKeepAlive(state);
    }
    // Ids run from 1 up, so after two registrations 1 and 2 are accepted while 0 and 3 are
    // refused. Nothing is removed here; a connection lives as long as its references.
    STDMETHODIMP UnregisterConnecton(DWORD id) override { return id && id <= connections_ ? S_OK : E_INVALIDARG; }

    STDMETHODIMP OnKeepAlive(ProviderState state) override { return Keep(state); }
    STDMETHODIMP OnShutdown(BSTR reason) override {
        std::lock_guard lock(mutex_);
        // The reason's length becomes the state, for the client to see it came.
        state_.ePrvdrState = static_cast<tagSTATEENUM>(reason ? SysStringLen(reason) : 0);
        return S_OK;
    }
    STDMETHODIMP OnStateChange(ProviderState state) override { return Keep(state); }

private:
    HRESULT Keep(const ProviderState& state) {
        std::lock_guard lock(mutex_);
        state_ = state;
        return S_OK;
    }

    std::mutex mutex_;
    // Atomic because RegisterConnection counts up, and UnregisterConnecton reads, without taking
    // mutex_.
    std::atomic<DWORD> connections_{0};
    ProviderState state_{{1, 2}, {3, 4}, RUNNING};
};

// Enters the class in ATL's object map, from which the module registers it and offers its class
// object.
OBJECT_ENTRY_AUTO(CLSID_ChannelTestProvider, CTestProvider)

int main() { return RunTestLocalServer(_AtlModule); }
