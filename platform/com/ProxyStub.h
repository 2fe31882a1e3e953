#pragma once
// Proxies and stubs: what an interface library supplies so that its
// interfaces can be called from another process.
//
// For each interface the library has
//  - a proxy class, derived from com::InterfaceProxy<I>: each method writes
//    its [in] arguments, calls, and reads its [out] arguments;
//  - a stub function: for a method number it reads the [in] arguments,
//    calls the object and writes the [out] arguments (always, also when the
//    method failed: a method sets its [out] pointers to null on failure);
// and one table of ProxyStubEntry listing them. Method numbers are the
// slots of the interface's virtual table, IUnknown's three first (so the
// first own method is 3).
//
//   class CalcProxy : public com::InterfaceProxy<ICalc> {
//    public:
//     using InterfaceProxy::InterfaceProxy;
//     STDMETHODIMP Add(LONG a, LONG b, LONG* sum) override {
//       if (!sum) return E_POINTER;
//       return Call(3, [&](com::MarshalWriter& w) { w.Write(a); w.Write(b); },
//                      [&](com::MarshalReader& r) { r.Read(*sum); });
//     }
//   };
//   HRESULT CalcStub(IUnknown* itf, ULONG method, com::MarshalReader& in, com::MarshalWriter& out) {
//     auto* calc = static_cast<ICalc*>(itf);
//     switch (method) {
//       case 3: {
//         LONG a = 0, b = 0, sum = 0;
//         in.Read(a); in.Read(b);
//         if (!in.ok()) return in.Status();
//         const HRESULT hr = calc->Add(a, b, &sum);
//         out.Write(sum);
//         return hr;
//       }
//     }
//     return RPC_E_INVALIDMETHOD;
//   }
//   const com::ProxyStubEntry kEntries[] = {
//     {&IID_ICalc, L"ICalc", &com::MakeProxy<CalcProxy>, &CalcStub}};
//
// The library exports DllGetClassObject (com::ProxyStubGetClassObject) and
// registers each interface under HKCR\Interface\{IID}\ProxyStubClsid32
// naming its proxy/stub class (com::ProxyStubRegister from its
// DllRegisterServer). The runtime loads it as an in-process server when it
// first marshals one of those interfaces. Proxy/stub libraries are never
// unloaded: their DllCanUnloadNow answers S_FALSE.
//
// A stub frees what it received when the call is over (the reader owns the
// [in] arguments) and what the callee gave back for [out] arguments once
// written (callee-allocated arrays, BSTRs, variants): the stub's code does
// that after writing them.

#include <cstddef>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/com/Marshal.h"

namespace com {

// A non-owning reference to a callable, for the duration of one call.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>) FunctionRef(F&& f)
    noexcept  // NOLINT: implicit on purpose
        : object_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
          }) {}
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

using WriteArguments = FunctionRef<void(MarshalWriter&)>;
using ReadResults = FunctionRef<void(MarshalReader&)>;

// What an interface proxy calls through: the runtime's proxy of one object
// in another process.
class IProxyChannel {
public:
    // The proxy's IUnknown: QueryInterface, AddRef and Release of every
    // interface proxy go here (one identity per remote object).
    virtual IUnknown* Controller() = 0;
    // Sends method `method` of iid with the arguments `in` writes, waits for
    // the answer and lets `out` read the [out] arguments. Returns the
    // method's result, or the runtime's error when the call could not be
    // made (see Remote.h); `out` is not called then.
    virtual HRESULT Invoke(REFIID iid, ULONG method, WriteArguments in, ReadResults out) = 0;

protected:
    ~IProxyChannel() = default;
};

class ProxyBase {
public:
    explicit ProxyBase(IProxyChannel* channel) noexcept : channel_(channel) {}
    virtual ~ProxyBase() = default;
    ProxyBase(const ProxyBase&) = delete;
    ProxyBase& operator=(const ProxyBase&) = delete;
    // The interface pointer this proxy stands for.
    virtual IUnknown* Interface() noexcept = 0;

protected:
    IProxyChannel* channel_;
};

