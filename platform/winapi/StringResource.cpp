#include "platform/winapi/StringResource.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/winapi/Module.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"

namespace {

// The text of string `id` in the module's table, or null with the error set.
// The buffer is emptied first so a failure leaves an empty text.
template <typename Char>
const char* FindString(HINSTANCE module, UINT id, Char* buffer, int size) {
    if (!module || !buffer || size <= 0) {
        SetLastError(!module ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    buffer[0] = 0;
    const auto* table = static_cast<const STRING_RESOURCE*>(dlsym(module, kStringTableExport));
    if (!table) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    for (; table->text; ++table)
        if (table->id == id)
            return table->text;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

}  // namespace

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    const char* text = FindString(module, id, buffer, size);
    if (!text)
        return 0;
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(size - 1)) {
        length = static_cast<size_t>(size - 1);
        // Back off to the start of a UTF-8 sequence so no character is cut.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    return static_cast<int>(length);
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size) {
    const char* text = FindString(module, id, buffer, size);
    if (!text)
        return 0;
    // A wchar_t holds a whole character, so cutting at a unit never splits one.
    const std::wstring wide = winapi::Utf8ToWide(text);
    const size_t length = std::min(wide.size(), static_cast<size_t>(size - 1));
    wide.copy(buffer, length);
    buffer[length] = 0;
    return static_cast<int>(length);
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    if (name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The program's handle stays valid while it runs; the reference
    // dlopen adds is the program's own and needs no release.
    static void* program = dlopen(nullptr, RTLD_NOW);
    return static_cast<HMODULE>(program);
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module) {
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dl_info info{};
    if (dladdr(name, &info) == 0 || !info.dli_fname || info.dli_fname[0] != '/') {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // RTLD_NODELETE keeps a pinned library mapped once its last reference
    // goes.
    const int pin = (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) ? RTLD_NODELETE : 0;
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | pin);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // The loader keeps its own reference while the library is loaded.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)
        dlclose(handle);
    *module = static_cast<HMODULE>(handle);
    return TRUE;
}
