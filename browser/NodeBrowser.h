// The browse engine of the tag reader: Browse and BrowseNext with their
// continuation points, paging, cancellation and progress, duplicate
// detection, the attribute reads behind the property-value objects and the
// caches of one server's address space. Concrete browsers (the instance,
// extension, type and alarm browsers) say what is browsed and which object
// stands for a found node.
//
// A browser is used by one caller at a time and takes no lock.
//
// COpcUaNodeBrowser's code: NodeBrowser.cpp and NodeProperties.cpp (what it
// writes into a found node's property-value object).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "browser/PropertyValues.h"
#include "platform/com/ComTypes.h"
#include "service/texts/ConnectionMapper.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/NodeId.h"

namespace Opc::Ua {
class CBrowseResult;
class CReadResponse;
class CReferenceDescription;
class CVariant;
namespace Sdk::Client {
class ISession;
}
}  // namespace Opc::Ua

namespace QvUaBrowser {

class COpcUaSessionManager;

// Browse flags passed down every browse.
enum BrowseFlags : int32_t {
    kFlagStructureMember = 1,
    kFlagAllClasses = 2,
    kFlagPaging = 4,
};

// The argument record of a tag request.
struct TagRequest {
    int32_t ObjectKind = 0;
    std::wstring NodeText;
    std::wstring TypePath;
    std::wstring DisplayPath;
    std::wstring TypeNamespace;
    PropertyList* List = nullptr;
    int32_t Flags = 0;
};

// What a tag request for nodeText met with the status `code`, in the
// language module's words and with the code, as the progress object is
// told: a lost connection says so and how it went, a text that is no node
// id which part of it keeps it from being one.
std::wstring BrowseFailureText(uint32_t code, const std::wstring& nodeText);

class ICOpcUaNodeBrowser {
public:
    virtual HRESULT ConnectUaServer(BSTR connectionText, std::wstring& errorText);
    virtual HRESULT GetOpcFolderObjects(std::wstring nodeText, PropertyList* list);
    virtual HRESULT HasSubTags(std::wstring nodeText, bool& hasSubTags);
    virtual HRESULT GetOpcTags(TagRequest request);
    virtual HRESULT GetOpcTypeTags(std::wstring nodeText, std::wstring first, std::wstring second, PropertyList* list,
                                   int32_t flags);
    virtual HRESULT GetOpcUaEventNotifiers(std::wstring nodeText, PropertyList* list);
    virtual HRESULT GetOpcUaEventFilters(std::wstring nodeText, PropertyList* list);
    virtual HRESULT GetOpcArrayElements(std::wstring displayPath, std::shared_ptr<CPropertyValues2> parent,
                                        PropertyList* list);
    virtual HRESULT ReadNodeDetails(const void* unused, int32_t mode, std::shared_ptr<CPropertyValues2> object);
    virtual void RemoveFromCache(std::wstring nodeText);

protected:
    ~ICOpcUaNodeBrowser() = default;
};

class COpcUaNodeBrowser : public ICOpcUaNodeBrowser, public std::enable_shared_from_this<COpcUaNodeBrowser> {
public:
    // A list of found objects with its owner entry; complete once the browse
    // that filled it ended with 0.
    struct OpcUaPropertyValue {
        PropertyList Values;
        std::shared_ptr<CPropertyValues2> Owner;
        bool Complete = false;
        // What the browse left out of Values, said again when the list is
        // taken from the cache.
        std::vector<std::wstring> LeftOut;
    };
    using CacheEntry = std::shared_ptr<OpcUaPropertyValue>;

    COpcUaNodeBrowser();
    COpcUaNodeBrowser(const COpcUaNodeBrowser&) = delete;
    COpcUaNodeBrowser& operator=(const COpcUaNodeBrowser&) = delete;

