// The creation records every Object, Variable and Method node is made from:
// an AddNodesItem filled in one constructor call, read by the creator that
// receives it and destroyed by its caller. A builder never touches the
// address space itself; it holds no lock and belongs to one thread.
//
// Each kind owns its attribute record through the NodeAttributes extension
// object and keeps a plain pointer to it, so that a caller can set further
// attributes (DataType, ValueRank, ...) together with their bits of
// SpecifiedAttributes before passing the builder on.
//
// A builder may carry records for the children of the node it describes,
// keyed by browse-name text; child creators look there before they make a
// default record of their own. Encoding a builder writes the AddNodesItem
// fields only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "uasdk/encoding/generated/AddNodesItem.h"

namespace Opc::Ua {

class CAddMethod;
class CAddObject;
class CAddVariable;
class CMethodAttributes;
class CNodeAttributes;
class CObjectAttributes;
class CVariableAttributes;

class CAddNode : public CAddNodesItem {
public:
    // Browse-name text to record; texts compare exactly, case included.
    using ChildRecords = std::map<std::wstring, std::shared_ptr<CAddNodesItem>>;

    // Texts may be null (taken as empty). A requested id of 0 gives a null
    // RequestedNewNodeId, whatever the namespace index. Nothing is checked.
    CAddNode(const CNodeId& parentNodeId, const CNodeId& referenceTypeId, uint16_t requestedNamespaceIndex,
             uint32_t requestedId, uint16_t browseNameNamespaceIndex, const wchar_t* browseName, int32_t nodeClass);
    // The child records go first, then the AddNodesItem part with the
    // attribute record.
    ~CAddNode() override;
    // A copy would share the attribute record through its pointer.
    CAddNode(const CAddNode&) = delete;
    CAddNode& operator=(const CAddNode&) = delete;

    // Stores the record under its own browse name's text, replacing a
    // record stored there. A null record is refused (BadInvalidArgument).
    void AddChildRecord(const std::shared_ptr<CAddNodesItem>& record);
    const ChildRecords& GetChildRecords() const { return m_childRecords; }

    // The common part of the kind constructors: DisplayName and
    // Description only when their text is not empty (their locale only when
    // that is not empty), WriteMask always, each with its bit.
    static void SetCommonAttributes(CNodeAttributes& attributes, const wchar_t* displayNameLocale,
                                    const wchar_t* displayNameText, const wchar_t* descriptionLocale,
                                    const wchar_t* descriptionText, uint32_t writeMask);

    // The child record stored under exactly that text; empty when absent.
    static std::shared_ptr<CAddNodesItem> FindChildByBrowseName(const CAddNode& builder,
                                                                const std::wstring& browseName);
    // The child record of that name as the kind asked for; empty for a null
    // record, a record that is no CAddNode, a missing name or a child of
    // another kind.
    static std::shared_ptr<CAddMethod> FindChildMethod(const CAddNodesItem* record, const std::wstring& browseName);
    static std::shared_ptr<CAddObject> FindChildObject(const CAddNodesItem* record, const std::wstring& browseName);
    static std::shared_ptr<CAddVariable> FindChildVariable(const CAddNodesItem* record, const std::wstring& browseName);

    // Points the NodeId part of every child record's ParentNodeId at the
    // node made from the builder. The builder itself is left as it is: the
    // records are shared with it, which is how set-up code that only holds
    // a creation item reaches them.
    static void ReparentChildRecords(const CAddNode& builder, const CNodeId& parentNodeId);

private:
    ChildRecords m_childRecords;
};

// NodeClass Object; EventNotifier is always specified.
class CAddObject : public CAddNode {
public:
    CAddObject(const CNodeId& parentNodeId, const CNodeId& referenceTypeId, uint16_t requestedNamespaceIndex,
               uint32_t requestedId, uint16_t browseNameNamespaceIndex, const wchar_t* browseName,
               const wchar_t* displayNameLocale, const wchar_t* displayNameText, const wchar_t* descriptionLocale,
               const wchar_t* descriptionText, uint32_t writeMask, uint8_t eventNotifier);

    CObjectAttributes& Attributes() const { return *m_attributes; }

private:
    CObjectAttributes* m_attributes;
};

// NodeClass Variable; AccessLevel, MinimumSamplingInterval and Historizing
// are always specified, the other variable attributes never.
class CAddVariable : public CAddNode {
public:
    CAddVariable(const CNodeId& parentNodeId, const CNodeId& referenceTypeId, uint16_t requestedNamespaceIndex,
                 uint32_t requestedId, uint16_t browseNameNamespaceIndex, const wchar_t* browseName,
                 const wchar_t* displayNameLocale, const wchar_t* displayNameText, const wchar_t* descriptionLocale,
                 const wchar_t* descriptionText, uint32_t writeMask, uint8_t accessLevel,
                 double minimumSamplingInterval, bool historizing);

    CVariableAttributes& Attributes() const { return *m_attributes; }

private:
    CVariableAttributes* m_attributes;
};

// NodeClass Method; Executable is always specified, UserExecutable never.
class CAddMethod : public CAddNode {
public:
    CAddMethod(const CNodeId& parentNodeId, const CNodeId& referenceTypeId, uint16_t requestedNamespaceIndex,
               uint32_t requestedId, uint16_t browseNameNamespaceIndex, const wchar_t* browseName,
               const wchar_t* displayNameLocale, const wchar_t* displayNameText, const wchar_t* descriptionLocale,
               const wchar_t* descriptionText, uint32_t writeMask, bool executable);

    CMethodAttributes& Attributes() const { return *m_attributes; }

private:
    CMethodAttributes* m_attributes;
};

}  // namespace Opc::Ua
