// Proxies and stubs of the runtime's own interfaces: IClassFactory and the
// connection-point interfaces (a client advises its sink across processes);
// the automation ones (IEnumVARIANT, IDispatch) are in AutomationProxies.cpp.

#include <vector>

#include "platform/com/BuiltinProxies.h"
#include "platform/com/ConnectionPoints.h"

namespace com::detail {
namespace {

// ---- IClassFactory ---------------------------------------------------------------

class ClassFactoryProxy : public InterfaceProxy<IClassFactory> {
public:
    using InterfaceProxy::InterfaceProxy;
    // The riid is sent to the server and used again to read the reply, so the pointer stored in
    // ppv is of the interface the caller asked for.
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // An object of another process cannot be aggregated.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return Call(
            3, [&](MarshalWriter& w) { w.Write(riid); }, [&](MarshalReader& r) { r.ReadInterface(riid, ppv); });
    }
    // There is no output besides the HRESULT, so no reader is passed to Call.
    STDMETHODIMP LockServer(BOOL lock) override {
        return Call(4, [&](MarshalWriter& w) { w.Write(lock); });
    }
};

// Server side of ClassFactoryProxy. A request that cannot be read is answered with the reader's
// status before the factory is touched, and an unknown method number gets RPC_E_INVALIDMETHOD.
HRESULT ClassFactoryStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* factory = static_cast<IClassFactory*>(itf);
    switch (method) {
        case 3: {
            IID iid{};
            in.Read(iid);
            if (!in.ok())
                return in.Status();
            void* object = nullptr;
            // The outer object is null because the proxy refuses aggregation and sends no such
            // argument.
            const HRESULT hr = factory->CreateInstance(nullptr, iid, &object);
            // WriteOut does not fit here: it takes the IID from the static type, while this one is
            // known only at run time. The cast from void* works because every COM interface
            // pointer can be used as an IUnknown pointer.
            out.WriteInterface(SUCCEEDED(hr) ? static_cast<IUnknown*>(object) : nullptr, iid);
            // The reference that CreateInstance returned belongs to the stub, so it is dropped
            // once the interface has been written.
            if (SUCCEEDED(hr) && object)
                static_cast<IUnknown*>(object)->Release();
            return hr;
        }
        case 4: {
            BOOL lock = FALSE;
            in.Read(lock);
            if (!in.ok())
                return in.Status();
            // Locks are counted per client, so that a client that ends without
            // unlocking does not keep the server alive.
            Connection* connection = in.Connection();
            // An unlock must first find a lock recorded for this connection. If a client locks
            // once and unlocks twice, the second unlock gets E_UNEXPECTED without reaching the
            // factory, so the lock of another client is not taken away.
            if (!lock && !connection->RemoveServerLock(factory))
                return E_UNEXPECTED;
            const HRESULT hr = factory->LockServer(lock);
            // Recorded only after the factory accepted the lock, so a failed LockServer leaves
            // nothing to undo later.
            if (lock && SUCCEEDED(hr))
                connection->AddServerLock(factory);
            return hr;
        }
    }
    return RPC_E_INVALIDMETHOD;
}

// ---- IConnectionPointContainer ---------------------------------------------------

class ConnectionPointContainerProxy : public InterfaceProxy<IConnectionPointContainer> {
public:
    using InterfaceProxy::InterfaceProxy;
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        return Call(
            3, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.ReadInterface(ppEnum); });
    }
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
        if (!ppCP)
            return E_POINTER;
        *ppCP = nullptr;
        return Call(
            4, [&](MarshalWriter& w) { w.Write(riid); }, [&](MarshalReader& r) { r.ReadInterface(ppCP); });
    }
};

// Server side of ConnectionPointContainerProxy. Both methods return an interface, and WriteOut
// sends it and gives up the stub's reference.
HRESULT ConnectionPointContainerStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* container = static_cast<IConnectionPointContainer*>(itf);
    switch (method) {
        case 3: {
            IEnumConnectionPoints* points = nullptr;
            const HRESULT hr = container->EnumConnectionPoints(&points);
            // On failure null is sent in place of whatever the method left in the pointer, so the
            // reply still holds the one interface the layout calls for.
            WriteOut(out, SUCCEEDED(hr) ? points : nullptr);
            return hr;
        }
        case 4: {
            IID iid{};
            in.Read(iid);
            if (!in.ok())
                return in.Status();
            IConnectionPoint* point = nullptr;
            const HRESULT hr = container->FindConnectionPoint(iid, &point);
            WriteOut(out, SUCCEEDED(hr) ? point : nullptr);
            return hr;
        }
    }
    return RPC_E_INVALIDMETHOD;
}

// ---- IConnectionPoint ------------------------------------------------------------

