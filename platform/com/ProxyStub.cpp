/*
 * Finds, for an interface ID, the proxy and stub code that carries its calls between processes,
 * and maintains the registry keys this search needs. The search tries the runtime's built-in
 * table, then a process-wide cache of factories, and at last the class registered for the
 * interface, which it loads. A library answers that load with a factory over its own entry table,
 * so its interfaces are found only once it is registered. Type library registration shares the
 * registry helpers but takes no part in the search.
 */
#include "platform/com/ProxyStub.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cwchar>
#include <map>
#include <mutex>

#include "platform/com/Activation.h"
#include "platform/com/Guid.h"
#include "platform/com/RemoteInternal.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Text.h"

namespace com {
namespace {

constexpr HRESULT TYPE_E_CANTLOADLIBRARY = PEXOL_HR(0x80029C4A);

const ProxyStubEntry* FindEntry(const ProxyStubEntry* entries, size_t count, REFIID iid) {
    for (size_t i = 0; i < count; ++i)
        if (IsEqualIID(*entries[i].iid, iid))
            return &entries[i];
    return nullptr;
}

// The class object of a proxy/stub library, over its table.
class TableFactory final : public IProxyStubFactory {
public:
    // Borrows the table. FactoryFor keeps factories for the life of the process, so the entries
    // have to last as long.
    TableFactory(const ProxyStubEntry* entries, size_t count) : entries_(entries), count_(count) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IProxyStubFactory))
            return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IProxyStubFactory*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return references_.fetch_add(1) + 1; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = references_.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    STDMETHODIMP CreateProxy(REFIID riid, IProxyChannel* channel, ProxyBase** proxy) override {
        if (!proxy || !channel)
            return E_POINTER;
        *proxy = nullptr;
        const ProxyStubEntry* entry = FindEntry(entries_, count_, riid);
        if (!entry || !entry->createProxy)
            return E_NOINTERFACE;
        *proxy = entry->createProxy(channel);
        // Factory functions such as MakeProxy return null when allocation fails.
        return *proxy ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetStub(REFIID riid, StubFunction* stub) override {
        if (!stub)
            return E_POINTER;
        // An entry without a stub answers like a missing one, so S_OK implies a non-null function.
        const ProxyStubEntry* entry = FindEntry(entries_, count_, riid);
        *stub = entry ? entry->stub : nullptr;
        return *stub ? S_OK : E_NOINTERFACE;
    }

private:
    ~TableFactory() = default;
    const ProxyStubEntry* entries_;
    size_t count_;
    // Starts at 0: the creator must take a reference before anything can drop one.
    std::atomic<ULONG> references_{0};
};

// The scope's classes key, to which the callers' paths are appended.
HKEY ClassesHive(RegistrationScope scope) {
    return scope == RegistrationScope::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}
std::wstring InClasses(const std::wstring& path) { return L"Software\\Classes\\" + path; }

// Creates the key if needed and writes one string; a null name means the key's default value.
HRESULT SetText(RegistrationScope scope, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    LONG rc =
        RegCreateKeyExW(ClassesHive(scope), InClasses(path).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(rc);
    // The size is in bytes and includes the terminating null: "0" takes (1 + 1) * 4 = 8 bytes with
    // Linux's 4-byte wchar_t.
    rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

// Whether the key has neither subkeys nor values (a missing key counts as
// empty).
bool IsEmptyKey(RegistrationScope scope, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(ClassesHive(scope), InClasses(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return true;
    DWORD subkeys = 0, values = 0;
    const LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                     nullptr, nullptr, nullptr);
    RegCloseKey(key);
    // When the counts cannot be read the key counts as not empty, so TypeLibUnregister keeps it.
    return rc == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

// Removes a key with its subkeys; a missing key is fine, any other failure
// is reported.
HRESULT DeleteTree(RegistrationScope scope, const std::wstring& path) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(ClassesHive(scope), InClasses(path).c_str(), 0, KEY_READ, &key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(rc);
    // Names are collected before anything is deleted: removing subkeys during the enumeration
    // would shift the indexes and skip siblings.
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Holds the buffer's room going in and the name's length without the null coming out, so
        // it is reset for each call.
        DWORD size = 256;
        if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name, size);
    }
    RegCloseKey(key);
    // Children go first, since RegDeleteKeyW refuses a key that still has subkeys. A failure
    // leaves this key in place, but children already removed stay removed.
    for (const auto& child : children)
        if (HRESULT hr = DeleteTree(scope, path + L"\\" + child); FAILED(hr))
            return hr;
    rc = RegDeleteKeyW(ClassesHive(scope), InClasses(path).c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

std::wstring TypeLibVersionKey(REFGUID libid, WORD major, WORD minor) {
    return L"TypeLib\\" + GuidToString(libid) + L"\\" + std::to_wstring(major) + L"." + std::to_wstring(minor);
}

}  // namespace

HRESULT ProxyStubGetClassObject(const ProxyStubEntry* entries, size_t count, REFCLSID psClsid, REFCLSID rclsid,
                                REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, psClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) TableFactory(entries, count);
    if (!factory)
        return E_OUTOFMEMORY;
    // The count goes from 0 to 1 here, to 2 when QueryInterface succeeds, and back to 1, the
    // caller's. If the interface is refused, Release takes it from 1 to 0 and deletes the factory.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

// Writes the class before the interfaces that name it. The first failure ends the work; keys
// written by then stay, and ProxyStubUnregister can remove them.
HRESULT ProxyStubRegister(const ProxyStubEntry* entries, size_t count, REFCLSID psClsid,
                          const std::wstring& libraryPath, RegistrationScope scope) {
    if (libraryPath.empty() || libraryPath[0] != L'/')
        return E_INVALIDARG;
    const std::wstring clsid = GuidToString(psClsid);
    HRESULT hr = SetText(scope, L"CLSID\\" + clsid, nullptr, L"PSFactoryBuffer");
    if (SUCCEEDED(hr))
        hr = SetText(scope, L"CLSID\\" + clsid + L"\\InprocServer32", nullptr, libraryPath);
    for (size_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
        const std::wstring key = L"Interface\\" + GuidToString(*entries[i].iid);
        hr = SetText(scope, key, nullptr, entries[i].name ? entries[i].name : L"");
        if (SUCCEEDED(hr))
            hr = SetText(scope, key + L"\\ProxyStubClsid32", nullptr, clsid);
    }
    return hr;
}

// Goes on after a failure, so one stuck key does not keep the others, and returns the first
// failure met. Missing keys count as removed, so a partial registration can be cleared too.
HRESULT ProxyStubUnregister(const ProxyStubEntry* entries, size_t count, REFCLSID psClsid, RegistrationScope scope) {
    HRESULT hr = S_OK;
    for (size_t i = 0; i < count; ++i) {
        const HRESULT removed = DeleteTree(scope, L"Interface\\" + GuidToString(*entries[i].iid));
        if (SUCCEEDED(hr))
            hr = removed;
    }
    const HRESULT removed = DeleteTree(scope, L"CLSID\\" + GuidToString(psClsid));
    return SUCCEEDED(hr) ? removed : hr;
}

HRESULT TypeLibRegister(REFGUID libid, WORD major, WORD minor, LCID lcid, const std::wstring& name,
                        const std::wstring& libraryFile, RegistrationScope scope) {
    if (libraryFile.empty() || libraryFile[0] != L'/')
        return E_INVALIDARG;
    const std::string file = winapi::WideToUtf8(libraryFile);
    // Checked before the first write, so an unreadable file leaves the registry untouched.
    if (access(file.c_str(), R_OK) != 0)
        return TYPE_E_CANTLOADLIBRARY;
    const std::wstring version = TypeLibVersionKey(libid, major, minor);
    wchar_t locale[16];
    // Hex without prefix or padding: 1033 gives 409. At most 8 digits and the null fit easily.
    swprintf(locale, 16, L"%x", static_cast<unsigned>(lcid));
    // The leading slash was checked, so rfind finds one: /opt/a/b.tlb gives /opt/a, while /b.tlb
    // gives an empty string, written below as /.
    const std::wstring folder = libraryFile.substr(0, libraryFile.rfind(L'/'));
    HRESULT hr = SetText(scope, version, nullptr, name);
    if (SUCCEEDED(hr))
        hr = SetText(scope, version + L"\\" + locale + L"\\win32", nullptr, libraryFile);
    if (SUCCEEDED(hr))
        hr = SetText(scope, version + L"\\FLAGS", nullptr, L"0");
    if (SUCCEEDED(hr))
        hr = SetText(scope, version + L"\\HELPDIR", nullptr, folder.empty() ? L"/" : folder);
    return hr;
}

HRESULT TypeLibUnregister(REFGUID libid, WORD major, WORD minor, RegistrationScope scope) {
    HRESULT hr = DeleteTree(scope, TypeLibVersionKey(libid, major, minor));
    const std::wstring library = L"TypeLib\\" + GuidToString(libid);
    // With versions 1.0 and 2.0 registered, removing 1.0 leaves the subkey 2.0, so the library key
    // stays until 2.0 goes as well.
    if (SUCCEEDED(hr) && IsEmptyKey(scope, library))
        hr = DeleteTree(scope, library);
    return hr;
}

std::wstring ModulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    // dladdr may report a relative name or a symbolic link; realpath resolves both. The empty
    // string returned on failure is refused by ProxyStubRegister.
    if (!realpath(info.dli_fname, resolved))
        return {};
    return winapi::Utf8ToWide(resolved);
}

namespace detail {
namespace {
struct Factories {
    std::mutex mutex;
    // Kept for the life of the process: proxy/stub libraries are never unloaded.
    std::map<std::wstring, IProxyStubFactory*> byIid;
};
// Never destroyed, so threads still running at process exit find the mutex and map intact.
Factories& TheFactories() {
    static Factories* factories = new Factories;
    return *factories;
}

// The interface library's factory for iid, from HKCR\Interface\{iid}.
HRESULT FactoryFor(REFIID iid, IProxyStubFactory*& factory) {
    factory = nullptr;
    const std::wstring key = GuidToString(iid);
    Factories& factories = TheFactories();
    {
        std::lock_guard lock(factories.mutex);
        auto it = factories.byIid.find(key);
        if (it != factories.byIid.end()) {
            factory = it->second;
            return S_OK;
        }
    }
    std::wstring text;
    CLSID clsid{};
    if (!ReadClassesString(L"Interface\\" + key + L"\\ProxyStubClsid32", nullptr, text) ||
        !ParseGuid(text.c_str(), clsid))
        return E_NOINTERFACE;
    // Loading runs without the lock, so other lookups continue and library code that comes back
    // here does not deadlock.
    IProxyStubFactory* loaded = nullptr;
    const HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IProxyStubFactory,
                                        reinterpret_cast<void**>(&loaded));
    if (FAILED(hr))
        return E_NOINTERFACE;
    std::lock_guard lock(factories.mutex);
    // Two threads may have loaded a factory for the same interface: the first gives its reference
    // to the map, the other drops its own and uses the stored one.
    auto [it, added] = factories.byIid.emplace(key, loaded);
    if (!added)
        loaded->Release();
    factory = it->second;
    return S_OK;
}
}  // namespace

// Built-in entries come first, so a registered library cannot replace them.
HRESULT FindStub(REFIID iid, StubFunction& stub) {
    stub = nullptr;
    size_t count = 0;
    const ProxyStubEntry* builtin = BuiltinEntries(count);
    if (const ProxyStubEntry* entry = FindEntry(builtin, count, iid)) {
        stub = entry->stub;
        return S_OK;
    }
    IProxyStubFactory* factory = nullptr;
    HRESULT hr = FactoryFor(iid, factory);
    if (SUCCEEDED(hr))
        hr = factory->GetStub(iid, &stub);
    return hr;
}

// The caller owns the new proxy. ProxyManager::Interface calls this with its mutex held, so a
// proxy's constructor must not ask that manager for an interface.
HRESULT CreateProxy(REFIID iid, IProxyChannel* channel, ProxyBase** proxy) {
    *proxy = nullptr;
    size_t count = 0;
    const ProxyStubEntry* builtin = BuiltinEntries(count);
    if (const ProxyStubEntry* entry = FindEntry(builtin, count, iid)) {
        *proxy = entry->createProxy(channel);
        return *proxy ? S_OK : E_OUTOFMEMORY;
    }
    IProxyStubFactory* factory = nullptr;
    HRESULT hr = FactoryFor(iid, factory);
    if (SUCCEEDED(hr))
        hr = factory->CreateProxy(iid, channel, proxy);
    return hr;
}
}  // namespace detail

}  // namespace com
