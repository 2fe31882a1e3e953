#pragma once
// CAtlModule: the one module object of a program or library image. It
// counts what keeps the image in use (live objects, locked servers) and
// carries the image's registration scripts.
//
// Each image (the program, each in-process server library) has its own
// module, object map and scripts: this library is built with hidden
// symbols, so an in-process server's copy is never bound to the program's.

#include <map>
#include <string>

#include "platform/com/ComTypes.h"

namespace ATL {

struct _ATL_REGMAP_ENTRY {
    LPCOLESTR szKey;
    LPCOLESTR szData;
};

class CAtlModule {
public:
    CAtlModule() noexcept;
    virtual ~CAtlModule();
    CAtlModule(const CAtlModule&) = delete;
    CAtlModule& operator=(const CAtlModule&) = delete;

    virtual LONG Lock() noexcept;
    virtual LONG Unlock() noexcept;
    virtual LONG GetLockCount() noexcept;

    // Replacements every script of this module gets: MODULE (the image's
    // path in double quotes), MODULE_RAW (the plain path), plus the module's
    // own (APPID ...).
    virtual HRESULT AddCommonRGSReplacements(std::map<std::wstring, std::wstring>& replacements);
    // Runs the registration script registered under nResID (see
    // ATL_REGISTRY_RESOURCE) against the registry: writes it, or removes it
    // when bRegister is FALSE.
    HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister, _ATL_REGMAP_ENTRY* pMapEntries = nullptr);
    // Absolute path of the image this module belongs to.
    std::wstring GetModulePath() const;

    LONG m_nLockCnt;
};

// The module of this image; null until it is constructed.
extern CAtlModule* _pAtlModule;

// Per-user registration: scripts then write HKCR to HKCU\Software\Classes
// instead of HKLM\Software\Classes. A switch of this image's module code.
HRESULT AtlSetPerUserRegistration(bool bEnable);
HRESULT AtlGetPerUserRegistration(bool* pbEnabled);

// The registration scripts of this image, by resource number.
void _AtlAddRegistryResource(UINT nResID, const wchar_t* script);
const wchar_t* _AtlFindRegistryResource(UINT nResID);

struct _AtlRegistryResourceEntry {
    _AtlRegistryResourceEntry(UINT nResID, const wchar_t* script) { _AtlAddRegistryResource(nResID, script); }
};

}  // namespace ATL

// Stands for a "REGISTRY" resource of the image: the script text under its
// number, e.g. ATL_REGISTRY_RESOURCE(101, L"HKCR { ... }").
#define PEXOL_ATL_CONCAT2(a, b) a##b
#define PEXOL_ATL_CONCAT(a, b) PEXOL_ATL_CONCAT2(a, b)
#define ATL_REGISTRY_RESOURCE(id, script) \
    static const ::ATL::_AtlRegistryResourceEntry PEXOL_ATL_CONCAT(_atlRegistryResource, __LINE__)(id, script)
