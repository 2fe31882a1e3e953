// What the tag reader hands the engineering system: property types (one
// description of a property each) and property-value objects that answer
// values by property number. The node browsers make and fill the objects;
// a value not filled yet is loaded through the browser that made the
// object, on first read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/Nimbra.h"
#include "uasdk/base/NodeId.h"

namespace QvUaBrowser {

// Only declared here, since this header keeps the browser behind a weak_ptr; code that calls into
// it needs the full definition.
class COpcUaNodeBrowser;
class CPropertyValues2;
using PropertyList = std::vector<std::shared_ptr<CPropertyValues2>>;

// Property numbers through which the engineering system reads values.
enum PropertyNumber : int32_t {
    // The values are written out, gaps included, because callers pass them to GetValue as a plain
    // int32_t. Renumbering an entry would make a caller read a different property, so a new one
    // takes a number not yet used.
    kPropId = 10,
    kPropName = 11,
    kPropType = 12,
    kPropDescription = 13,
    kPropMemberName = 20,
    kPropDataType = 21,
    kPropStructureTypeId = 23,
    kPropStructureTypeNamespace = 24,
    kPropAddress = 25,
    kPropNamespace = 28,
    kPropOpcUaDataType = 1000,
    kPropNodeClass = 1001,
    kPropBrowseName = 1002,
    kPropValueRank = 1003,
    kPropArrayDimension = 1004,
    kPropAccessLevel = 1005,
    kPropUserAccessLevel = 1006,
    kPropMinimumSamplingInterval = 1007,
    kPropEventNotifier = 1008,
};

// Results of the browser and reader classes.
inline constexpr HRESULT kBrowseOk = 0;
// A success code, unlike the ones below: its top bit is clear, so FAILED() is false for it just as
// for kBrowseOk. Code that must tell the two apart has to compare the value itself.
inline constexpr HRESULT kMoreResults = 1;
// The literal lies above the largest signed 32-bit value, hence the unsigned suffix and the cast:
// 0x80000002 becomes -2147483646, and the negative sign is what makes FAILED() true.
inline constexpr HRESULT kBrowseFailed = static_cast<HRESULT>(0x80000002u);
inline constexpr HRESULT kNothingAvailable = static_cast<HRESULT>(0x80000005u);
inline constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x80000009u);

// Describes one property and has no setters, so a description stays as it was built. The key is
// held as text, while the display text and the group texts are held as numbers although their
// getters hand out strings.
class CPropertyType : public virtual Nimbra::IPropertyType {
public:
    CPropertyType(int32_t number, std::wstring key, int32_t valueKind, uint32_t displayText);
    virtual ~CPropertyType() = default;

    HRESULT GetNumber(int32_t& number) override;
    HRESULT GetKey(std::wstring& key) override;
    HRESULT GetDisplayText(std::wstring& text) override;
    HRESULT GetGroup(int32_t& value, std::wstring& text, std::wstring& description) override;
    HRESULT GetSecond(int32_t& number, std::wstring& text, std::wstring& description) override;
    HRESULT GetFlag(bool& flag) override;
    HRESULT GetValueKind(int32_t& kind) override;
    HRESULT GetLimit(int32_t& value) override;

private:
    int32_t m_number;
    int32_t m_valueA = 1;
    int32_t m_valueB = 100;
    uint32_t m_displayText;
    uint32_t m_groupText = 0;
    uint32_t m_groupDescriptionText = 34021;
    uint32_t m_secondText = 0;
    // Has no initialiser, unlike its neighbours, so the constructor must give it a value before
    // anything reads it.
    uint32_t m_secondDescriptionText;
    std::wstring m_key;
    bool m_flag = true;
    int32_t m_valueKind;
};