class ConnectionPointProxy : public InterfaceProxy<IConnectionPoint> {
public:
    using InterfaceProxy::InterfaceProxy;
    STDMETHODIMP GetConnectionInterface(IID* pIID) override {
        if (!pIID)
            return E_POINTER;
        return Call(
            3, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.Read(*pIID); });
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
        if (!ppCPC)
            return E_POINTER;
        *ppCPC = nullptr;
        return Call(
            4, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.ReadInterface(ppCPC); });
    }
    // The sink travels from client to server, so the server's later calls on it run in the
    // opposite direction. It is sent as plain IUnknown, the type Advise takes; the connection
    // point asks it for the outgoing interface itself.
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
        if (!cookie)
            return E_POINTER;
        *cookie = 0;
        return Call(
            5, [&](MarshalWriter& w) { w.WriteInterface(sink, IID_IUnknown); },
            [&](MarshalReader& r) { r.Read(*cookie); });
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
        return Call(6, [&](MarshalWriter& w) { w.Write(cookie); });
    }
    STDMETHODIMP EnumConnections(IEnumConnections** ppEnum) override {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        return Call(
            7, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.ReadInterface(ppEnum); });
    }
};

// Server side of ConnectionPointProxy, with case numbers equal to those the proxy passes to Call.
// Methods 3, 4, 5 and 7 write their output even when the object reports failure, and then it is
// the initial zero or null unless the object changed it.
HRESULT ConnectionPointStub(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out) {
    auto* point = static_cast<IConnectionPoint*>(itf);
    switch (method) {
        case 3: {
            IID iid{};
            const HRESULT hr = point->GetConnectionInterface(&iid);
            out.Write(iid);
            return hr;
        }
        case 4: {
            IConnectionPointContainer* container = nullptr;
            const HRESULT hr = point->GetConnectionPointContainer(&container);
            WriteOut(out, SUCCEEDED(hr) ? container : nullptr);
            return hr;
        }
        case 5: {
            IUnknown* sink = nullptr;
            // The sink has to be read successfully before Advise runs, otherwise the object could
            // be given a connection whose cookie the client never learns.
            in.ReadInterface(&sink);
            if (!in.ok())
                return in.Status();
            DWORD cookie = 0;
            const HRESULT hr = point->Advise(sink, &cookie);
            out.Write(cookie);
            return hr;
        }
        case 6: {
            DWORD cookie = 0;
            in.Read(cookie);
            if (!in.ok())
                return in.Status();
            // The cookie means something only to the connection point that issued it, so it is
            // passed through unchanged.
            return point->Unadvise(cookie);
        }
        case 7: {
            IEnumConnections* connections = nullptr;
            const HRESULT hr = point->EnumConnections(&connections);
            WriteOut(out, SUCCEEDED(hr) ? connections : nullptr);
            return hr;
        }
    }
    return RPC_E_INVALIDMETHOD;
}

// Moves one connection point of an enumeration. Write releases the reference obtained from Next,
// and Read takes the pointer by reference so that it fills the slot in the caller's array.
struct ConnectionPointTraits {
    static void Write(MarshalWriter& w, IConnectionPoint* point) { WriteOut(w, point); }
    static void Read(MarshalReader& r, IConnectionPoint*& point) { r.ReadInterface(&point); }
};
// Moves one connection as its sink followed by its cookie; both functions must keep this order.
// WriteOut releases the sink, so the stub has no cleanup left to do for an element it has written.
struct ConnectDataTraits {
    static void Write(MarshalWriter& w, CONNECTDATA& data) {
        WriteOut(w, data.pUnk);
        w.Write(data.dwCookie);
    }
    static void Read(MarshalReader& r, CONNECTDATA& data) {
        r.ReadInterface(&data.pUnk);
        r.Read(data.dwCookie);
    }
};

using EnumPointsProxy = EnumProxy<IEnumConnectionPoints, IConnectionPoint*, ConnectionPointTraits>;
using EnumConnectionsProxy = EnumProxy<IEnumConnections, CONNECTDATA, ConnectDataTraits>;

// Each row ties an interface ID to its name, the function that makes its proxy and the stub that
// answers it. The proxy and stub of a row must agree on method numbers and data layout, so they
// can only be changed together.
const ProxyStubEntry kBuiltin[] = {
    {&IID_IClassFactory, L"IClassFactory", &MakeProxy<ClassFactoryProxy>, &ClassFactoryStub},
    {&IID_IConnectionPointContainer, L"IConnectionPointContainer", &MakeProxy<ConnectionPointContainerProxy>,
     &ConnectionPointContainerStub},
    {&IID_IConnectionPoint, L"IConnectionPoint", &MakeProxy<ConnectionPointProxy>, &ConnectionPointStub},
    {&IID_IEnumConnectionPoints, L"IEnumConnectionPoints", &MakeProxy<EnumPointsProxy>,
     &EnumStub<IEnumConnectionPoints, IConnectionPoint*, ConnectionPointTraits>},
    {&IID_IEnumConnections, L"IEnumConnections", &MakeProxy<EnumConnectionsProxy>,
     &EnumStub<IEnumConnections, CONNECTDATA, ConnectDataTraits>},
    {&IID_IEnumVARIANT, L"IEnumVARIANT", &MakeEnumVariantProxy, &EnumVariantStub},
    {&IID_IDispatch, L"IDispatch", &MakeDispatchProxy, &DispatchStub},
};

}  // namespace

// Returns the static table, which the caller must not free. The count comes from the array's size,
// so a new row is included without further changes.
const ProxyStubEntry* BuiltinEntries(size_t& count) {
    count = sizeof kBuiltin / sizeof kBuiltin[0];
    return kBuiltin;
}

}  // namespace com::detail
