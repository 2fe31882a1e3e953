// The channel's language modules: "Sarvel<code>.LNG" beside the channel
// library, one per language, each a library exporting GetLngId and the
// channel's numbered texts. LanguageLibrary finds them, keeps one entry per
// language id and loads texts from the current one.
#pragma once

#include <map>
#include <string>

#include "platform/ui/MapWordToOb.h"
#include "platform/winapi/WinTypes.h"

// One module found in the channel's folder.
class CLanguageDll : public CObject {
public:
    // Language id 0: the module is opened (by its path in `folder`) to ask
    // it for its id; the entry is usable when it answers.
    CLanguageDll(const std::string& folder, const std::string& fileName, WORD languageId);
    ~CLanguageDll() override;

    WORD GetLanguageId() const { return m_wLanguageId; }
    const std::string& GetFileName() const { return m_FileName; }
    const std::string& GetErrorText() const { return m_ErrorText; }
    int GetErrorFlag() const { return m_nError; }

private:
    std::string m_ErrorText;
    int m_nError = 1;
    std::string m_FileName;
    WORD m_wLanguageId;
};

class LanguageLibrary {
public:
    LanguageLibrary();
    ~LanguageLibrary();
    LanguageLibrary(const LanguageLibrary&) = delete;
    LanguageLibrary& operator=(const LanguageLibrary&) = delete;

    // `folder` ends with the path separator (or is empty). True when at
    // least one module was found.
    bool LngInit(const std::string& folder);
    bool SetLanguage(DWORD languageId);
    // At most 127 characters; empty without a current module or the text.
    std::string LoadResString(UINT id) const;
    std::string LoadResStringForLanguage(UINT id, DWORD languageId) const;
    BOOL SetUnitNames();
    bool GetCommandText(UINT commandId, std::string& text) const;
    void ReleaseAll();

    DWORD CurrentLanguage() const { return m_dwCurrentLanguage; }
    HMODULE CurrentModule() const { return m_hCurrentModule; }
    // The module entries by language id (null when the map could not be made).
    const CMapWordToOb* LanguageMap() const { return g_pLanguageMap; }

private:
    HMODULE LoadModule(const CLanguageDll& entry) const;
    CLanguageDll* Find(DWORD languageId) const;

    CMapWordToOb* g_pLanguageMap;
    std::map<UINT, UINT> m_CommandTextIds;
    DWORD m_dwCurrentLanguage = 0;
    HMODULE m_hCurrentModule = nullptr;
    std::string m_Folder;
};

// The process-wide language library (constructed when the channel library
// is loaded, before the application object).
LanguageLibrary& Languages();

namespace sarvel {
// The language codes of the module file names, ended by id 0.
struct LanguageTableEntry {
    WORD id;
    const char* code;
};
extern const LanguageTableEntry LanguageTable[];
}  // namespace sarvel
