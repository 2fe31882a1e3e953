/*
 * Builds the records that ask for a new object, variable or method node. The base constructor
 * fills in parent, reference type, requested id, browse name and node class; the derived
 * constructor then attaches the attribute record of its kind and marks which attributes it
 * specifies. A record can also carry child records, kept in a map by browse name text, which the
 * typed finders search by name and kind. ReparentChildRecords points those children at another
 * parent NodeId.
 */
#include "uasdk/nodes/AddNode.h"

#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/MethodAttributes.h"
#include "uasdk/encoding/generated/ObjectAttributes.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/nodes/Node.h"

namespace Opc::Ua {

namespace {

// A new attribute record of the kind with the common attributes set, owned
// by the NodeAttributes extension object alone; the builder keeps only its
// address.
template <class Attributes>
Attributes* AttachAttributes(CAddNode& builder, const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                             const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask) {
    // Runs from the initializer list of the derived classes, which works because the CAddNode
    // part, with its NodeAttributes, is already constructed. The address returned is good only
    // while NodeAttributes holds this record, so giving it another encodeable would leave the
    // builder's pointer stale.
    auto record = std::make_shared<Attributes>();
    builder.NodeAttributes.SetEncodeable(record);
    CAddNode::SetCommonAttributes(*record, displayNameLocale, displayNameText, descriptionLocale, descriptionText,
                                  writeMask);
    return record.get();
}

// An empty text leaves the attribute unspecified, whatever the locale.
void SetTextAttribute(CLocalizedText& attribute, uint32_t& specified, uint32_t bit, const wchar_t* locale,
                      const wchar_t* text) {
    const std::wstring value = NodeCore::TextOf(text);
    if (value.empty())
        return;
    const std::wstring localeValue = NodeCore::TextOf(locale);
    if (!localeValue.empty())
        attribute.SetLocale(localeValue);
    attribute.SetText(value);
    specified |= bit;
}

// Neither cast throws. The first yields null for a null record or one that is no CAddNode and so
// has no child map; the second yields null for a child of another kind. The caller sees an empty
// pointer in each case and cannot tell them apart.
template <class Kind>
std::shared_ptr<Kind> FindChild(const CAddNodesItem* record, const std::wstring& browseName) {
    const auto* builder = dynamic_cast<const CAddNode*>(record);
    if (builder == nullptr)
        return {};
    return std::dynamic_pointer_cast<Kind>(CAddNode::FindChildByBrowseName(*builder, browseName));
}

}  // namespace

// NodeAttributes is left to the derived classes, since the attribute record depends on the node
// class.
CAddNode::CAddNode(const CNodeId& parentNodeId, const CNodeId& referenceTypeId, uint16_t requestedNamespaceIndex,
                   uint32_t requestedId, uint16_t browseNameNamespaceIndex, const wchar_t* browseName,
                   int32_t nodeClass) {
    // An empty namespace URI and server index 0 make the expanded id name a node of the local
    // server by its plain NodeId.
    ParentNodeId.SetNamespaceUri(std::wstring());
    ParentNodeId.SetServerIndex(0);
    ParentNodeId.SetNodeId(parentNodeId);
    ReferenceTypeId = referenceTypeId;
    // The number 0 asks for no particular id: the whole NodeId is cleared,
    // namespace index included, whatever namespace was named.
    CNodeId& requested = RequestedNewNodeId.GetNodeId();
    if (requestedId == 0) {
        requested.Clear();
    } else {
        // Namespace 2 with id 5 requests ns=2;i=5, while namespace 2 with id 0 has taken the other
        // branch and requests nothing.
        requested.SetNamespaceIndex(requestedNamespaceIndex);
        requested.SetNumeric(requestedId);
    }
    BrowseName.SetNamespaceIndex(browseNameNamespaceIndex);
    BrowseName.SetName(NodeCore::TextOf(browseName));
    NodeClass = nodeClass;
}

// Drops this record's share in its children; a child record that is also held elsewhere lives on.
CAddNode::~CAddNode() { m_childRecords.clear(); }

// The key is the name text without its namespace index, so a second child of the same name
// replaces the first even if the namespaces differ. The key is taken now: changing the child's
// BrowseName later does not move the entry. The child's ParentNodeId is left as it is.
void CAddNode::AddChildRecord(const std::shared_ptr<CAddNodesItem>& record) {
    if (!record)
        ThrowInvalidArgument("CAddNode::AddChildRecord, null record");
    m_childRecords[record->BrowseName.GetName()] = record;
}

// The texts are marked as specified only when they are not empty, but WriteMask is marked in every
// case, so a mask of 0 is an explicit value.
void CAddNode::SetCommonAttributes(CNodeAttributes& attributes, const wchar_t* displayNameLocale,
                                   const wchar_t* displayNameText, const wchar_t* descriptionLocale,
                                   const wchar_t* descriptionText, uint32_t writeMask) {
    SetTextAttribute(attributes.DisplayName, attributes.SpecifiedAttributes, NodeAttributesMask_DisplayName,
                     displayNameLocale, displayNameText);
    SetTextAttribute(attributes.Description, attributes.SpecifiedAttributes, NodeAttributesMask_Description,
                     descriptionLocale, descriptionText);
    attributes.WriteMask = writeMask;
    attributes.SpecifiedAttributes |= NodeAttributesMask_WriteMask;
}

// lower_bound stops at the first key not less than the name, hence the second test: with children
// A and C, a search for B lands on C and must return empty. The comparison is exact, including
// case.
std::shared_ptr<CAddNodesItem> CAddNode::FindChildByBrowseName(const CAddNode& builder,
                                                               const std::wstring& browseName) {
    const auto found = builder.m_childRecords.lower_bound(browseName);
    if (found == builder.m_childRecords.end() || found->first != browseName)
        return {};
    return found->second;
}

std::shared_ptr<CAddMethod> CAddNode::FindChildMethod(const CAddNodesItem* record, const std::wstring& browseName) {
    return FindChild<CAddMethod>(record, browseName);
}

std::shared_ptr<CAddObject> CAddNode::FindChildObject(const CAddNodesItem* record, const std::wstring& browseName) {
    return FindChild<CAddObject>(record, browseName);
}

std::shared_ptr<CAddVariable> CAddNode::FindChildVariable(const CAddNodesItem* record, const std::wstring& browseName) {
    return FindChild<CAddVariable>(record, browseName);
}

// Reaches the direct children only; their own child records keep the parent they have. Only the
// NodeId inside ParentNodeId changes, not its namespace URI or server index. The builder is const,
// yet the children are modified, because the map holds them by shared pointer.
void CAddNode::ReparentChildRecords(const CAddNode& builder, const CNodeId& parentNodeId) {
    for (const auto& [name, child] : builder.m_childRecords)
        child->ParentNodeId.SetNodeId(parentNodeId);
}

// EventNotifier is marked as specified even when it is 0, so the record states the value outright.
CAddObject::CAddObject(const CNodeId& parentNodeId, const CNodeId& referenceTypeId, uint16_t requestedNamespaceIndex,
                       uint32_t requestedId, uint16_t browseNameNamespaceIndex, const wchar_t* browseName,
                       const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                       const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask,
                       uint8_t eventNotifier)
    : CAddNode(parentNodeId, referenceTypeId, requestedNamespaceIndex, requestedId, browseNameNamespaceIndex,
               browseName, NodeClass_Object),
      m_attributes(AttachAttributes<CObjectAttributes>(*this, displayNameLocale, displayNameText, descriptionLocale,
                                                       descriptionText, writeMask)) {
    m_attributes->EventNotifier = eventNotifier;
    m_attributes->SpecifiedAttributes |= NodeAttributesMask_EventNotifier;
}

// Marks the three attributes it takes as parameters, next to the common ones. DataType and
// ValueRank are not among them: whoever needs them sets the values through Attributes() and adds
// their bits, as VariableRecord does in the member engine.
CAddVariable::CAddVariable(const CNodeId& parentNodeId, const CNodeId& referenceTypeId,
                           uint16_t requestedNamespaceIndex, uint32_t requestedId, uint16_t browseNameNamespaceIndex,
                           const wchar_t* browseName, const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                           const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask,
                           uint8_t accessLevel, double minimumSamplingInterval, bool historizing)
    : CAddNode(parentNodeId, referenceTypeId, requestedNamespaceIndex, requestedId, browseNameNamespaceIndex,
               browseName, NodeClass_Variable),
      m_attributes(AttachAttributes<CVariableAttributes>(*this, displayNameLocale, displayNameText, descriptionLocale,
                                                         descriptionText, writeMask)) {
    m_attributes->AccessLevel = accessLevel;
    m_attributes->MinimumSamplingInterval = minimumSamplingInterval;
    m_attributes->Historizing = historizing;
    // OR keeps the bits that AttachAttributes has already set for WriteMask and any texts given.
    m_attributes->SpecifiedAttributes |=
        NodeAttributesMask_AccessLevel | NodeAttributesMask_MinimumSamplingInterval | NodeAttributesMask_Historizing;
}

// Executable is marked whether it is true or false, so a method that must not be called says so in
// its record.
CAddMethod::CAddMethod(const CNodeId& parentNodeId, const CNodeId& referenceTypeId, uint16_t requestedNamespaceIndex,
                       uint32_t requestedId, uint16_t browseNameNamespaceIndex, const wchar_t* browseName,
                       const wchar_t* displayNameLocale, const wchar_t* displayNameText,
                       const wchar_t* descriptionLocale, const wchar_t* descriptionText, uint32_t writeMask,
                       bool executable)
    : CAddNode(parentNodeId, referenceTypeId, requestedNamespaceIndex, requestedId, browseNameNamespaceIndex,
               browseName, NodeClass_Method),
      m_attributes(AttachAttributes<CMethodAttributes>(*this, displayNameLocale, displayNameText, descriptionLocale,
                                                       descriptionText, writeMask)) {
    m_attributes->Executable = executable;
    m_attributes->SpecifiedAttributes |= NodeAttributesMask_Executable;
}

}  // namespace Opc::Ua
