#include "platform/com/ProxyStub.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/com/Activation.h"
#include "platform/com/Guid.h"
#include "platform/com/RemoteInternal.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Text.h"

namespace com {
namespace {

const ProxyStubEntry* FindEntry(const ProxyStubEntry* entries, size_t count, REFIID iid) {
  for (size_t i = 0; i < count; ++i)
    if (IsEqualIID(*entries[i].iid, iid)) return &entries[i];
  return nullptr;
}

// The class object of a proxy/stub library, over its table.
class TableFactory final : public IProxyStubFactory {
 public:
  TableFactory(const ProxyStubEntry* entries, size_t count) : entries_(entries), count_(count) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IProxyStubFactory)) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IProxyStubFactory*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return references_.fetch_add(1) + 1; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = references_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP CreateProxy(REFIID riid, IProxyChannel* channel, ProxyBase** proxy) override {
    if (!proxy || !channel) return E_POINTER;
    *proxy = nullptr;
    const ProxyStubEntry* entry = FindEntry(entries_, count_, riid);
    if (!entry || !entry->createProxy) return E_NOINTERFACE;
    *proxy = entry->createProxy(channel);
    return *proxy ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP GetStub(REFIID riid, StubFunction* stub) override {
    if (!stub) return E_POINTER;
    const ProxyStubEntry* entry = FindEntry(entries_, count_, riid);
    *stub = entry ? entry->stub : nullptr;
    return *stub ? S_OK : E_NOINTERFACE;
  }

 private:
  ~TableFactory() = default;
  const ProxyStubEntry* entries_;
  size_t count_;
  std::atomic<ULONG> references_{0};
};

HRESULT SetText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

// Removes a key with its subkeys (a missing key is fine).
void DeleteTree(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  std::vector<std::wstring> children;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, size);
  }
  RegCloseKey(key);
  for (const auto& child : children) DeleteTree(path + L"\\" + child);
  RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
}

}  // namespace

HRESULT ProxyStubGetClassObject(const ProxyStubEntry* entries, size_t count, REFCLSID psClsid,
                                REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, psClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) TableFactory(entries, count);
  if (!factory) return E_OUTOFMEMORY;
  factory->AddRef();
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

HRESULT ProxyStubRegister(const ProxyStubEntry* entries, size_t count, REFCLSID psClsid,
                          const std::wstring& libraryPath) {
  if (libraryPath.empty() || libraryPath[0] != L'/') return E_INVALIDARG;
  const std::wstring clsid = GuidToString(psClsid);
  HRESULT hr = SetText(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid, nullptr, L"PSFactoryBuffer");
  if (SUCCEEDED(hr)) hr = SetText(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\InprocServer32", nullptr, libraryPath);
  for (size_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
    const std::wstring key = L"Interface\\" + GuidToString(*entries[i].iid);
    hr = SetText(HKEY_CLASSES_ROOT, key, nullptr, entries[i].name ? entries[i].name : L"");
    if (SUCCEEDED(hr)) hr = SetText(HKEY_CLASSES_ROOT, key + L"\\ProxyStubClsid32", nullptr, clsid);
  }
  return hr;
}

HRESULT ProxyStubUnregister(const ProxyStubEntry* entries, size_t count, REFCLSID psClsid) {
  for (size_t i = 0; i < count; ++i) DeleteTree(L"Interface\\" + GuidToString(*entries[i].iid));
  DeleteTree(L"CLSID\\" + GuidToString(psClsid));
  return S_OK;
}

std::wstring ModulePathOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return {};
  return winapi::Utf8ToWide(resolved);
}

namespace detail {
namespace {
struct Factories {
  std::mutex mutex;
  // Kept for the life of the process: proxy/stub libraries are never unloaded.
  std::map<std::wstring, IProxyStubFactory*> byIid;
};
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
  IProxyStubFactory* loaded = nullptr;
  const HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IProxyStubFactory,
                                      reinterpret_cast<void**>(&loaded));
  if (FAILED(hr)) return E_NOINTERFACE;
  std::lock_guard lock(factories.mutex);
  auto [it, added] = factories.byIid.emplace(key, loaded);
  if (!added) loaded->Release();
  factory = it->second;
  return S_OK;
}
}  // namespace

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
  if (SUCCEEDED(hr)) hr = factory->GetStub(iid, &stub);
  return hr;
}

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
  if (SUCCEEDED(hr)) hr = factory->CreateProxy(iid, channel, proxy);
  return hr;
}
}  // namespace detail

}  // namespace com