template <class I>
class InterfaceProxy : public I, public ProxyBase {
public:
    explicit InterfaceProxy(IProxyChannel* channel) noexcept : ProxyBase(channel) {}
    IUnknown* Interface() noexcept override { return static_cast<I*>(this); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return channel_->Controller()->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return channel_->Controller()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return channel_->Controller()->Release(); }

protected:
    HRESULT Call(ULONG method, WriteArguments in, ReadResults out) {
        return channel_->Invoke(__uuidof(I), method, in, out);
    }
    HRESULT Call(ULONG method, WriteArguments in) {
        return channel_->Invoke(__uuidof(I), method, in, [](MarshalReader&) {});
    }
};

// Calls method `method` on the interface pointer itf with the arguments in
// `in`, writing the [out] arguments to `out`; returns the method's result.
// An unknown method: RPC_E_INVALIDMETHOD; arguments that do not read:
// in.Status(). A C++ exception leaving it becomes RPC_E_SERVERFAULT.
using StubFunction = HRESULT (*)(IUnknown* itf, ULONG method, MarshalReader& in, MarshalWriter& out);
using ProxyFactory = ProxyBase* (*)(IProxyChannel* channel);

struct ProxyStubEntry {
    const IID* iid;
    // The interface's name, written as the default value of Interface\{IID}.
    const wchar_t* name;
    ProxyFactory createProxy;
    StubFunction stub;
};

template <class Proxy>
ProxyBase* MakeProxy(IProxyChannel* channel) {
    return new (std::nothrow) Proxy(channel);
}

// The class object a proxy/stub library hands out for its proxy/stub class.
PEXOL_DEFINE_IID(IProxyStubFactory, 0x3E5B7A10, 0x6C41, 0x4F0B, 0x8E, 0x2D, 0x51, 0x7A, 0x90, 0x1C, 0x44, 0x01)
struct IProxyStubFactory : IUnknown {
    STDMETHOD(CreateProxy)(REFIID riid, IProxyChannel* channel, ProxyBase** proxy) = 0;
    STDMETHOD(GetStub)(REFIID riid, StubFunction* stub) = 0;

protected:
    ~IProxyStubFactory() = default;
};

// Where registration writes: the machine's classes (HKLM\Software\Classes)
// or the current user's (HKCU\Software\Classes), the switch ATL's
// registrar has as AtlSetPerUserRegistration. HKCR shows the user's over
// the machine's.
enum class RegistrationScope { kMachine, kUser };

// DllGetClassObject of a proxy/stub library whose class is psClsid and
// whose interfaces are entries[0..count) (the table must stay valid).
// Another class: CLASS_E_CLASSNOTAVAILABLE.
HRESULT ProxyStubGetClassObject(const ProxyStubEntry* entries, size_t count, REFCLSID psClsid, REFCLSID rclsid,
                                REFIID riid, void** ppv);
// Writes Interface\{IID} (name, ProxyStubClsid32) for every entry and
// CLSID\{psClsid}\InprocServer32 = libraryPath (absolute) in the scope's
// classes.
HRESULT ProxyStubRegister(const ProxyStubEntry* entries, size_t count, REFCLSID psClsid,
                          const std::wstring& libraryPath, RegistrationScope scope = RegistrationScope::kMachine);
// Removes what ProxyStubRegister wrote in that scope; the other scope's
// keys stay.
HRESULT ProxyStubUnregister(const ProxyStubEntry* entries, size_t count, REFCLSID psClsid,
                            RegistrationScope scope = RegistrationScope::kMachine);
// Registers a type library file: TypeLib\{libid}\<major>.<minor> (default
// value: the library's name) with \<lcid hex>\win32 = libraryFile
// (absolute), FLAGS "0" and HELPDIR (the file's folder), in the scope's
// classes. The file must exist (else TYPE_E_CANTLOADLIBRARY).
HRESULT TypeLibRegister(REFGUID libid, WORD major, WORD minor, LCID lcid, const std::wstring& name,
                        const std::wstring& libraryFile, RegistrationScope scope = RegistrationScope::kMachine);
// Removes that version's key, and the library's key when no other version
// is left in it; a library that is not registered is no failure.
HRESULT TypeLibUnregister(REFGUID libid, WORD major, WORD minor, RegistrationScope scope = RegistrationScope::kMachine);
// The absolute path of the program or library holding `address` (for a
// library's own DllRegisterServer).
std::wstring ModulePathOf(const void* address);

}  // namespace com
