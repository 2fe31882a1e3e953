// The four browsers of the tag reader: folders below an instance folder
// and the elements of array tags (instance), every node class with a
// folder cache and refresh (extension), object types with their members
// (type), and event notifiers with the alarm filter fields (alarm).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "browser/NodeBrowser.h"

namespace QvUaBrowser {

// Base of COpcUaExtBrowser as well, so a change to GetOpcArrayElements, CreatePropertyValues,
// GetPropertyKind or IsTagCached here also reaches the extension browser, which overrides none of
// them.
class COpcUaInstanceBrowser : public COpcUaNodeBrowser {
public:
    ~COpcUaInstanceBrowser() override = default;
    HRESULT GetOpcFolderObjects(std::wstring nodeText, PropertyList* list) override;
    HRESULT GetOpcArrayElements(std::wstring displayPath, std::shared_ptr<CPropertyValues2> parent,
                                PropertyList* list) override;
    // GetObjectPropertyValue and GetVariablePropertyValue of the base fill whatever object this
    // returns, and hand on null when it returns null. Its class matters too: only a CTagValues
    // gets access levels, the sampling interval and array dimensions from ReadNodeDetails.
    std::shared_ptr<CPropertyValues2> CreatePropertyValues() override;
    // The number returned steers the base class later: ReadNodeDetails treats 1 and 3 as variables
    // and 2 and 4 as objects, and SetVariableProperties gives a structure member of kind 2 or 4
    // the current display path without its own name.
    int32_t GetPropertyKind(const Opc::Ua::CReferenceDescription& reference, int32_t flags) override;
    bool IsTagCached(const std::wstring& nodeText, PropertyList* list, CacheEntry& entry) override;

protected:
    // Protected rather than private, so that COpcUaExtBrowser can call it with a node class mask
    // of its own.
    HRESULT FolderObjects(const std::wstring& nodeText, uint32_t nodeClassMask, PropertyList* list);
};

class COpcUaExtBrowser : public COpcUaInstanceBrowser {
public:
    ~COpcUaExtBrowser() override = default;
    HRESULT GetOpcFolderObjects(std::wstring nodeText, PropertyList* list) override;
    void RemoveFromCache(std::wstring nodeText) override;
    void GetObjectValues(const Opc::Ua::CNodeId& parent, const Opc::Ua::CBrowseResult& result, uint32_t nodeClassMask,
                         PropertyList* list, PropertyList* secondList, int32_t flags) override;
    // The base version returns null for folders and for node classes other than Object and
    // Variable. readIndex is passed on from node to node: each Variable has to move it by three,
    // or the nodes after it take the attributes of another one.
    std::shared_ptr<CPropertyValues2> GetNodePropertyValue(const Opc::Ua::CReferenceDescription& reference,
                                                           const Opc::Ua::CReadResponse* readResponse,
                                                           int32_t& readIndex, int32_t flags) override;
    bool GetTagCache(const std::wstring& nodeText, PropertyList* list, CacheEntry& entry) override;
    std::shared_ptr<CPropertyValues2> GetNodeCache(const std::wstring& nodeText) override;
};

class COpcUaTypeBrowser : public COpcUaNodeBrowser {
public:
    ~COpcUaTypeBrowser() override = default;
    HRESULT GetOpcUaObjectTypes(std::wstring nodeText, PropertyList* list);
    HRESULT GetOpcTypeTags(std::wstring nodeText, std::wstring first, std::wstring second, PropertyList* list,
                           int32_t flags) override;
    std::shared_ptr<CPropertyValues2> CreatePropertyValues() override;
    int32_t GetPropertyKind(const Opc::Ua::CReferenceDescription& reference, int32_t flags) override;
    bool IsTagCached(const std::wstring& nodeText, PropertyList* list, CacheEntry& entry) override;
    bool IsPropertyMapped(const std::shared_ptr<CPropertyValues2>& object) override;

private:
    HRESULT GetOpcTypes(const Opc::Ua::CReferenceDescription& type, PropertyList* list);
    std::shared_ptr<CPropertyValues2> CreateOpcType(const Opc::Ua::CReferenceDescription& type);
    HRESULT BrowseAllObjectTypes(const Opc::Ua::CNodeId& nodeId, Opc::Ua::CBrowseResult& all);

    // Holds one object per key. The objects are shared, so a change made through this map also
    // shows in each list that holds the same pointer.
    std::map<std::wstring, std::shared_ptr<CPropertyValues2>> m_members;
    std::wstring m_firstText;
    std::wstring m_secondText;
};

class COpcUaAlarmNodeBrowser : public COpcUaNodeBrowser {
public:
    COpcUaAlarmNodeBrowser();
    ~COpcUaAlarmNodeBrowser() override = default;
    HRESULT GetOpcUaEventNotifiers(std::wstring nodeText, PropertyList* list) override;
    HRESULT GetOpcUaEventFilters(std::wstring nodeText, PropertyList* list) override;
    std::shared_ptr<CPropertyValues2> CreatePropertyValues() override;
    int32_t GetPropertyKind(const Opc::Ua::CReferenceDescription& reference, int32_t flags) override;
    bool IsTagCached(const std::wstring& nodeText, PropertyList* list, CacheEntry& entry) override;
    void GetObjectValues(const Opc::Ua::CNodeId& parent, const Opc::Ua::CBrowseResult& result, uint32_t nodeClassMask,
                         PropertyList* list, PropertyList* secondList, int32_t flags) override;
    // The base version builds a CFolderValues and ignores its flags argument; this override
    // receives the flags as well.
    std::shared_ptr<CPropertyValues2> GetFolderPropertyValue(const Opc::Ua::CReferenceDescription& reference,
                                                             int32_t flags) override;

private:
    bool IsSubscribeToEvents(const Opc::Ua::CNodeId& nodeId);

    std::map<std::wstring, CacheEntry> m_notifierCache;
    // Look names up with find where the map must stay as it is: operator[] adds a missing name
    // with the value 0.
    std::map<std::wstring, int32_t> m_filterFields;
    bool m_browsingObjects = false;
};

}  // namespace QvUaBrowser
