/*
 * Supplies the behaviour that namespaces share. Node operations pass straight through to the node
 * management object, which also holds the index, so that must be set there before lookups can tell
 * this namespace from others. For types, control runs from CreateTypes or RemoveTypes to
 * RunTypeGroups, which picks table rows by flag, then to RunOnFolder, which finds the folder, and
 * on to a virtual hook that calls the library. Creating instances and views enters at RunOnFolder
 * directly.
 */
#include "uasdk/server/NamespaceRoot.h"

#include <iterator>
#include <mutex>
#include <utility>

#include "framework/Trace.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/nodes/ILibrary.h"
#include "uasdk/nodes/INode.h"

namespace Opc::Ua::Sdk::Server {

namespace {

constexpr uint32_t ObjectsFolder = 85;
constexpr uint32_t ViewsFolder = 87;

}  // namespace

// The constructor stores nodeMgt without calling through it, so a derived namespace may pass the
// address of a member not constructed yet. The methods dereference it unchecked: it must not be
// null and must outlive their use.
CNamespaceRoot::CNamespaceRoot(INodeMgt* nodeMgt, std::wstring namespaceUri, std::shared_ptr<ILibrary> library,
                               DataTypeTableRef dataTypes, EnumTypeTableRef enumTypes)
    : m_nodeMgt(nodeMgt),
      m_dataTypes(dataTypes),
      m_enumTypes(enumTypes),
      m_library(std::move(library)),
      m_namespaceUri(std::move(namespaceUri)) {
    utils::TraceConstruction(L"%s", L"CNamespaceRoot");
}

CNamespaceRoot::~CNamespaceRoot() { utils::TraceDestruction(L"%s", L"CNamespaceRoot"); }

uint16_t CNamespaceRoot::GetNamespaceIndex(const std::wstring& namespaceUri) {
    // An exact comparison: a URI that differs in case alone goes to the node management.
    if (namespaceUri == m_namespaceUri)
        return get_NamespaceIndex();
    return m_nodeMgt->GetNamespaceIndex(namespaceUri);
}

uint16_t CNamespaceRoot::get_NamespaceIndex() { return m_nodeMgt->get_NamespaceIndex(); }

void CNamespaceRoot::set_NamespaceIndex(uint16_t namespaceIndex) { m_nodeMgt->set_NamespaceIndex(namespaceIndex); }

std::wstring CNamespaceRoot::GetNamespaceUri(uint16_t namespaceIndex) {
    // The index is read afresh on each call, so the answer follows set_NamespaceIndex: after
    // setting 3, a query for 3 returns the stored URI and a query for 2 is forwarded.
    if (namespaceIndex == get_NamespaceIndex())
        return m_namespaceUri;
    return m_nodeMgt->GetNamespaceUri(namespaceIndex);
}

std::wstring CNamespaceRoot::get_NamespaceUri() { return m_namespaceUri; }

CNodeId CNamespaceRoot::NewNodeId() { return m_nodeMgt->NewNodeId(); }

std::vector<std::shared_ptr<INode>> CNamespaceRoot::Browse(const CViewDescription& view,
                                                           const CBrowseDescription& description,
                                                           CBrowseResult* result) {
    return m_nodeMgt->Browse(view, description, result);
}

std::shared_ptr<INode> CNamespaceRoot::TranslateBrowsePath(const CBrowsePath& path, CBrowsePathResult& result) {
    return m_nodeMgt->TranslateBrowsePath(path, result);
}

std::shared_ptr<INode> CNamespaceRoot::FindNode(const CNodeId& nodeId) { return m_nodeMgt->FindNode(nodeId); }

std::shared_ptr<INode> CNamespaceRoot::TryFindNode(const CNodeId& nodeId) { return m_nodeMgt->TryFindNode(nodeId); }

void CNamespaceRoot::Register(const std::shared_ptr<INode>& node) { m_nodeMgt->Register(node); }

void CNamespaceRoot::Unregister(const std::shared_ptr<INode>& node) { m_nodeMgt->Unregister(node); }

void CNamespaceRoot::PushPosition(const std::shared_ptr<INode>& typeNode, const SymbolicNameMap* symbolicNames) {
    m_nodeMgt->PushPosition(typeNode, symbolicNames);
}

void CNamespaceRoot::PopPosition() { m_nodeMgt->PopPosition(); }

void CNamespaceRoot::AddPathElement(const std::shared_ptr<INode>& node) { m_nodeMgt->AddPathElement(node); }

void CNamespaceRoot::RemovePathElement(const std::shared_ptr<INode>& node) { m_nodeMgt->RemovePathElement(node); }

// The qualified name is needed: inside the class, a plain IsPositionOpen would find this member,
// which takes no argument, instead of the function in Opc::Ua.
bool CNamespaceRoot::IsPositionOpen() { return Opc::Ua::IsPositionOpen(*m_nodeMgt); }

void CNamespaceRoot::Reset() { m_nodeMgt->Reset(); }

uint64_t CNamespaceRoot::GetSupportedServices() {
    std::lock_guard lock(object_mutex());
    return m_supportedServices;
}

// Bits are added, not replaced: 0x1 and then 0x4 leave 0x5. The lock keeps the read and write of
// |= together, as two callers at once could otherwise lose one's bits.
void CNamespaceRoot::AddSupportedServices(uint64_t services) {
    std::lock_guard lock(object_mutex());
    m_supportedServices |= services;
}

void CNamespaceRoot::GetTypeTables(DataTypeTableRef* dataTypes, EnumTypeTableRef* enumTypes) {
    if (dataTypes != nullptr)
        *dataTypes = m_dataTypes;
    if (enumTypes != nullptr)
        *enumTypes = m_enumTypes;
}

void CNamespaceRoot::PrepareTypes() {
    utils::TraceScope scope(L"CNamespaceRoot::PrepareTypes", utils::TraceTagLibrary);
}

void CNamespaceRoot::CreateTypes(uint32_t flags) {
    utils::TraceScope scope(L"CNamespaceRoot::CreateTypes", utils::TraceTagLibrary);
    // Flags can be combined; bits that match no row are ignored, and 0 runs nothing.
    RunTypeGroups(flags, true);
}

void CNamespaceRoot::RemoveTypes(uint32_t flags) {
    utils::TraceScope scope(L"CNamespaceRoot::RemoveTypes", utils::TraceTagLibrary);
    RunTypeGroups(flags, false);
}

void CNamespaceRoot::RunTypeGroups(uint32_t flags, bool create) {
    using Hook = void (CNamespaceRoot::*)(const std::shared_ptr<INode>&);
    // One row ties a group's flag to its folder and both hooks, so creation and removal cannot
    // disagree about the folder. The row's place sets the order. The hooks point to virtual
    // members, so a call through them reaches a derived class's override.
    struct Step {
        uint32_t flag;
        uint32_t folderId;
        Hook create;
        Hook remove;
    };
    // Creation order: a group finds the groups it builds on made already.
    static const Step steps[] = {
        {TypeGroup_ReferenceTypes, 91, &CNamespaceRoot::OnCreateReferenceTypes,
         &CNamespaceRoot::OnRemoveReferenceTypes},
        {TypeGroup_DataTypes, 90, &CNamespaceRoot::OnCreateDataTypes, &CNamespaceRoot::OnRemoveDataTypes},
        {TypeGroup_VariableTypes, 89, &CNamespaceRoot::OnCreateVariableTypes, &CNamespaceRoot::OnRemoveVariableTypes},
        {TypeGroup_ObjectTypes, 88, &CNamespaceRoot::OnCreateObjectTypes, &CNamespaceRoot::OnRemoveObjectTypes},
        {TypeGroup_EventTypes, 3048, &CNamespaceRoot::OnCreateEventTypes, &CNamespaceRoot::OnRemoveEventTypes},
    };
    if (create) {
        for (const Step& step : steps)
            if ((flags & step.flag) != 0)
                RunOnFolder(step.folderId, step.create);
    } else {
        // Backwards, so that a group goes before the groups it builds on. With the reference and
        // object type flags set, creation visits folder 91 and then 88, removal 88 and then 91.
        for (auto step = std::rbegin(steps); step != std::rend(steps); ++step)
            if ((flags & step->flag) != 0)
                RunOnFolder(step->folderId, step->remove);
    }
}

// If FindNode throws, the hook does not run. This holds with no library set as well, because the
// library is tested only inside the hook, after the lookup.
void CNamespaceRoot::RunOnFolder(uint32_t folderId, void (CNamespaceRoot::*hook)(const std::shared_ptr<INode>&)) {
    // Namespace 0's folders serve every namespace: for another namespace the
    // information model answers the lookup.
    const std::shared_ptr<INode> folder = FindNode(CNodeId(0, folderId));
    (this->*hook)(folder);
}

void CNamespaceRoot::CreateInstances() {
    utils::TraceScope scope(L"CNamespaceRoot::CreateInstances", utils::TraceTagLibrary);
    RunOnFolder(ObjectsFolder, &CNamespaceRoot::OnCreateInstances);
}

void CNamespaceRoot::RemoveInstances() {
    utils::TraceScope scope(L"CNamespaceRoot::RemoveInstances", utils::TraceTagLibrary);
}

void CNamespaceRoot::CreateViews() {
    // The scope's name is the one this step has always traced under.
    utils::TraceScope scope(L"CNamespaceRoot::CreateInstances", utils::TraceTagLibrary);
    RunOnFolder(ViewsFolder, &CNamespaceRoot::OnCreateViews);
}

void CNamespaceRoot::RemoveViews() { utils::TraceScope scope(L"CNamespaceRoot::RemoveViews", utils::TraceTagLibrary); }

void CNamespaceRoot::dispatch_notification_event(const utils::notification_param&) {}

std::shared_ptr<INamespace> CNamespaceRoot::Self() { return SharedFromThis<INamespace>(); }

// Each hook hands its step to the library operation of the same name.
#define PEXOL_LIBRARY_HOOK(Operation)                                          \
    void CNamespaceRoot::On##Operation(const std::shared_ptr<INode>& folder) { \
        if (m_library)                                                         \
            m_library->Operation(Self(), folder);                              \
    }
