// The browser's numbered texts, loaded from the host's language modules:
// a module is the base path (folder and file-name stem of the channel's
// language modules), the language's three-letter abbreviation and ".lng".
// A language whose module is missing falls back to English (1033).
//
// The browser objects and readers of several callers use the one library
// from their own COM threads at once, so it guards its state.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/winapi/WinTypes.h"

class COpcUaResLib {
public:
    COpcUaResLib() = default;
    ~COpcUaResLib();
    COpcUaResLib(const COpcUaResLib&) = delete;
    COpcUaResLib& operator=(const COpcUaResLib&) = delete;

    bool SetBasePath(const std::wstring& basePath);
    bool SetLanguage(LCID language);
    std::wstring GetBasePath() const;
    LCID GetLanguage() const;

    // The text in the current language, else in 1033.
    bool LoadString(UINT id, std::wstring& text);
    bool LoadStringForLanguage(LCID language, UINT id, std::wstring& text);
    // The text as LoadString finds it; "[id]" when no module holds it, so
    // that a message still says which one it was.
    std::wstring TextOrId(UINT id);
    // TextOrId with its "%1" replaced by `value`.
    std::wstring TextWith(UINT id, const std::wstring& value);
    // One line per language module that was looked for and not found
    // ("\nLanguage module not found: <file>") once English is missing too;
    // empty while English stands in.
    std::wstring MissingModulesText() const;
    void FreeModules();

    // A string value under HKEY_LOCAL_MACHINE; the text is empty after a
    // failure.
    static HRESULT ReadRegistryString(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text);

    // The base path the host installation gives: its "Path" value with
    // "bin/Sarvel" appended (the channel's language modules).
    static std::wstring InstallationBasePath();

private:
    HMODULE Module(LCID language);

    mutable std::recursive_mutex m_lock;
    std::wstring m_basePath;
    LCID m_language = 1033;
    // A failed load stays in the table as a null handle: it is not retried.
    std::map<LCID, HMODULE> m_modules;
    // The file each failed load looked for.
    std::map<LCID, std::wstring> m_missing;
};

// The process's one library of texts.
COpcUaResLib& TheResLib();
