// The reader the engineering system imports tags with: it loads the host
// connection it is given, connects node browsers to that connection's
// server and hands folders, tags, structure types, event notifiers and
// filters back as property-value objects.
//
// The engineering system calls one reader from one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/host/Nimbra.h"
#include "browser/NodeBrowserVariants.h"

namespace QvUaBrowser {

class COpcUaSessionManager;

class COpcUaReader : public std::enable_shared_from_this<COpcUaReader>, public Nimbra::IPlcReader {
public:
    COpcUaReader();
    virtual ~COpcUaReader();
    COpcUaReader(const COpcUaReader&) = delete;
    COpcUaReader& operator=(const COpcUaReader&) = delete;

    HRESULT IsObjectTypeSupported(uint32_t objectType, bool* wholeFetch, bool* folderFetch, bool* answered,
                                  Nimbra::PropertyTypeList& propertyTypes) override;
    HRESULT LoaderProperties(void* first, void* second) override;
    HRESULT SetConnection(const std::shared_ptr<Nimbra::IPlcConnection>& connection) override;
    HRESULT QueryProperty(void* first, void* second, void* third, void* fourth) override;
    HRESULT SetProperty(const std::wstring& key, const std::wstring& value) override;
    HRESULT GetProperty(void* first, void* second) override;
    HRESULT Load(uint32_t objectType, std::shared_ptr<Nimbra::IProgress> progress, std::wstring& errorText) override;
    HRESULT GetObjects(uint32_t objectType, const std::wstring& folderId, Nimbra::PropertyValuesList* objects) override;
    HRESULT GetAllObjects(uint32_t objectType, Nimbra::PropertyValuesList* objects) override;

    // What a test looks at besides the interface.
    const std::shared_ptr<COpcUaExtBrowser>& ExtBrowser() const { return m_extBrowser; }
    const std::shared_ptr<COpcUaAlarmNodeBrowser>& AlarmBrowser() const { return m_alarmBrowser; }

private:
    HRESULT LoadConnection(std::wstring& errorText);
    HRESULT LoadAlarmConnection(std::wstring& errorText);
    void InitSessionManager();
    void UpdateConnection();
    HRESULT ConnectBrowser(const std::shared_ptr<COpcUaNodeBrowser>& browser, std::wstring& errorText);
    HRESULT GetFolders(std::wstring folderId, Nimbra::PropertyValuesList* objects);
    HRESULT GetTags(std::wstring folderId, Nimbra::PropertyValuesList* objects);
    HRESULT GetStructureTypes(std::wstring folderId, Nimbra::PropertyValuesList* objects);
    HRESULT GetEventNotifiers(std::wstring folderId, Nimbra::PropertyValuesList* objects);
    HRESULT GetFilters(std::wstring folderId, Nimbra::PropertyValuesList* objects);
    HRESULT GetConnections(std::wstring folderId, Nimbra::PropertyValuesList* objects);

    std::shared_ptr<COpcUaSessionManager> m_sessionManager;
    Nimbra::PropertyTypeList m_tagTypes;
    Nimbra::PropertyTypeList m_tagTypeTypes;
    Nimbra::PropertyTypeList m_folderTypes;
    Nimbra::PropertyTypeList m_filterTypes;
    Nimbra::PropertyTypeList m_notifierTypes;
    std::shared_ptr<Nimbra::IProgress> m_progress;
    std::shared_ptr<COpcUaTypeBrowser> m_typeBrowser;
    std::shared_ptr<COpcUaExtBrowser> m_extBrowser;
    std::shared_ptr<COpcUaAlarmNodeBrowser> m_alarmBrowser;
    std::shared_ptr<Nimbra::IPlcConnection> m_connection;
    std::wstring m_connectionId;
    std::wstring m_connectionName;
    std::wstring m_connectionParams;
    std::wstring m_connectionType;
    std::wstring m_prefix;
    std::wstring m_suffix;
    bool m_loaded = false;
};

// The factory the importer registers with the engineering system's wrapper.
int create_plc_reader(std::shared_ptr<Nimbra::IPlcReader>* reader);

}  // namespace QvUaBrowser
