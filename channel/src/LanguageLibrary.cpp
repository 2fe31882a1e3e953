/*
 * Finds the language modules in a folder, keeps one heap-allocated entry per language id in a map
 * and reads texts from the modules' string resources. LngInit fills the map and stores the folder,
 * so it has to run before SetLanguage can find anything. SetLanguage then keeps one module loaded,
 * from which LoadResString and GetCommandText read, while LoadResStringForLanguage opens another
 * module just for one text. The map holds raw pointers that this class deletes. It may be null
 * after a failed allocation, so the methods using it test it first.
 */
#include "channel/src/LanguageLibrary.h"

#include <new>

#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelUnitTable.h"
#include "platform/winapi/Debug.h"
#include "platform/winapi/FindFile.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Module.h"
#include "platform/winapi/StringResource.h"

namespace sarvel {
// LngInit walks the rows until id 0, so that row has to stay last. A module whose code is listed
// gets its id from here without being opened.
const LanguageTableEntry LanguageTable[] = {
    {1033, "ENU"}, {2057, "ENG"}, {1036, "FRA"}, {1031, "DEU"}, {1040, "ITA"}, {1034, "ESP"},
    {1049, "RUS"}, {2052, "CHS"}, {1028, "CHT"}, {1042, "KOR"}, {1041, "JPN"}, {0, nullptr},
};
}  // namespace sarvel

namespace {

constexpr char kCaption[] = "Sarvel";
// Counts the terminating null, so a longer text is cut to 127 characters.
constexpr int kTextBufferSize = 128;

using PFN_GetLngId = WORD (*)();

}  // namespace

// A nonzero id is taken as given and the file is not opened, so error flag 0 does not show that
// the module can be loaded; SetLanguage finds that out later. On the other path the flag keeps its
// initial 1 until GetLngId has answered.
CLanguageDll::CLanguageDll(const std::string& folder, const std::string& fileName, WORD languageId)
    : m_FileName(fileName), m_wLanguageId(languageId) {
    if (languageId != 0) {
        m_nError = 0;
        return;
    }
    // Always by the path in the channel's own folder: a bare name would be
    // looked for along a search path someone else may control.
    HMODULE module = LoadLibraryA((folder + fileName).c_str());
    if (!module) {
        m_ErrorText = "Can't load Language-DLL" + fileName;
        return;
    }
    auto getLngId = reinterpret_cast<PFN_GetLngId>(GetProcAddress(module, "GetLngId"));
    if (getLngId) {
        m_wLanguageId = getLngId();
        m_nError = 0;
    } else {
        m_ErrorText = winapi::FormatA("DLL %s is not a language-DLL of Sarvel", fileName.c_str());
    }
    // The module was needed only to answer for its id; texts are read later through a fresh load.
    FreeLibrary(module);
}

CLanguageDll::~CLanguageDll() = default;

LanguageLibrary::LanguageLibrary()
    : g_pLanguageMap(new (std::nothrow) CMapWordToOb(10)), m_CommandTextIds{{8050, 40024}, {8051, 40025}, {8052, 40026},
                                                                            {8053, 40027}, {8054, 40025}, {8057, 40028},
                                                                            {8058, 40029}, {8059, 40030}} {
    if (!g_pLanguageMap)
        sarvel::DiagWrite(
            sarvel::kDiagFatal,
            "Process Attach: new CMapWordToOb() for g_pLanguageMap returned NULL. Unable to load channel.");
}

// Entries go first, since ReleaseAll needs the map to reach them; the map itself is deleted last.
LanguageLibrary::~LanguageLibrary() {
    ReleaseAll();
    if (m_hCurrentModule)
        FreeLibrary(m_hCurrentModule);
    delete g_pLanguageMap;
}

