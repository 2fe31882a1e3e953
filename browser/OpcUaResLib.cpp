/*
 * Looks up numbered texts in per-language modules that are loaded on first use and kept until
 * FreeModules. A lookup tries the current language, then English, and the message helpers put the
 * bracketed number in place of a text neither holds. One mutex guards the base path, the language
 * and both module tables. The base path has to be set before the first lookup, because a language
 * already in the table is not loaded again when the path changes.
 */
#include "browser/OpcUaResLib.h"

#include "browser/BrowserTrace.h"
#include "platform/winapi/FindFile.h"
#include "platform/winapi/Locale.h"
#include "platform/winapi/Module.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/StringResource.h"
#include "platform/winapi/Text.h"

namespace {

constexpr LCID kFallbackLanguage = 1033;
constexpr int kTextCharacters = 256;
constexpr int kAbbreviationCharacters = 16;
constexpr DWORD kRegistryBytes = 520;
constexpr const wchar_t* kInstallationKey = L"SOFTWARE\\Tessaro\\Tamzo\\Pexol";

// The module's file as it is spelled in its folder: module names match
// without regard to case, as language modules do for the channel.
std::wstring ExistingFile(const std::wstring& path) {
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA(winapi::WideToUtf8(path).c_str(), &found);
    // Without a match the path goes back unchanged, so the load that follows fails and is recorded
    // under the name that was looked for.
    if (find == INVALID_HANDLE_VALUE)
        return path;
    FindClose(find);
    // The search result carries only a file name, so the folder is put back in front:
    // "/a/SarvelENU.lng" found as "sarvelenu.lng" becomes "/a/sarvelenu.lng".
    const size_t slash = path.find_last_of(L"/\\");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    return folder + winapi::Utf8ToWide(found.cFileName);
}

}  // namespace

COpcUaResLib::~COpcUaResLib() { FreeModules(); }

bool COpcUaResLib::SetBasePath(const std::wstring& basePath) {
    std::lock_guard lock(m_lock);
    m_basePath = basePath;
    return true;
}

bool COpcUaResLib::SetLanguage(LCID language) {
    std::lock_guard lock(m_lock);
    m_language = language;
    return true;
}

std::wstring COpcUaResLib::GetBasePath() const {
    std::lock_guard lock(m_lock);
    return m_basePath;
}

LCID COpcUaResLib::GetLanguage() const {
    std::lock_guard lock(m_lock);
    return m_language;
}

bool COpcUaResLib::LoadString(UINT id, std::wstring& text) {
    if (LoadStringForLanguage(GetLanguage(), id, text))
        return true;
    return LoadStringForLanguage(kFallbackLanguage, id, text);
}

// Takes no lock itself: the caller must hold m_lock, as LoadStringForLanguage does.
HMODULE COpcUaResLib::Module(LCID language) {
    const auto known = m_modules.find(language);
    if (known != m_modules.end())
        return known->second;
    wchar_t abbreviation[kAbbreviationCharacters] = {};
    GetLocaleInfoW(language, LOCALE_SABBREVLANGNAME, abbreviation, kAbbreviationCharacters);
    // For 1033 the abbreviation is "ENU", so the base path "/a/bin/Sarvel" gives
    // "/a/bin/SarvelENU.lng".
    const std::wstring name = m_basePath + abbreviation + L".lng";
    HMODULE module = LoadLibraryW(ExistingFile(name).c_str());
    m_modules[language] = module;
    if (!module) {
        m_missing[language] = name;
        QvUaBrowser::TraceWarn(L"COpcUaResLib: Language module not found: %ls", name.c_str());
    }
    return module;
}

bool COpcUaResLib::LoadStringForLanguage(LCID language, UINT id, std::wstring& text) {
    text.clear();
    std::lock_guard lock(m_lock);
    HMODULE module = Module(language);
    if (!module)
        return false;
    wchar_t buffer[kTextCharacters] = {};
    // The length excludes the terminator, so a text is cut at 255 characters; zero means no such
    // text, and an empty entry counts as missing too.
    const int length = LoadStringW(module, id, buffer, kTextCharacters);
    if (length < 1)
        return false;
    text.assign(buffer, static_cast<size_t>(length));
    return true;
}

std::wstring COpcUaResLib::TextOrId(UINT id) {
    std::wstring text;
    if (LoadString(id, text))
        return text;
    return L"[" + std::to_wstring(id) + L"]";
}

std::wstring COpcUaResLib::TextWith(UINT id, const std::wstring& value) {
    std::wstring text = TextOrId(id);
    const size_t at = text.find(L"%1");
    if (at != std::wstring::npos)
        text.replace(at, 2, value);
    return text;
}

std::wstring COpcUaResLib::MissingModulesText() const {
    std::lock_guard lock(m_lock);
    // While English stands in, every text is found.
    if (!m_missing.count(kFallbackLanguage))
        return {};
    std::wstring text;
    for (const auto& [language, file] : m_missing)
        text += L"\nLanguage module not found: " + file;
    return text;
}

void COpcUaResLib::FreeModules() {
    std::lock_guard lock(m_lock);
    for (const auto& [language, module] : m_modules)
        if (module)
            FreeLibrary(module);
    // Clearing both tables also forgets failed loads, so the next lookup tries those modules
    // again.
    m_modules.clear();
    m_missing.clear();
}

HRESULT COpcUaResLib::ReadRegistryString(const std::wstring& keyPath, const std::wstring& valueName,
                                         std::wstring& text) {
    text.clear();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return E_FAIL;
    wchar_t buffer[kRegistryBytes / sizeof(wchar_t)] = {};
    // The last character stays a terminator whatever the value holds.
    DWORD size = kRegistryBytes - sizeof(wchar_t);
    DWORD type = 0;
    const LONG read = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    text = buffer;
    return read == ERROR_SUCCESS ? S_OK : E_FAIL;
}

std::wstring COpcUaResLib::InstallationBasePath() {
    std::wstring path;
    ReadRegistryString(kInstallationKey, L"Path", path);
    // When the key cannot be opened the path is empty and the result is "/bin/Sarvel"; "/opt/x"
    // gives "/opt/x/bin/Sarvel".
    if (path.empty() || (path.back() != L'\\' && path.back() != L'/'))
        path += L"/";
    return path + L"bin/Sarvel";
}

COpcUaResLib& TheResLib() {
    // Built once on the first call, even when several threads arrive together.
    static COpcUaResLib library;
    return library;
}
