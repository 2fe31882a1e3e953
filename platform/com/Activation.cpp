/*
 * Activates COM classes from shared libraries named in the registry, and hands the rest to hooks
 * for out-of-process servers. A thread's start-up count and a process-wide count of multithreaded
 * threads decide whether activation is allowed. The class identifier then leads to a library path,
 * the path to an entry in a mutex-guarded table, and the entry to the server's DllGetClassObject.
 * A busy count in each entry keeps the library loaded while that call runs, and
 * CoFreeUnusedLibraries closes the entries that are idle. The resolver and creator hooks come into
 * play when a class has no in-process registration.
 */
#include "platform/com/Activation.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/com/Guid.h"
#include "platform/com/RemoteInternal.h"
#include "platform/com/TaskMemory.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Text.h"

namespace {
// ---- Threads started up --------------------------------------------------------

std::atomic<int> g_mtaThreads{0};

// A thread that ends without CoUninitialize leaves the multithreaded
// apartment all the same.
struct ThreadState {
    // Successful CoInitializeEx calls not yet balanced by CoUninitialize; model has a meaning only
    // while this is above 0.
    int count = 0;
    DWORD model = COINIT_MULTITHREADED;
    ~ThreadState() {
        if (count > 0 && model == COINIT_MULTITHREADED)
            g_mtaThreads.fetch_sub(1);
    }
};
thread_local ThreadState t_state;

// A thread that never started COM still counts as ready while some other thread is in the
// multithreaded apartment.
bool ComReady() { return t_state.count > 0 || g_mtaThreads.load() > 0; }

// ---- Registry ------------------------------------------------------------------

class Key {
public:
    Key() = default;
    ~Key() {
        if (key_)
            RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    bool Open(HKEY root, const std::wstring& path) {
        return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key_) == ERROR_SUCCESS;
    }
    // A string value (nullptr: the default value); false when absent or not
    // text. Read through the narrow form, which converts from the hive's
    // UTF-16 to UTF-8 whoever wrote the value.
    bool ReadString(const wchar_t* name, std::wstring& out) const {
        const std::string narrowName = name ? winapi::WideToUtf8(name) : std::string();
        const char* valueName = name ? narrowName.c_str() : nullptr;
        DWORD type = 0, size = 0;
        // This call asks for type and size only. If the value grows before the second call, that
        // one fails and the result is false.
        if (RegQueryValueExA(key_, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return false;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return false;
        // The extra byte keeps the buffer non-empty even for a value of size 0.
        std::string buffer(size + 1, '\0');
        size = static_cast<DWORD>(buffer.size());
        if (RegQueryValueExA(key_, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) !=
            ERROR_SUCCESS)
            return false;
        buffer.resize(size);
        // The stored size may count one terminator, several or none, so all trailing zeros go:
        // bytes 'a' 'b' 0 become the two characters "ab".
        while (!buffer.empty() && buffer.back() == '\0')
            buffer.pop_back();
        out = winapi::Utf8ToWide(buffer);
        return true;
    }

private:
    HKEY key_ = nullptr;
};

}  // namespace

namespace com::detail {
// False covers a missing key, a missing value and a value that is not text; out is left untouched
// then.
bool ReadClassesString(const std::wstring& path, const wchar_t* name, std::wstring& out) {
    Key key;
    return key.Open(HKEY_CLASSES_ROOT, path) && key.ReadString(name, out);
}
}  // namespace com::detail

namespace {
using com::detail::ReadClassesString;

// A ProgID names one key right under HKCR: no path separators.
bool IsProgIdText(const std::wstring& text) {
    // The text becomes part of a registry path, so a separator would reach into a subkey. A
    // leading brace is refused because that is how a class identifier is written, not a ProgID.
    return !text.empty() && text.size() <= 255 && text.find(L'\\') == std::wstring::npos &&
           text.find(L'/') == std::wstring::npos && text[0] != L'{';
}

// ---- In-process servers ----------------------------------------------------------

struct Library {
    void* handle = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
    // Activations under way; a library in use is never unloaded.
    int busy = 0;
};

// Guards the table and the busy count of its entries.
std::mutex g_librariesMutex;
// Keyed by path, so each path is loaded once. The shared pointer keeps an entry's memory valid for
// an activation that has already lowered busy but has not yet returned.
std::map<std::string, std::shared_ptr<Library>> g_libraries;
std::atomic<com::ClassObjectResolver> g_outOfProcess{nullptr};
std::atomic<com::InstanceCreator> g_outOfProcessCreator{nullptr};

constexpr HRESULT kModuleNotFound = HRESULT_FROM_WIN32(126);  // ERROR_MOD_NOT_FOUND

// The path as registered: surrounding blanks and quotes go (registration
// scripts write "%MODULE%" quoted).
}  // namespace

std::string com::detail::ServerPath(std::wstring text) {
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t'))
        text.pop_back();
    size_t start = text.find_first_not_of(L" \t");
    text = start == std::wstring::npos ? L"" : text.substr(start);
    // One pair of quotes goes, after the outer blanks, so blanks inside the quotes stay. The size
    // check keeps a lone quote from counting as both ends.
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"')
        text = text.substr(1, text.size() - 2);
    return winapi::WideToUtf8(text);
}

namespace {
using com::detail::ServerPath;

// On success the library comes back with busy raised, and the caller must lower it under
// g_librariesMutex, or the library is never unloaded.
HRESULT LoadLibraryFor(const std::string& path, std::shared_ptr<Library>& out) {
    // Only an absolute path: a bare name would be searched for along the
    // loader's path, where someone else's library could answer.
    if (path.empty() || path[0] != '/')
        return kModuleNotFound;
    std::lock_guard lock(g_librariesMutex);
    auto it = g_libraries.find(path);
    if (it == g_libraries.end()) {
        // RTLD_NOW makes unresolved symbols fail here instead of in a later call; RTLD_LOCAL keeps
        // one server's symbols from satisfying another's. Loading under the lock stops two threads
        // from adding the same path twice.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return kModuleNotFound;
        auto library = std::make_shared<Library>();
        library->handle = handle;
        library->getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
        library->canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
        // Such a library is closed and not entered in the table, so the next activation tries the
        // file afresh.
        if (!library->getClassObject) {
            dlclose(handle);
            return CO_E_ERRORINDLL;
        }
        it = g_libraries.emplace(path, std::move(library)).first;
    }
    // Raised under the same lock as the lookup, so CoFreeUnusedLibraries cannot close the library
    // in between.
    ++it->second->busy;
    out = it->second;
    return S_OK;
}

// registered turns true once the InprocServer32 text has been read, even if loading then fails.
// The callers use it to tell a broken in-process server from a class that has none.
HRESULT GetInprocClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv, bool& registered) {
    std::wstring server;
    registered = ReadClassesString(L"CLSID\\" + com::GuidToString(rclsid) + L"\\InprocServer32", nullptr, server);
    if (!registered)
        return REGDB_E_CLASSNOTREG;
    std::shared_ptr<Library> library;
    HRESULT hr = LoadLibraryFor(ServerPath(server), library);
    if (FAILED(hr))
        return hr;
    // Called without the table's lock: the server may activate other classes.
    hr = library->getClassObject(rclsid, riid, ppv);
    // The count is lowered whether or not the server succeeded. From here on the server's own
    // DllCanUnloadNow decides whether it may go.
    std::lock_guard lock(g_librariesMutex);
    --library->busy;
    return hr;
}
}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved)
        return E_INVALIDARG;
    // Only the apartment bit matters here, other flags are ignored. COINIT_MULTITHREADED is 0, so
    // a clear bit means the multithreaded model.
    const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_state.count > 0) {
        // A refused call leaves the count alone, so it must not be paired with CoUninitialize.
        if (t_state.model != model)
            return RPC_E_CHANGED_MODE;
        // S_FALSE is a success and needs its own CoUninitialize.
        ++t_state.count;
        return S_FALSE;
    }
    t_state.count = 1;
    t_state.model = model;
    if (model == COINIT_MULTITHREADED)
        g_mtaThreads.fetch_add(1);
    return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    if (t_state.count == 0)
        return;
    // Only the outermost call leaves the apartment: after two initializations the first call takes
    // the count from 2 to 1 and changes nothing else.
    if (--t_state.count == 0 && t_state.model == COINIT_MULTITHREADED)
        g_mtaThreads.fetch_sub(1);
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpszProgID || !lpclsid)
        return E_INVALIDARG;
    std::wstring progId = lpszProgID;
    if (!IsProgIdText(progId))
        return CO_E_CLASSSTRING;
    std::wstring text;
    if (!ReadClassesString(progId + L"\\CLSID", nullptr, text)) {
        // A version-independent ProgID names its current version.
        std::wstring current;
        // CurVer is followed for one step only, and its text must pass the same ProgID check
        // before it goes into a path.
        if (!ReadClassesString(progId + L"\\CurVer", nullptr, current) || !IsProgIdText(current) ||
            !ReadClassesString(current + L"\\CLSID", nullptr, text))
            return CO_E_CLASSSTRING;
    }
    return com::ParseGuid(text.c_str(), *lpclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (!lplpszProgID)
        return E_INVALIDARG;
    *lplpszProgID = nullptr;
    std::wstring progId;
    if (!ReadClassesString(L"CLSID\\" + com::GuidToString(clsid) + L"\\ProgID", nullptr, progId) || progId.empty())
        return REGDB_E_CLASSNOTREG;
    // The caller owns the text and frees it with CoTaskMemFree. The size includes the terminator:
    // 3 characters take 4 OLECHARs.
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((progId.size() + 1) * sizeof(OLECHAR)));
    if (!text)
        return E_OUTOFMEMORY;
    std::copy(progId.c_str(), progId.c_str() + progId.size() + 1, text);
    *lplpszProgID = text;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    if (!ComReady())
        return CO_E_NOTINITIALIZED;
    HRESULT hr = REGDB_E_CLASSNOTREG;
    if (dwClsContext & CLSCTX_INPROC_SERVER) {
        bool registered = false;
        hr = GetInprocClassObject(rclsid, riid, ppv, registered);
        // A registered in-process server has the last word, even with an error. The search goes on
        // only when the class has no InprocServer32 text.
        if (SUCCEEDED(hr) || registered)
            return hr;
    }
    const DWORD outOfProcess = CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
    if (dwClsContext & outOfProcess) {
        if (auto resolver = g_outOfProcess.load())
            return resolver(rclsid, dwClsContext & outOfProcess, riid, ppv);
    }
    // Reached with REGDB_E_CLASSNOTREG when no resolver is set or the context asks for no
    // out-of-process server.
    return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    const DWORD outOfProcess = CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
    auto creator = g_outOfProcessCreator.load();
    IClassFactory* factory = nullptr;
    HRESULT hr = REGDB_E_CLASSNOTREG;
    // With a creator set, the whole creation is handed over in one call instead of fetching a
    // class factory first. The in-process server still goes first if the context allows it.
    if (creator && (dwClsContext & outOfProcess)) {
        // This branch does not pass through CoGetClassObject, so it makes the same check itself.
        if (!ComReady())
            return CO_E_NOTINITIALIZED;
        bool registered = false;
        if (dwClsContext & CLSCTX_INPROC_SERVER)
            hr = GetInprocClassObject(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&factory), registered);
        // registered also stays false when the context did not ask for an in-process server, so
        // such a request goes straight to the creator.
        if (!registered)
            return creator(rclsid, pUnkOuter, dwClsContext & outOfProcess, riid, ppv);
    } else {
        hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    }
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory was needed for this one call, so its reference is given back on failure too.
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    // Under the lock, so no activation can pick a library up while it is
    // being asked and closed; DllCanUnloadNow only reads the server's counts.
    std::lock_guard lock(g_librariesMutex);
    for (auto it = g_libraries.begin(); it != g_libraries.end();) {
        Library& library = *it->second;
        // busy is tested first, so a server with an activation under way is not even asked. A
        // library that does not export DllCanUnloadNow stays loaded.
        if (library.busy == 0 && library.canUnloadNow && library.canUnloadNow() == S_OK) {
            dlclose(library.handle);
            // erase returns the next entry, which keeps the loop valid after the removal.
            it = g_libraries.erase(it);
        } else {
            ++it;
        }
    }
}

HRESULT CoFileTimeNow(FILETIME* lpFileTime) {
    if (!lpFileTime)
        return E_INVALIDARG;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds and nanoseconds are brought to FILETIME's 100-nanosecond units, then moved from the
    // Unix epoch to FILETIME's start in 1601. For 1 s and 500 ns the first two terms give 10000000
    // + 5.
    const unsigned long long ticks = static_cast<unsigned long long>(now.tv_sec) * 10000000ull +
                                     static_cast<unsigned long long>(now.tv_nsec) / 100 + 116444736000000000ull;
    lpFileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    lpFileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return S_OK;
}

namespace com {
// A null pointer takes the hook out again. The store is atomic, so it may happen while other
// threads activate classes.
void SetOutOfProcessResolver(ClassObjectResolver resolver) noexcept { g_outOfProcess.store(resolver); }
void SetOutOfProcessCreator(InstanceCreator creator) noexcept { g_outOfProcessCreator.store(creator); }
}  // namespace com
