/*
 * Answers browse requests for an OPC UA server. SetConnection takes over the connection's
 * properties, Load or the CONNECTION_NAME property connects the browser objects, and GetObjects
 * and GetAllObjects then pass each object type to its getter. Most getters run through Fetch,
 * which refuses while the browser they need has not been made, so loading has to come first.
 * Folders and tags use the ext browser, structure types the type browser, and filters and event
 * notifiers the alarm browser; all of them share the reader's one session manager.
 */
#include "browser/OpcUaReader.h"

#include <cwctype>

#include "browser/BrowserTrace.h"
#include "browser/OpcUaResLib.h"
#include "browser/OpcUaSessionManager.h"
#include "browser/QVOpcUaBrowser.h"
#include "framework/Trace.h"
#include "platform/com/Bstr.h"
#include "platform/winapi/Text.h"

namespace QvUaBrowser {

namespace {

// A number has its meaning only within its table: 11 is FOLDER_NAME for folders but TAG_NAME for
// tag types.
struct PropertyTypeRow {
    int32_t number;
    const wchar_t* key;
    int32_t valueKind;
    uint32_t displayText;
};

// Offered for object type 0.
const PropertyTypeRow kFolderRows[] = {{11, L"FOLDER_NAME", 1, 34022},        {10, L"FOLDER_ID", 1, 34061},
                                       {12, L"FOLDER_TYPE", 1, 34024},        {13, L"FOLDER_COMMENT", 1, 34029},
                                       {1002, L"TAG_BROWSENAME", 1, 34033},   {1001, L"TAG_NODECLASS", 1, 34034},
                                       {1008, L"TAG_EVENTNOTIFIER", 1, 34039}};

// Offered for object type 2. The rows need not be sorted by number; Fill keeps the order in which
// they stand here.
const PropertyTypeRow kTagRows[] = {{10, L"TAG_ID", 1, 34061},
                                    {1001, L"TAG_NODECLASS", 1, 34034},
                                    {1002, L"TAG_BROWSENAME", 1, 34033},
                                    {20, L"MEMBER_NAME", 8, 34022},
                                    {13, L"TAG_DESCIPTION", 1, 34029},
                                    {12, L"TAG_TYPE", 1, 34024},
                                    {1000, L"TAG_OPCUADATATYPE", 1, 34030},
                                    {25, L"TAG_ADDRESS", 1, 34026},
                                    {28, L"TAG_NAMESPACE", 1, 34028},
                                    {21, L"TAG_DATATYPE", 1, 34025},
                                    {23, L"STRUCTURE_TAG_TYPE_ID", 1, 34062},
                                    {24, L"STRUCTURE_TAG_TYPE_NAMESPACE", 1, 34063},
                                    {1003, L"TAG_VALUERANK", 1, 34032},
                                    {1004, L"TAG_ARRAYDIMENSION", 1, 34040},
                                    {1005, L"TAG_ACCESSLEVEL", 1, 34036},
                                    {1006, L"TAG_USERACCESSLEVEL", 1, 34037},
                                    {1007, L"TAG_MINIMUMSAMPLINGINTERVAL", 1, 34038}};

// Offered for object type 4, the one type that is fetched as a whole.
const PropertyTypeRow kTagTypeRows[] = {{10, L"TAG_ID", 1, 34023},
                                        {11, L"TAG_NAME", 8, 34022},
                                        {12, L"TAG_TYPE", 1, 34024},
                                        {25, L"TAG_ADDRESS", 1, 34026},
                                        {28, L"TAG_NAMESPACE", 1, 34028},
                                        {21, L"TAG_DATATYPE", 1, 34025},
                                        {1000, L"TAG_OPCUADATATYPE", 1, 34030}};

// Offered for object type 7. Both rows have value kind 11, which no other table uses.
const PropertyTypeRow kFilterRows[] = {{11, L"TAG_NAME", 11, 34022}, {21, L"TAG_DATATYPE", 11, 34025}};

// Offered for object type 8: the rows of the folder table and TAG_NAMESPACE in addition. A change
// to a shared row has to be made in both tables.
const PropertyTypeRow kNotifierRows[] = {{11, L"FOLDER_NAME", 1, 34022},     {10, L"FOLDER_ID", 1, 34061},
                                         {28, L"TAG_NAMESPACE", 1, 34028},   {12, L"FOLDER_TYPE", 1, 34024},
                                         {13, L"FOLDER_COMMENT", 1, 34029},  {1002, L"TAG_BROWSENAME", 1, 34033},
                                         {1001, L"TAG_NODECLASS", 1, 34034}, {1008, L"TAG_EVENTNOTIFIER", 1, 34039}};

// The row count is deduced from the array, so a row added to a table reaches its list without a
// number to maintain.
template <size_t N>
void Fill(Nimbra::PropertyTypeList& list, const PropertyTypeRow (&rows)[N]) {
    for (const PropertyTypeRow& row : rows)
        list.push_back(std::make_shared<CPropertyType>(row.number, row.key, row.valueKind, row.displayText));
}

// Adds behind what the list already holds and never clears it. A null list is allowed and drops
// the result.
void AppendOut(const PropertyList& found, Nimbra::PropertyValuesList* objects) {
    if (objects)
        objects->insert(objects->end(), found.begin(), found.end());
}

}  // namespace

// The factory that COpcUaImporter registers with the wrapper. The caller shares ownership of the
// new reader; a null pointer creates nothing and still returns 0.
int create_plc_reader(std::shared_ptr<Nimbra::IPlcReader>* reader) {
    utils::TraceScope scope(L"create_plc_reader", TraceTagBrowser);
    if (reader)
        *reader = std::make_shared<COpcUaReader>();
    return 0;
}

COpcUaReader::COpcUaReader() {
    utils::TraceConstruction(L"COpcUaReader::COpcUaReader");
    // The channel's language modules under the host installation's folder.
    TheResLib().SetBasePath(COpcUaResLib::InstallationBasePath());
    // The lists are built once per reader, and IsObjectTypeSupported copies them out for each
    // request.
    Fill(m_folderTypes, kFolderRows);
    Fill(m_tagTypes, kTagRows);
    Fill(m_tagTypeTypes, kTagTypeRows);
    Fill(m_filterTypes, kFilterRows);
    Fill(m_notifierTypes, kNotifierRows);
    // A reader counts by itself, apart from the importer that registered its factory, and the
    // destructor takes the count back.
    if (IInstanceCounter* counter = GetInstanceCounter())
        counter->IncrementInstanceCount();
}

COpcUaReader::~COpcUaReader() {
    TheResLib().FreeModules();
    utils::TraceDestruction(L"COpcUaReader::~COpcUaReader");
    if (IInstanceCounter* counter = GetInstanceCounter())
        counter->DecrementInstanceCount();
}

HRESULT COpcUaReader::IsObjectTypeSupported(uint32_t objectType, bool* wholeFetch, bool* folderFetch, bool* answered,
                                            Nimbra::PropertyTypeList& propertyTypes) {
    utils::TraceScope scope(L"COpcUaReader::IsObjectTypeSupported", TraceTagBrowser);
    if (answered)
        *answered = true;
    const Nimbra::PropertyTypeList* list = nullptr;
    bool whole = false;
    switch (objectType) {
        case 0:
            list = &m_folderTypes;
            break;
        case 2:
            list = &m_tagTypes;
            break;
        case 4:
            list = &m_tagTypeTypes;
            whole = true;
            break;
        case 7:
            list = &m_filterTypes;
            break;
        case 8:
            list = &m_notifierTypes;
            break;
        default:
            // Types 1, 3, 5 and 6 get kNotSupported, everything above 8 kBrowseFailed. In both
            // cases the list and the two fetch flags stay the caller's, while the answered flag
            // has already been set.
            return objectType > 8 ? kBrowseFailed : kNotSupported;
    }
    propertyTypes = *list;
    // The two flags are opposites: type 4 is fetched whole through GetAllObjects, the others
    // folder by folder through GetObjects.
    if (wholeFetch)
        *wholeFetch = whole;
    if (folderFetch)
        *folderFetch = !whole;
    return kBrowseOk;
}

HRESULT COpcUaReader::LoaderProperties(void*, void*) {
    utils::TraceScope scope(L"COpcUaReader::LoaderProperties", TraceTagBrowser);
    return kNotSupported;
}

HRESULT COpcUaReader::QueryProperty(void*, void*, void*, void*) {
    utils::TraceScope scope(L"COpcUaReader::QueryProperty", TraceTagBrowser);
    return kBrowseOk;
}

HRESULT COpcUaReader::GetProperty(void*, void*) {
    utils::TraceScope scope(L"COpcUaReader::GetProperty", TraceTagBrowser);
    return kNotSupported;
}

// Takes over the properties only; no browser is connected before Load or the CONNECTION_NAME
// property asks for it.
HRESULT COpcUaReader::SetConnection(const std::shared_ptr<Nimbra::IPlcConnection>& connection) {
    utils::TraceScope scope(L"COpcUaReader::SetConnection", TraceTagBrowser);
    m_connection = connection;
    UpdateConnection();
    return kBrowseOk;
}

void COpcUaReader::UpdateConnection() {
    utils::TraceScope scope(L"COpcUaReader::UpdateConnection", TraceTagBrowser);
    // Without a connection the values read earlier stay in place.
    if (!m_connection)
        return;
    m_connection->GetConnectionProperty(10, m_connectionId);
    m_connection->GetConnectionProperty(11, m_connectionName);
    // Property 33 is the text that ConnectBrowser passes to the server connect. While it is empty,
    // both load methods give up with kNothingAvailable.
    m_connection->GetConnectionProperty(33, m_connectionParams);
    m_connection->GetConnectionProperty(12, m_connectionType);
    utils::TraceInfo(L"COpcUaReader::UpdateConnection: Connection ID: %ls, Name: %ls, Type: %ls.",
                     m_connectionId.c_str(), m_connectionName.c_str(), m_connectionType.c_str());
    // The parameters may carry a plain password: only the part up to the
    // first field goes to the trace.
    const std::wstring server = m_connectionParams.substr(0, m_connectionParams.find(L','));
    utils::TraceInfo(L"COpcUaReader::UpdateConnection: Connection Params: %ls.", server.c_str());
}

// Keys are compared without regard to case. An unknown key is ignored and answered with kBrowseOk,
// like the known ones.
HRESULT COpcUaReader::SetProperty(const std::wstring& key, const std::wstring& value) {
    utils::TraceScope scope(L"COpcUaReader::SetProperty", TraceTagBrowser);
    if (winapi::EqualsNoCase(key, L"CONNECTION_NAME")) {
        utils::TraceInfo(L"COpcUaReader::SetProperty: CONNECTION_NAME: %ls.", value.c_str());
        m_connectionName = value;
        // Setting the name connects at once. The result and the error text are dropped here, so a
        // caller who needs them has to use Load.
        std::wstring scratch;
        LoadConnection(scratch);
    } else if (winapi::EqualsNoCase(key, L"EDITLANGUAGE")) {
        utils::TraceInfo(L"COpcUaReader::SetProperty: EDITLANGUAGE: %ls.", value.c_str());
        // Reads the leading digits only: "1033" grows through 1, 10 and 103 to 1033, "1033x" gives
        // the same, and a text that does not start with a digit gives 0.
        LCID language = 0;
        for (wchar_t c : value) {
            if (c < L'0' || c > L'9')
                break;
            language = language * 10 + static_cast<LCID>(c - L'0');
        }
        TheResLib().SetLanguage(language);
    } else if (winapi::EqualsNoCase(key, L"PREFIX")) {
        utils::TraceInfo(L"COpcUaReader::SetProperty: PREFIX: %ls.", value.c_str());
        m_prefix = value;
    } else if (winapi::EqualsNoCase(key, L"SUFFIX")) {
        utils::TraceInfo(L"COpcUaReader::SetProperty: SUFFIX: %ls.", value.c_str());
        m_suffix = value;
    } else if (winapi::EqualsNoCase(key, L"REFRESHFOLDER")) {
        utils::TraceInfo(L"COpcUaReader::SetProperty: REFRESHFOLDER: %ls.", value.c_str());
        // Without the ext browser there is no cache to clear, and the request still succeeds.
        if (m_extBrowser) {
            m_extBrowser->SetProtectedNode(value);
            m_extBrowser->RemoveFromCache(value);
        }
    }
    return kBrowseOk;
}

HRESULT COpcUaReader::Load(uint32_t objectType, std::shared_ptr<Nimbra::IProgress> progress, std::wstring& errorText) {
    utils::TraceScope scope(L"COpcUaReader::Load", TraceTagBrowser);
    // Stored before the switch because ConnectBrowser hands it to the browser it connects.
    m_progress = std::move(progress);
    // Types 0 and 4 have no load of their own: GetFolders and GetStructureTypes use the browsers
    // that a load of type 2 or 3 makes.
    switch (objectType) {
        case 2:
        case 3:
            return LoadConnection(errorText);
        case 7:
        case 8:
            return LoadAlarmConnection(errorText);
        case 0:
        case 4:
        case 5:
        case 6:
            return kNotSupported;
        default:
            return kNothingAvailable;
    }
}

// The manager is made by the first load and then kept, so the tag side and the alarm side work
// with the same one.
void COpcUaReader::InitSessionManager() {
    utils::TraceScope scope(L"COpcUaReader::InitSessionManager", TraceTagBrowser);
    if (!m_sessionManager)
        m_sessionManager = std::make_shared<COpcUaSessionManager>();
}

HRESULT COpcUaReader::ConnectBrowser(const std::shared_ptr<COpcUaNodeBrowser>& browser, std::wstring& errorText) {
    // The context has to be set before the connect, which needs the session manager. The BSTR
    // belongs to this method and is freed whether or not the connect succeeds.
    browser->SetContext(m_progress, m_sessionManager);
    BSTR text = SysAllocStringLen(m_connectionParams.data(), static_cast<UINT>(m_connectionParams.size()));
    const HRESULT hr = browser->ConnectUaServer(text, errorText);
    SysFreeString(text);
    // Without its language modules the text holds only text numbers: say
    // where the modules were looked for.
    if (hr != kBrowseOk)
        errorText += TheResLib().MissingModulesText();
    return hr;
}

HRESULT COpcUaReader::LoadConnection(std::wstring& errorText) {
    utils::TraceScope scope(L"COpcUaReader::LoadConnection", TraceTagBrowser);
    // The flag alone is not enough: LoadAlarmConnection sets it too, without making either of
    // these browsers.
    if (m_loaded && m_typeBrowser && m_extBrowser)
        return kBrowseOk;
    if (m_connectionParams.empty()) {
        errorText = TheResLib().TextOrId(50000) + TheResLib().TextOrId(50002) + TheResLib().MissingModulesText();
        utils::TraceError(L"COpcUaReader::LoadConnection: Connection Params is empty.");
        return kNothingAvailable;
    }
    InitSessionManager();
    HRESULT hr = kBrowseOk;
    // A browser that exists is neither made nor connected again; hr then keeps its kBrowseOk and
    // the ext browser gets its turn.
    if (!m_typeBrowser) {
        m_typeBrowser = std::make_shared<COpcUaTypeBrowser>();
        hr = ConnectBrowser(m_typeBrowser, errorText);
    }
    // Both browsers connect through the one session manager: once the
    // first has failed, the second would wait for the same server as long
    // again and tell the same. It is made by the next load, whose connect
    // then counts.
    if (!m_extBrowser && hr == kBrowseOk) {
        m_extBrowser = std::make_shared<COpcUaExtBrowser>();
        hr = ConnectBrowser(m_extBrowser, errorText);
    }
    if (hr == kBrowseOk) {
        m_loaded = true;
        utils::TraceInfo(L"COpcUaReader::LoadConnection(%ls): Connection loaded successfully.",
                         m_connectionParams.substr(0, m_connectionParams.find(L',')).c_str());
    }
    return hr;
}

HRESULT COpcUaReader::LoadAlarmConnection(std::wstring& errorText) {
    utils::TraceScope scope(L"COpcUaReader::LoadAlarmConnection", TraceTagBrowser);
    // The same test as in LoadConnection, seen from the other side: after a tag load the flag is
    // set while the alarm browser is still missing.
    if (m_loaded && m_alarmBrowser)
        return kBrowseOk;
    if (m_connectionParams.empty()) {
        errorText = TheResLib().TextOrId(50000) + TheResLib().TextOrId(50002) + TheResLib().MissingModulesText();
        utils::TraceError(L"COpcUaReader::LoadConnection: Connection Params is empty.");
        return kNothingAvailable;
    }
    InitSessionManager();
    HRESULT hr = kBrowseOk;
    if (!m_alarmBrowser) {
        m_alarmBrowser = std::make_shared<COpcUaAlarmNodeBrowser>();
        // Has to come before the connect, which goes through this manager. Only the alarm side
        // asks for it, yet the manager is shared, so the setting is made for the tag browsers'
        // manager as well.
        m_sessionManager->EnableLocalServerBlocking();
        hr = ConnectBrowser(m_alarmBrowser, errorText);
    }
    if (hr == kBrowseOk) {
        m_loaded = true;
        utils::TraceInfo(L"COpcUaReader::LoadAlarmConnection(%ls): Connection loaded successfully.",
                         m_connectionParams.substr(0, m_connectionParams.find(L',')).c_str());
    }
    return hr;
}

HRESULT COpcUaReader::GetObjects(uint32_t objectType, const std::wstring& folderId,
                                 Nimbra::PropertyValuesList* objects) {
    utils::TraceScope scope(L"COpcUaReader::GetObjects", TraceTagBrowser);
    // Type 4 is missing here on purpose of its fetch flags: it is announced as a whole fetch and
    // is served by GetAllObjects.
    switch (objectType) {
        case 0:
            return GetFolders(folderId, objects);
        case 2:
            return GetTags(folderId, objects);
        case 3:
            return GetConnections(folderId, objects);
        case 7:
            return GetFilters(folderId, objects);
        case 8:
            return GetEventNotifiers(folderId, objects);
        default:
            return kNothingAvailable;
    }
}

HRESULT COpcUaReader::GetAllObjects(uint32_t objectType, Nimbra::PropertyValuesList* objects) {
    utils::TraceScope scope(L"COpcUaTagReader::GetAllObjects", TraceTagBrowser);
    return objectType == 4 ? GetStructureTypes(L"", objects) : kNothingAvailable;
}

// One getter: its browser, the default folder for an empty identifier,
// its log line, and the browse into the engineering system's list.
template <class Browser, class Browse>
HRESULT Fetch(const std::wstring& name, const std::shared_ptr<Browser>& browser, HRESULT withoutBrowser,
              std::wstring folderId, const wchar_t* defaultFolder, Nimbra::PropertyValuesList* objects, Browse browse) {
    utils::TraceScope scope(L"COpcUaReader::" + name, TraceTagBrowser);
    // The caller chooses the answer for a missing browser: GetStructureTypes gives kNotSupported,
    // the other getters kNothingAvailable.
    if (!browser)
        return withoutBrowser;
    if (folderId.empty())
        folderId = defaultFolder;
    // The name becomes part of the format string, so it must not contain a percent sign. The two
    // %ls take the server URL and the folder identifier.
    const std::wstring line = L"COpcUaReader::" + name + L"(%ls): Folder Id: %ls.";
    utils::TraceInfo(line.c_str(), browser->ServerUrl().c_str(), folderId.c_str());
    // The browse fills a local list, and what it found is appended even when it fails. The caller
    // can thus get some entries together with an error, behind those already in its list.
    PropertyList found;
    const HRESULT hr = browse(folderId, &found);
    AppendOut(found, objects);
    return hr;
}

HRESULT COpcUaReader::GetFolders(std::wstring folderId, Nimbra::PropertyValuesList* objects) {
    // "i=85" is the standard Objects folder, the starting point when no folder is given. The
    // function passed in runs inside Fetch, after the check for the browser, so it may use the
    // member without testing it.
    return Fetch(L"GetFolders", m_extBrowser, kNothingAvailable, folderId, L"i=85", objects,
                 [this](const std::wstring& folder, PropertyList* found) {
                     return m_extBrowser->GetOpcFolderObjects(folder, found);
                 });
}

HRESULT COpcUaReader::GetTags(std::wstring folderId, Nimbra::PropertyValuesList* objects) {
    return Fetch(L"GetTags", m_extBrowser, kNothingAvailable, folderId, L"i=85", objects,
                 [this](const std::wstring& folder, PropertyList* found) {
                     const HRESULT hr = m_extBrowser->GetOpcTags({0, folder, L"", L"", L"", found, kFlagAllClasses});
                     // The root node is set after the browse and whatever its result; hr is kept
                     // aside so that the caller still gets the outcome of the browse.
                     m_extBrowser->SetRootNode(folder);
                     return hr;
                 });
}

HRESULT COpcUaReader::GetStructureTypes(std::wstring, Nimbra::PropertyValuesList* objects) {
    // Always the whole ObjectTypes folder.
    return Fetch(L"GetStructureTypes", m_typeBrowser, kNotSupported, L"i=88", L"i=88", objects,
                 [this](const std::wstring& folder, PropertyList* found) {
                     return m_typeBrowser->GetOpcUaObjectTypes(folder, found);
                 });
}

// Needs an alarm load (type 7 or 8). After a tag load alone there is no alarm browser, and the
// answer is kNothingAvailable although the reader counts as loaded.
HRESULT COpcUaReader::GetEventNotifiers(std::wstring folderId, Nimbra::PropertyValuesList* objects) {
    return Fetch(L"GetEventNotifiers", m_alarmBrowser, kNothingAvailable, folderId, L"i=85", objects,
                 [this](const std::wstring& folder, PropertyList* found) {
                     return m_alarmBrowser->GetOpcUaEventNotifiers(folder, found);
                 });
}

// Depends on the same alarm browser as GetEventNotifiers, so one load of type 7 or 8 serves both.
HRESULT COpcUaReader::GetFilters(std::wstring folderId, Nimbra::PropertyValuesList* objects) {
    return Fetch(L"GetFilters", m_alarmBrowser, kNothingAvailable, folderId, L"i=85", objects,
                 [this](const std::wstring& folder, PropertyList* found) {
                     return m_alarmBrowser->GetOpcUaEventFilters(folder, found);
                 });
}

// Load accepts type 3 and GetObjects leads here, but connections are not listed: the answer is
// kNotSupported and the caller's list is left alone.
HRESULT COpcUaReader::GetConnections(std::wstring, Nimbra::PropertyValuesList*) {
    utils::TraceScope scope(L"COpcUaReader::GetConnections", TraceTagBrowser);
    return kNotSupported;
}

}  // namespace QvUaBrowser