    HRESULT ConnectUaServer(BSTR connectionText, std::wstring& errorText) override;
    HRESULT GetOpcFolderObjects(std::wstring nodeText, PropertyList* list) override;
    HRESULT HasSubTags(std::wstring nodeText, bool& hasSubTags) override;
    HRESULT GetOpcTags(TagRequest request) override;
    HRESULT GetOpcTypeTags(std::wstring nodeText, std::wstring first, std::wstring second, PropertyList* list,
                           int32_t flags) override;
    HRESULT GetOpcArrayElements(std::wstring displayPath, std::shared_ptr<CPropertyValues2> parent,
                                PropertyList* list) override;
    HRESULT ReadNodeDetails(const void* unused, int32_t mode, std::shared_ptr<CPropertyValues2> object) override;
    void RemoveFromCache(std::wstring nodeText) override;

    virtual ~COpcUaNodeBrowser();
    virtual std::shared_ptr<CPropertyValues2> CreatePropertyValues() = 0;
    virtual int32_t GetPropertyKind(const Opc::Ua::CReferenceDescription& reference, int32_t flags) = 0;
    virtual bool IsTagCached(const std::wstring& nodeText, PropertyList* list, CacheEntry& entry) = 0;
    virtual void GetObjectValues(const Opc::Ua::CNodeId& parent, const Opc::Ua::CBrowseResult& result,
                                 uint32_t nodeClassMask, PropertyList* list, PropertyList* secondList, int32_t flags);
    virtual std::shared_ptr<CPropertyValues2> GetNodePropertyValue(const Opc::Ua::CReferenceDescription& reference,
                                                                   const Opc::Ua::CReadResponse* readResponse,
                                                                   int32_t& readIndex, int32_t flags);
    virtual std::shared_ptr<CPropertyValues2> GetFolderPropertyValue(const Opc::Ua::CReferenceDescription& reference,
                                                                     int32_t flags);
    virtual bool GetTagCache(const std::wstring& nodeText, PropertyList* list, CacheEntry& entry);
    virtual std::shared_ptr<CPropertyValues2> GetNodeCache(const std::wstring& nodeText);
    virtual bool IsPropertyMapped(const std::shared_ptr<CPropertyValues2>& object);

    void SetContext(std::shared_ptr<Nimbra::IProgress> progress, std::shared_ptr<COpcUaSessionManager> manager);
    void SetRootNode(const std::wstring& nodeText);
    HRESULT GetOpcSubTags(const Opc::Ua::CNodeId& nodeId, PropertyList* list, int32_t flags);
    HRESULT BrowseOpcUaObjects(const Opc::Ua::CNodeId& nodeId, const Opc::Ua::CNodeId& referenceType,
                               uint32_t nodeClassMask, uint32_t maxReferences, int32_t flags, PropertyList* list);
    HRESULT BrowseOpcUaObject(const Opc::Ua::CNodeId& nodeId, const Opc::Ua::CNodeId& referenceType,
                              uint32_t nodeClassMask, uint32_t maxReferences, bool keepContinuationPoint,
                              Opc::Ua::CByteString& continuationPoint, Opc::Ua::CBrowseResult& result,
                              int32_t direction);
    void ReleaseContinuationPoint(Opc::Ua::CByteString& continuationPoint);
    bool IsNodeIdMapped(const Opc::Ua::CReferenceDescription& reference);
    bool IsConnected();
    bool IsCancelled();
    void ReportProgress();
    void ReportError(std::wstring message, const std::wstring& nodeText);
    // Tells the progress object each tag a tag request left out.
    void ReportLeftOut(const std::vector<std::wstring>& leftOut);