// Each line defines one hook: CreateViews becomes OnCreateViews, which calls
// m_library->CreateViews with this namespace and the folder. A new operation needs a matching
// declaration in the class and a member of the same name in ILibrary, or it does not compile.
PEXOL_LIBRARY_HOOK(CreateInstances)
PEXOL_LIBRARY_HOOK(RemoveInstances)
PEXOL_LIBRARY_HOOK(CreateViews)
PEXOL_LIBRARY_HOOK(RemoveViews)
PEXOL_LIBRARY_HOOK(CreateReferenceTypes)
PEXOL_LIBRARY_HOOK(RemoveReferenceTypes)
PEXOL_LIBRARY_HOOK(CreateDataTypes)
PEXOL_LIBRARY_HOOK(RemoveDataTypes)
PEXOL_LIBRARY_HOOK(CreateVariableTypes)
PEXOL_LIBRARY_HOOK(RemoveVariableTypes)
PEXOL_LIBRARY_HOOK(CreateObjectTypes)
PEXOL_LIBRARY_HOOK(RemoveObjectTypes)
PEXOL_LIBRARY_HOOK(CreateEventTypes)
PEXOL_LIBRARY_HOOK(RemoveEventTypes)
#undef PEXOL_LIBRARY_HOOK

}  // namespace Opc::Ua::Sdk::Server