bool LanguageLibrary::LngInit(const std::string& folder) {
    if (!g_pLanguageMap)
        return false;
    // LoadModule builds its paths from this later, because the entries hold bare file names.
    m_Folder = folder;
    std::map<std::string, bool> known;
    auto outOfMemory = [] { MessageBoxA(nullptr, "Sorry! Out of memory", kCaption, MB_ICONWARNING); };

    WIN32_FIND_DATAA found{};
    for (const sarvel::LanguageTableEntry* row = sarvel::LanguageTable; row->id != 0; ++row) {
        // No wildcard here, so the search is an existence test for one file, such as SarvelDEU.LNG
        // for id 1031. It also yields the name as the disk spells it, which the second pass
        // compares against.
        const std::string pattern = folder + "Sarvel" + row->code + ".LNG";
        HANDLE find = FindFirstFileA(pattern.c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        FindClose(find);
        auto* entry = new (std::nothrow) CLanguageDll(folder, found.cFileName, row->id);
        if (!entry) {
            outOfMemory();
            break;
        }
        // A repeated LngInit meets the entry of the earlier run; SetAt would overwrite its pointer
        // and leak it.
        CObject* old = nullptr;
        if (g_pLanguageMap->Lookup(row->id, old))
            delete old;
        g_pLanguageMap->SetAt(row->id, entry);
        known[found.cFileName] = true;
    }

    // The second pass picks up modules whose codes are not in the table. The pattern also matches
    // the files of the first pass, so finding nothing means the folder has no module at all.
    HANDLE find = FindFirstFileA((folder + "Sarvel*.LNG").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        MessageBoxA(nullptr, "Can't find a Language-DLL", kCaption, MB_ICONERROR);
    } else {
        do {
            // In this loop, continue still evaluates the FindNextFileA condition, so the search
            // moves on.
            if (known.count(found.cFileName))
                continue;
            auto* entry = new (std::nothrow) CLanguageDll(folder, found.cFileName, 0);
            if (!entry) {
                outOfMemory();
                break;
            }
            if (!entry->GetErrorText().empty())
                MessageBoxA(nullptr, entry->GetErrorText().c_str(), kCaption, MB_ICONERROR);
            CObject* existing = nullptr;
            // The first entry for an id wins: if an unlisted module answers 1033 while
            // SarvelENU.LNG is present, the new entry is dropped.
            if (g_pLanguageMap->Lookup(entry->GetLanguageId(), existing)) {
                delete entry;
            } else {
                g_pLanguageMap->SetAt(entry->GetLanguageId(), entry);
            }
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    return !g_pLanguageMap->IsEmpty();
}

CLanguageDll* LanguageLibrary::Find(DWORD languageId) const {
    if (!g_pLanguageMap)
        return nullptr;
    CObject* object = nullptr;
    // The range test comes before the cast, which would otherwise turn 0x10409 into 0x0409 and
    // find the entry for 1033.
    if (languageId <= 0xFFFF && g_pLanguageMap->Lookup(static_cast<WORD>(languageId), object))
        return static_cast<CLanguageDll*>(object);
    POSITION pos = g_pLanguageMap->GetStartPosition();
    while (pos) {
        WORD key = 0;
        g_pLanguageMap->GetNextAssoc(pos, key, object);
        auto* entry = static_cast<CLanguageDll*>(object);
        if (entry && entry->GetLanguageId() == languageId)
            return entry;
    }
    return nullptr;
}

// Each successful call adds a reference to the module that the caller has to give back with
// FreeLibrary.
HMODULE LanguageLibrary::LoadModule(const CLanguageDll& entry) const {
    return LoadLibraryA((m_Folder + entry.GetFileName()).c_str());
}

bool LanguageLibrary::SetLanguage(DWORD languageId) {
    if (languageId == m_dwCurrentLanguage && m_hCurrentModule)
        return true;
    const CLanguageDll* entry = Find(languageId);
    if (!entry)
        return false;
    // The new module is loaded before the old one is freed, so a failure leaves the current
    // language and its texts in use.
    HMODULE module = LoadModule(*entry);
    if (!module)
        return false;
    if (m_hCurrentModule)
        FreeLibrary(m_hCurrentModule);
    m_hCurrentModule = module;
    m_dwCurrentLanguage = languageId;
    return true;
}

std::string LanguageLibrary::LoadResString(UINT id) const {
    if (!m_hCurrentModule)
        return {};
    char text[kTextBufferSize];
    return LoadStringA(m_hCurrentModule, id, text, sizeof text) > 0 ? std::string(text) : std::string();
}

// Leaves the current language alone. If the requested module is also the current one, the load and
// free only raise and lower its reference count.
std::string LanguageLibrary::LoadResStringForLanguage(UINT id, DWORD languageId) const {
    if (!g_pLanguageMap || languageId > 0xFFFF)
        return {};
    CObject* object = nullptr;
    if (!g_pLanguageMap->Lookup(static_cast<WORD>(languageId), object) || !object)
        return {};
    HMODULE module = LoadModule(*static_cast<CLanguageDll*>(object));
    if (!module)
        return {};
    char text[kTextBufferSize];
    // The text is copied into a string of its own before the module is released.
    const std::string result = LoadStringA(module, id, text, sizeof text) > 0 ? std::string(text) : std::string();
    FreeLibrary(module);
    return result;
}

// The name is a fixed literal, so it does not follow the current language.
BOOL LanguageLibrary::SetUnitNames() {
    sarvel::UnitEntry().name = L"OPC UA Connections";
    return TRUE;
}

// False means the command has no entry in the map. A known command returns true even when its text
// is empty, for instance with no current module. Command 8050 reads string 40024; 8051 and 8054
// share 40025.
bool LanguageLibrary::GetCommandText(UINT commandId, std::string& text) const {
    text.clear();
    const auto found = m_CommandTextIds.find(commandId);
    if (found == m_CommandTextIds.end())
        return false;
    text = LoadResString(found->second);
    return true;
}

// Leaves the map empty but usable, and does not touch the current module, so LoadResString keeps
// working afterwards.
void LanguageLibrary::ReleaseAll() {
    if (!g_pLanguageMap)
        return;
    POSITION pos = g_pLanguageMap->GetStartPosition();
    while (pos) {
        WORD key = 0;
        CObject* object = nullptr;
        // Moves pos on before the object is deleted.
        g_pLanguageMap->GetNextAssoc(pos, key, object);
        delete object;
    }
    g_pLanguageMap->RemoveAll();
}