// Holds the fields common to folders, tags, tag types and filters, and leaves GetValue and
// SetTypeText pure, so each kind decides how a property number maps to a text. Because it derives
// from enable_shared_from_this, an object must already be owned by a shared_ptr when
// shared_from_this is called on it.
class CPropertyValues2 : public std::enable_shared_from_this<CPropertyValues2>,
                         public virtual Nimbra::IPropertyValues2 {
public:
    CPropertyValues2() = default;
    // Copies member by member: the copy shares the child objects in m_children with its source
    // instead of duplicating them, refers to the same browser and takes over the loaded flags as
    // they stand. Ownership is not copied, so the copy needs a shared_ptr of its own.
    CPropertyValues2(const CPropertyValues2&) = default;
    CPropertyValues2& operator=(const CPropertyValues2&) = delete;
    virtual ~CPropertyValues2() = default;

    HRESULT GetValue(int32_t number, std::wstring& value) override = 0;
    HRESULT GetChildren(Nimbra::PropertyValuesList& children) override;
    HRESULT GetObjectName(std::wstring& name) override;
    HRESULT QueryState(int32_t what, void* state) override;
    HRESULT HasChildren(bool& hasChildren) override;

    virtual void SetTypeText(int32_t code) = 0;
    // Replaces the first list as a whole and leaves m_secondNodeIds as it was.
    virtual void SetNodeIds(const std::vector<Opc::Ua::CNodeId>& nodeIds) { m_nodeIds = nodeIds; }
    virtual std::vector<Opc::Ua::CNodeId> GetNodeIds() const { return m_nodeIds; }
    virtual std::wstring GetIdText() const { return m_id; }
    virtual std::wstring GetStructureTypeId() const { return m_structureTypeId; }
    virtual std::wstring GetDisplayPath() const { return m_displayPath; }
    virtual std::wstring GetStructureTypeNamespace() const { return m_structureTypeNamespace; }
    virtual std::wstring GetName() const { return m_name; }
    virtual std::wstring GetTypeText() const { return m_typeText; }
    virtual std::wstring GetDescription() const { return m_description; }
    virtual std::wstring GetNodeClass() const { return m_nodeClass; }
    virtual std::wstring GetBrowseNameText() const { return m_browseNameText; }
    virtual void SetIdText(const std::wstring& text) { m_id = text; }
    virtual void SetName(const std::wstring& text) { m_name = text; }
    virtual void SetDescription(const std::wstring& text) { m_description = text; }
    virtual void SetBrowser(const std::shared_ptr<COpcUaNodeBrowser>& browser) { m_browser = browser; }
    virtual void SetBrowseName(const std::wstring& text);
    virtual void SetNodeClass(const std::wstring& text) { m_nodeClass = text; }

    void SetKind(int32_t kind);
    int32_t GetKind() const { return m_kind; }
    // An empty text stands for the browse name without its prefix.
    void SetStructureTypeId(const std::wstring& text);
    // An empty text stands for the name.
    void SetDisplayPath(const std::wstring& text);
    void SetAddress(const std::wstring& text) { m_address = text; }
    std::wstring GetAddress() const { return m_address; }
    void SetNamespace(const std::wstring& text) { m_namespace = text; }
    std::wstring GetNamespace() const { return m_namespace; }
    void SetStructureTypeNamespace(const std::wstring& text) { m_structureTypeNamespace = text; }
    void SetOpcUaDataType(const std::wstring& text) { m_opcUaDataType = text; }
    std::wstring GetOpcUaDataType() const { return m_opcUaDataType; }
    void SetEventNotifier(const std::wstring& text) { m_eventNotifier = text; }
    void SetDataType(int32_t dataType) { m_dataType = dataType; }
    int32_t GetDataType() const { return m_dataType; }
    void SetValueRank(int32_t valueRank) { m_valueRank = valueRank; }
    int32_t GetValueRank() const { return m_valueRank; }
    void SetArraySize(uint32_t size) { m_arraySize = size; }
    uint32_t GetArraySize() const { return m_arraySize; }
    void SetValuesLoaded(bool loaded) { m_valuesLoaded = loaded; }
    bool GetValuesLoaded() const { return m_valuesLoaded; }
    void SetNameComposed(bool composed) { m_nameComposed = composed; }
    void SetDataTypeNodeId(const Opc::Ua::CNodeId& id) { m_dataTypeNodeId = id; }
    // Hands out a reference into the object, where the other getters return copies: it is valid
    // only while the object lives and shows later changes made by SetDataTypeNodeId.
    const Opc::Ua::CNodeId& GetDataTypeNodeId() const { return m_dataTypeNodeId; }
    // Null once the browser is gone or when none was set, so test the result. Keep the returned
    // pointer for as long as the browser is in use; it is what holds the browser alive meanwhile.
    std::shared_ptr<COpcUaNodeBrowser> GetBrowser() const { return m_browser.lock(); }

protected:
    // Asks the browser for the detail values once they are first needed.
    void LoadOnFirstRead(int32_t mode);
    // Writes a text out and answers 0.
    static HRESULT Answer(std::wstring& out, const std::wstring& text) {
        out = text;
        return kBrowseOk;
    }
    // The sub-tags of this object, asked of the browser with the flags.
    void FetchSubTags(COpcUaNodeBrowser& browser, int32_t flags);
    // The has-children question of tags and types: the browser's answer,
    // kept once known.
    void AskHasSubTags(bool& hasChildren, bool filledWithoutLoading);

    // Kept beside m_hasChildren because a false there cannot tell "no children" from "not asked
    // yet". Both start false, which stands for the second case.
    bool m_childrenKnown = false;
    bool m_valuesLoaded = false;
    bool m_nameComposed = false;
    int32_t m_dataType = 0;
    int32_t m_kind = 0;
    // In OPC UA a value rank of -1 means a scalar and 1 a one-dimensional array, so an object
    // whose rank was never set reads as a scalar.
    int32_t m_valueRank = -1;
    uint32_t m_arraySize = 0;
    bool m_hasChildren = false;
    std::wstring m_id;
    std::wstring m_name;
    std::wstring m_typeText;
    std::wstring m_description;
    std::wstring m_browseName;
    std::wstring m_browseNameText;
    std::wstring m_nodeClass;
    std::wstring m_address;
    std::wstring m_namespace;
    std::wstring m_structureTypeNamespace;
    std::wstring m_opcUaDataType;
    std::wstring m_structureTypeId;
    std::wstring m_displayPath;
    std::wstring m_eventNotifier;
    std::vector<Opc::Ua::CNodeId> m_nodeIds;
    std::vector<Opc::Ua::CNodeId> m_secondNodeIds;
    // Owning: a child lives at least as long as its parent's list. A child must therefore not hold
    // its parent by shared_ptr, or neither would be freed.
    PropertyList m_children;
    // Not owning: the reader holds the browser; an object read after the
    // reader is gone answers from its fields.
    std::weak_ptr<COpcUaNodeBrowser> m_browser;
    Opc::Ua::CNodeId m_dataTypeNodeId;
};

