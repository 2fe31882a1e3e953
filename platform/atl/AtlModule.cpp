/*
 * Keeps the state an image needs as a COM server: its use count, its path, its registration
 * scripts and its list of creatable classes. Scripts and class entries are collected in tables by
 * registration calls; UpdateRegistryFromResource later looks a script up, fills in the
 * replacements and hands it to a CRegObject. The per-user switch has to be set before that call to
 * affect it.
 */
#include "platform/atl/AtlModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "platform/atl/Registrar.h"
#include "platform/winapi/Text.h"

namespace ATL {

CAtlModule* _pAtlModule = nullptr;

namespace {
std::atomic<bool> g_perUser{false};

// Being local to the function, the map is built on first use, so static objects in other source
// files can add scripts before this file's own statics are set up.
std::map<UINT, const wchar_t*>& Resources() {
    static std::map<UINT, const wchar_t*> resources;
    return resources;
}
}  // namespace

CAtlModule::CAtlModule() noexcept : m_nLockCnt(0) { _pAtlModule = this; }

CAtlModule::~CAtlModule() {
    // A module constructed later may have taken the pointer over; it is cleared only if it still
    // names this one.
    if (_pAtlModule == this)
        _pAtlModule = nullptr;
}

// The counter is a plain LONG, so each access goes through atomic_ref. fetch_add gives the old
// value, hence the + 1: the first lock returns 1.
LONG CAtlModule::Lock() noexcept { return std::atomic_ref<LONG>(m_nLockCnt).fetch_add(1) + 1; }

LONG CAtlModule::Unlock() noexcept { return std::atomic_ref<LONG>(m_nLockCnt).fetch_sub(1) - 1; }

LONG CAtlModule::GetLockCount() noexcept { return std::atomic_ref<LONG>(m_nLockCnt).load(); }

std::wstring CAtlModule::GetModulePath() const {
    // The image holding this module object: a library loaded by absolute
    // path reports that path; the program is found through /proc.
    Dl_info info{};
    if (dladdr(static_cast<const void*>(this), &info) && info.dli_fname && info.dli_fname[0] == '/') {
        char resolved[PATH_MAX];
        if (realpath(info.dli_fname, resolved))
            return winapi::Utf8ToWide(resolved);
    }
    char exe[PATH_MAX];
    // readlink writes no terminator, so one char is held back for it.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    exe[n] = '\0';
    return winapi::Utf8ToWide(exe);
}

HRESULT CAtlModule::AddCommonRGSReplacements(std::map<std::wstring, std::wstring>& replacements) {
    const std::wstring path = GetModulePath();
    if (path.empty())
        return E_FAIL;
    replacements[L"MODULE"] = L"\"" + path + L"\"";
    replacements[L"MODULE_RAW"] = path;
    return S_OK;
}

HRESULT CAtlModule::UpdateRegistryFromResource(UINT nResID, BOOL bRegister, _ATL_REGMAP_ENTRY* pMapEntries) {
    const wchar_t* script = _AtlFindRegistryResource(nResID);
    // The Win32 code becomes a failure HRESULT: 1813 is 0x715, giving 0x80070715.
    if (!script)
        return HRESULT_FROM_WIN32(1813);  // ERROR_RESOURCE_TYPE_NOT_FOUND
    std::map<std::wstring, std::wstring> replacements;
    HRESULT hr = AddCommonRGSReplacements(replacements);
    if (FAILED(hr))
        return hr;
    CRegObject registrar;
    for (const auto& [key, item] : replacements)
        registrar.AddReplacement(key.c_str(), item.c_str());
    // The caller's array must end with an entry whose key is null; a null array adds nothing.
    for (_ATL_REGMAP_ENTRY* e = pMapEntries; e && e->szKey; ++e)
        registrar.AddReplacement(e->szKey, e->szData);
    bool perUser = false;
    AtlGetPerUserRegistration(&perUser);
    registrar.SetPerUser(perUser);
    return bRegister ? registrar.ResourceRegisterSz(script) : registrar.ResourceUnregisterSz(script);
}

HRESULT AtlSetPerUserRegistration(bool bEnable) {
    g_perUser = bEnable;
    return S_OK;
}

HRESULT AtlGetPerUserRegistration(bool* pbEnabled) {
    if (!pbEnabled)
        return E_POINTER;
    *pbEnabled = g_perUser;
    return S_OK;
}

// Keeps the script pointer without copying the text, so it must stay valid as long as the image. A
// second script under the same number replaces the first.
void _AtlAddRegistryResource(UINT nResID, const wchar_t* script) { Resources()[nResID] = script; }

const wchar_t* _AtlFindRegistryResource(UINT nResID) {
    auto it = Resources().find(nResID);
    return it == Resources().end() ? nullptr : it->second;
}

}  // namespace ATL

#include "platform/atl/DllModule.h"

namespace ATL {
namespace {
struct ObjectMap {
    _ATL_OBJMAP_ENTRY* first = nullptr;
    _ATL_OBJMAP_ENTRY* last = nullptr;
};
ObjectMap& TheObjectMap() {
    static ObjectMap map;
    return map;
}
}  // namespace

// Links the caller's own entry at the tail, so the list keeps the order of the calls. The entry
// must outlive the list and be added just once, because its next field is overwritten.
void _AtlAddObjectMapEntry(_ATL_OBJMAP_ENTRY* entry) {
    ObjectMap& map = TheObjectMap();
    entry->next = nullptr;
    if (map.last)
        map.last->next = entry;
    else
        map.first = entry;
    map.last = entry;
}

_ATL_OBJMAP_ENTRY* _AtlObjectMapFirst() { return TheObjectMap().first; }

}  // namespace ATL