    // Attribute values taken out of read results; a wrong type, a bad or
    // uncertain status or an empty value gives false.
    bool GetAttributeValue(Opc::Ua::CDataValue value, uint8_t& out);
    bool GetAttributeValue(Opc::Ua::CDataValue value, int32_t& out);
    bool GetAttributeValue(Opc::Ua::CDataValue value, double& out);
    bool GetAttributeValue(Opc::Ua::CDataValue value, Opc::Ua::CLocalizedText& out);
    bool GetAttributeValue(Opc::Ua::CDataValue value, Opc::Ua::CNodeId& out);
    // The element count of an array (kind 1) or matrix (kind 2); appends its
    // dimensions.
    template <class T>
    uint32_t GetAttributeValue(const Opc::Ua::BuiltInArray<T>& container, int32_t arrayKind,
                               std::vector<uint32_t>& dimensions);

    // Property filling and the reads behind it.
    std::shared_ptr<CPropertyValues2> GetObjectPropertyValue(const Opc::Ua::CReferenceDescription& reference,
                                                             int32_t flags);
    std::shared_ptr<CPropertyValues2> GetVariablePropertyValue(const Opc::Ua::CReferenceDescription& reference,
                                                               const Opc::Ua::CReadResponse* readResponse,
                                                               int32_t& readIndex, int32_t flags);
    void SetCommonProperties(const Opc::Ua::CReferenceDescription& reference,
                             const std::shared_ptr<CPropertyValues2>& object);
    void ReadMultipleNodeAttributes(const Opc::Ua::CBrowseResult& result,
                                    std::shared_ptr<Opc::Ua::CReadResponse>& response);
    bool ReadSingleNodeAttributes(const Opc::Ua::CNodeId& nodeId, const std::vector<uint32_t>& attributes,
                                  std::shared_ptr<Opc::Ua::CReadResponse>& response);
    void GetObjectTypeName(const Opc::Ua::CNodeId& nodeId, std::wstring& typeName, uint16_t& namespaceIndex);
    bool IsFolderType(const Opc::Ua::CNodeId& nodeId);
    // The node's display name; empty when it cannot be read.
    std::wstring ReadDisplayName(const Opc::Ua::CNodeId& nodeId);
    bool IsModellingRuleExists(const Opc::Ua::CNodeId& nodeId);
    std::wstring ConvertNodeIdToString(const Opc::Ua::CNodeId& nodeId);
    Opc::Ua::CNodeId ConvertStringToNodeId(const std::wstring& text);
    std::wstring GetAddress(const Opc::Ua::CNodeId& nodeId, int32_t dataType, int32_t valueRank);
    std::wstring GetNamespaceText(uint16_t namespaceIndex);
    static std::wstring GetNodeClassText(int32_t nodeClass);
    static std::wstring GetAccessLevelText(uint8_t bits);
    static std::wstring GetEventNotifierText(uint8_t bits);
    std::wstring GetOpcUaDataType(const Opc::Ua::CNodeId& dataType, const std::wstring& suffix);
    // The name a data type that is not built in has on the server (a
    // standard one by the SDK's record of it); empty when unknown.
    std::wstring DeclaredDataTypeName(const Opc::Ua::CNodeId& dataType);
    int32_t GetPexolDataType(const Opc::Ua::CNodeId& dataType);
    uint32_t GetArraySize(const Opc::Ua::CVariant& value, std::vector<uint32_t>& dimensions);
    std::wstring GetArrayDimensionsText(const Opc::Ua::CVariant& value);
    static std::wstring GetArrayIndexText(const std::vector<uint32_t>& dimensions, uint32_t index,
                                          bool dimensionsWanted);
    std::wstring MakeTypePath(const std::wstring& name) const;
    std::wstring MakeDisplayPath(const std::wstring& name) const;