// Keeps the base's handling of children, where the other three kinds bring their own. The type
// text is assigned in the constructor body because the field belongs to the base class and cannot
// stand in this class's initialiser list; SetTypeText may replace it later.
class CFolderValues : public CPropertyValues2 {
public:
    CFolderValues() { m_typeText = L"FOLDER_OPCFOLDER"; }
    HRESULT GetValue(int32_t number, std::wstring& value) override;
    void SetTypeText(int32_t code) override;
};

class CTagValues : public CPropertyValues2 {
public:
    CTagValues() = default;
    // Chosen when the argument's static type is CTagValues, and it keeps the access levels and the
    // other tag fields. A tag passed as a CPropertyValues2 reference goes to the constructor below
    // instead, and those fields then start empty. Cast to the tag type first if they are to
    // survive the copy.
    CTagValues(const CTagValues&) = default;
    // A tag copy of another kind of object: its common fields.
    explicit CTagValues(const CPropertyValues2& other) : CPropertyValues2(other) {}
    HRESULT GetValue(int32_t number, std::wstring& value) override;
    HRESULT GetChildren(Nimbra::PropertyValuesList& children) override;
    HRESULT HasChildren(bool& hasChildren) override;
    void SetTypeText(int32_t code) override;

    bool IsArray() const;
    void SetAccessLevel(const std::wstring& text) { m_accessLevel = text; }
    std::wstring GetAccessLevel() const { return m_accessLevel; }
    void SetUserAccessLevel(const std::wstring& text) { m_userAccessLevel = text; }
    std::wstring GetUserAccessLevel() const { return m_userAccessLevel; }
    void SetMinimumSamplingInterval(const std::wstring& text) { m_minimumSamplingInterval = text; }
    std::wstring GetMinimumSamplingInterval() const { return m_minimumSamplingInterval; }
    void SetArrayDimension(const std::wstring& text) { m_arrayDimension = text; }
    // Independent of the base's m_valuesLoaded: setting one flag does not touch the other.
    void SetFilledWithoutLoading(bool filled) { m_filledWithoutLoading = filled; }

private:
    std::wstring ComposedName() const;

    bool m_filledWithoutLoading = false;
    // This and the next three fields are texts because GetValue answers in text; whoever fills the
    // tag does the conversion from the server's values.
    std::wstring m_accessLevel;
    std::wstring m_userAccessLevel;
    std::wstring m_minimumSamplingInterval;
    std::wstring m_arrayDimension;
    std::wstring m_copyText;
};

class CTagTypeValues : public CPropertyValues2 {
public:
    HRESULT GetValue(int32_t number, std::wstring& value) override;
    HRESULT GetChildren(Nimbra::PropertyValuesList& children) override;
    HRESULT HasChildren(bool& hasChildren) override;
    void SetTypeText(int32_t code) override;

    void SetMemberTexts(const std::wstring& first, const std::wstring& second) {
        m_firstText = first;
        m_secondText = second;
    }
    // A member found again under the same identifier in a super type.
    void AttachDuplicate(const std::shared_ptr<CTagTypeValues>& member) { m_duplicates.push_back(member); }

private:
    std::wstring m_firstText;
    std::wstring m_secondText;
    // Owning, and filled without checks: a null or repeated member is stored as given. Attaching a
    // member to itself, or two members to each other, would form a ring of shared_ptr that is
    // never freed.
    std::vector<std::shared_ptr<CTagTypeValues>> m_duplicates;
};

class CFilterValues : public CPropertyValues2 {
public:
    CFilterValues();
    HRESULT GetValue(int32_t number, std::wstring& value) override;
    HRESULT GetChildren(Nimbra::PropertyValuesList& children) override;
    HRESULT HasChildren(bool& hasChildren) override;
    // Does nothing, so the type text of a filter does not depend on the code passed in. The
    // override is still needed, since the function is pure in the base and the class could not be
    // instantiated without it.
    void SetTypeText(int32_t /*code*/) override {}

private:
    std::vector<std::wstring> m_eventTypes;
};

}  // namespace QvUaBrowser
