/*
 * Maps the Windows library calls onto the dynamic loader. An HMODULE is the very handle dlopen
 * gave, so the lookup, path and free calls pass it straight back to the loader. The wide calls
 * convert their text and share the narrow path. Failures set the last error, and the loader's own
 * reason is kept per thread.
 */
#include "platform/winapi/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"
#include "platform/winapi/ThreadText.h"

namespace {
thread_local winapi::ThreadText<512> t_loadError;
}  // namespace

std::string winapi::LoadLibraryErrorText() { return t_loadError.Get(); }

HMODULE LoadLibraryA(LPCSTR path) {
    t_loadError.Set({});
    if (!path || path[0] != '/') {
        t_loadError.Set("not an absolute path");
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // RTLD_NOW resolves the library's functions at once, so a missing one fails here and not at
    // its first call; RTLD_LOCAL keeps its names from resolving symbols of libraries loaded later.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror hands out its text once and may give null, so it is fetched once and tested.
        const char* reason = dlerror();
        t_loadError.Set(reason ? reason : "cannot be loaded");
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return static_cast<HMODULE>(handle);
}

HMODULE LoadLibraryW(LPCWSTR path) {
    if (!path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return LoadLibraryA(winapi::WideToUtf8(path).c_str());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* address = dlsym(module, name);
    if (!address)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
    if (!module || dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace {

bool ModulePath(HMODULE module, std::string& path) {
    if (!module) {
        std::vector<char> buffer(4096);
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        // readlink adds no NUL and cuts silently, so a completely filled buffer counts as a path
        // that may be cut.
        if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
            return false;
        path.assign(buffer.data(), static_cast<size_t>(n));
        return true;
    }
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || map->l_name[0] != '/')
        return false;
    path = map->l_name;
    return true;
}

template <class Char>
DWORD CopyOut(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A path of 10 characters with size 10 is cut to 9 and returns 10; with size 11 it fits and
    // also returns 10. A result equal to size therefore means cut.
    if (text.size() >= size) {
        text.copy(buffer, size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    std::string path;
    if (!ModulePath(module, path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyOut(path, buffer, size);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    std::string path;
    if (!ModulePath(module, path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyOut(winapi::Utf8ToWide(path), buffer, size);
}