    // What the property-value objects and the reader read of the browser.
    const std::wstring& ServerUrl() const { return m_settings.Url; }
    bool RootIsFolder() const { return m_rootIsFolder; }
    const std::wstring& RootDisplayPath() const { return m_rootDisplayPath; }
    // The display name of a root that is not a folder (empty for a folder).
    const std::wstring& RootName() const { return m_rootName; }
    void SetProtectedNode(const std::wstring& nodeText) { m_protectedNode = nodeText; }
    const Opc::Ua::CByteString& SavedContinuationPoint() const { return m_savedContinuationPoint; }
    const std::shared_ptr<Opc::Ua::Sdk::Client::ISession>& Session() const { return m_session; }

protected:
    void FindNodeInfo(const Opc::Ua::CNodeId& nodeId, int32_t& flags);
    void SetObjectProperties(const Opc::Ua::CReferenceDescription& reference,
                             const std::shared_ptr<CPropertyValues2>& object, int32_t flags);
    void SetVariableProperties(int32_t& readIndex, const Opc::Ua::CReferenceDescription& reference,
                               const Opc::Ua::CReadResponse* readResponse,
                               const std::shared_ptr<CPropertyValues2>& object, int32_t flags);
    void CacheNodeValues(const Opc::Ua::CReferenceDescription& reference,
                         const std::shared_ptr<CPropertyValues2>& object);
    // Whether a tag of the node can be imported: a variable whose node id
    // no tag address holds cannot, and is noted as left out.
    bool CanImportTag(const Opc::Ua::CReferenceDescription& reference);
    void UpdateSubNodeCache(const std::wstring& nodeText, const PropertyList* list, const PropertyList& secondList,
                            HRESULT result);
    // A cache entry of the node text (a new incomplete one is entered when
    // missing); true, with its objects appended to the list, once complete.
    static bool LookUpCache(std::map<std::wstring, CacheEntry>& cache, const std::wstring& nodeText, PropertyList* list,
                            CacheEntry& entry);
    // The base's own node-cache lookup, whatever a subclass makes of slot 18.
    std::shared_ptr<CPropertyValues2> BaseNodeCache(const std::wstring& nodeText);

    std::shared_ptr<COpcUaSessionManager> m_sessionManager;
    std::shared_ptr<Opc::Ua::Sdk::Client::ISession> m_session;
    QvConnectionMapper m_settings;
    uint32_t m_browseTimeout = 30000;
    uint32_t m_callTimeout = 5000;
    std::vector<Opc::Ua::CNodeId> m_deliveredNodes;
    std::shared_ptr<Nimbra::IProgress> m_progress;
    // Whether the running tag request told the progress object a failure.
    bool m_errorReported = false;
    // The tags the running browse left out, each said as the progress
    // object is told once the tag request gave its list.
    std::vector<std::wstring> m_leftOut;
    int32_t m_deliveredCount = 0;
    std::wstring m_lastBrowsedNode;
    std::wstring m_typePath;
    std::wstring m_displayPath;
    std::wstring m_rootDisplayPath;
    std::wstring m_rootName;
    std::wstring m_typeNamespace;
    Opc::Ua::CByteString m_savedContinuationPoint;
    // No tag request yet: objects are filled as for a plain folder browse.
    int32_t m_objectKind = 0;
    bool m_useNodeCacheDirectly = false;
    std::map<std::wstring, CacheEntry> m_tagCache;
    std::map<std::wstring, std::shared_ptr<CPropertyValues2>> m_nodeCache;
    bool m_rootIsFolder = false;
    std::map<std::wstring, std::pair<CacheEntry, CacheEntry>> m_subNodeCache;
    std::wstring m_protectedNode;
};

// Standard node ids of namespace 0 that the browsers use.
namespace NodeIds {
inline constexpr uint32_t Organizes = 35;
inline constexpr uint32_t HierarchicalReferences = 33;
inline constexpr uint32_t HasEventSource = 36;
inline constexpr uint32_t HasModellingRule = 37;
inline constexpr uint32_t HasTypeDefinition = 40;
inline constexpr uint32_t HasSubtype = 45;
inline constexpr uint32_t HasNotifier = 48;
inline constexpr uint32_t FolderType = 61;
inline constexpr uint32_t ExposesItsArray = 83;
inline constexpr uint32_t ObjectsFolder = 85;
inline constexpr uint32_t ObjectTypesFolder = 88;
}  // namespace NodeIds

}  // namespace QvUaBrowser
