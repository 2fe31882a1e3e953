/*
 * Keeps the namespaces of one process-wide OPC UA model in a vector whose position is the
 * namespace index, and passes node lookups on to the namespace that a NodeId's index selects.
 * GetInstance puts namespace 0 in first, builds the types and checks that the required ones exist.
 * After that EmulSubType adds a server's event types, creating a namespace when its URI is new,
 * and files their names for get_EventTypeNodeId. The two mapping methods swap a NodeId's namespace
 * index by way of the URI, since a session and the model may number it differently. One recursive
 * object lock guards the list and the name map.
 */
#include "service/alarms/EmulInfoModel.h"

#include <exception>
#include <iterator>
#include <sstream>

#include "framework/ServicePrint.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "platform/winapi/Text.h"
#include "service/alarms/EmulNamespace.h"
#include "service/alarms/EmulSubType.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/BrowsePath.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/nodes/INode.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/server/InformationModelDispatch.h"
#include "uasdk/server/Namespace0.h"
#include "uasdk/stack/LowerCase.h"

namespace QvDAS {

using Opc::Ua::CExpandedNodeId;
using Opc::Ua::CNodeId;
using Opc::Ua::INode;
using Opc::Ua::IObjectType;
using Opc::Ua::Sdk::Server::INamespace;
using Opc::Ua::Sdk::Server::NamespaceForNode;
using Opc::Ua::Sdk::Server::NamespaceForNodeId;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Namespace URIs are one without regard to letter case, as the session's
// namespace mapping takes them; each is kept as its server spells it.
bool SameUri(const std::wstring& a, const std::wstring& b) {
    // The plain comparison comes first so that equal spellings need no lower-case copies. For
    // example "urn:Plant:A" and "urn:plant:a" fail it and match on the second.
    return a == b || Opc::Ua::LowerCase(a) == Opc::Ua::LowerCase(b);
}

constexpr uint32_t EventTypesFlag = Opc::Ua::Sdk::Server::TypeGroup_EventTypes;

// The names the host's filters use for the standard event types.
struct StandardType {
    const wchar_t* name;
    uint32_t id;
};
// Read in two places: the constructor seeds the name map from it, and IsStandardName keeps these
// names from being taken by a server's type. An entry added here thus becomes both findable and
// reserved.
constexpr StandardType StandardTypes[] = {
    {L"BaseEventType", 2041},      {L"ConditionType", 2782},           {L"AcknowledgeableConditionType", 2881},
    {L"AlarmConditionType", 2915}, {L"DiscreteAlarmType", 10523},      {L"OffNormalAlarmType", 10637},
    {L"LimitAlarmType", 2955},     {L"ExclusiveLimitAlarmType", 9341}, {L"NonExclusiveLimitAlarmType", 9906},
    {L"SystemEventType", 2130},    {L"DeviceFailureEventType", 2131},  {L"SystemStatusChangeEventType", 11446},
};

// The types the alarm side cannot do without, in the order they are sought.
constexpr uint32_t RequiredTypes[] = {2041, 2782, 2881, 2915, 2955};

// Case counts here, as it does in the name map: "conditiontype" is not a standard name and stays
// open to a server's type.
bool IsStandardName(const std::wstring& name) {
    for (const StandardType& type : StandardTypes)
        if (name == type.name)
            return true;
    return false;
}

template <class Id>
std::wstring Text(const Id& id) {
    std::wostringstream text;
    text << id;
    return text.str();
}

// The model keeps numeric ids only: a server type with another identifier
// cannot be placed in an emulated namespace.
uint32_t NumericIdentifier(const CNodeId& nodeId) {
    // The exception ends in EmulSubType's handler, so a type with a string or GUID identifier
    // gives an empty result there and the throw is not passed on.
    if (nodeId.GetIdentifierType() != CNodeId::IdentifierNumeric)
        throw Opc::Ua::CException("Invalid type");
    return nodeId.GetNumeric();
}

// Set by GetInstance under its creation mutex. This reference keeps the model and its namespaces
// alive while no connection holds them.
std::shared_ptr<CEmulInfoModel> ProcessModel;

}  // namespace

// UTF-16 order differs from code point order where wchar_t has 32 bits: U+1F600 begins with the
// surrogate D83D and so sorts before U+FF5E, although its code point is greater.
bool CEmulInfoModel::Utf16Less::operator()(const std::wstring& a, const std::wstring& b) const {
    return winapi::Utf16Compare(a, b) < 0;
}

// The standard names resolve from the start, before a namespace exists, because the OPC UA
// standard fixes their ids in namespace 0.
CEmulInfoModel::CEmulInfoModel() : m_typeCreationFlags(EventTypesFlag) {
    for (const StandardType& type : StandardTypes)
        m_typeMap.emplace(type.name, CNodeId(0, type.id));
}

CEmulInfoModel::~CEmulInfoModel() = default;

std::shared_ptr<CEmulInfoModel> CEmulInfoModel::GetInstance() {
    // A mutex of its own, since there is no model yet whose object lock could be taken. A second
    // caller waits here until the first has finished filling the model.
    static std::mutex creation;
    std::lock_guard lock(creation);
    if (!ProcessModel) {
        // The pointer is set before the filling steps because namespace 0 is obtained with the
        // model as its argument.
        ProcessModel = utils::create_shared_object<CEmulInfoModel>();
        // Must be the first namespace added: the position in the list becomes the index, and the
        // standard type ids all carry index 0.
        ProcessModel->AddNamespace(Opc::Ua::Sdk::Server::GetNamespace0(ProcessModel));
        ProcessModel->CreateModel();
        sCreateInfoModel(*ProcessModel);
    }
    return ProcessModel;
}

uint16_t CEmulInfoModel::GetNamespaceIndex(const std::wstring& namespaceUri) {
    Lock lock(object_mutex());
    // The position found is the index itself, since namespaces are appended at the end and are not
    // taken out singly.
    for (size_t index = 0; index < m_namespaces.size(); ++index)
        if (SameUri(m_namespaces[index]->get_NamespaceUri(), namespaceUri))
            return static_cast<uint16_t>(index);
    Opc::Ua::ThrowInvalidArgument("no namespace of the emulated model has that URI");
}

uint16_t CEmulInfoModel::get_NamespaceIndex() { Opc::Ua::RaiseNotImplemented(); }

void CEmulInfoModel::set_NamespaceIndex(uint16_t) { Opc::Ua::RaiseNotImplemented(); }

std::wstring CEmulInfoModel::GetNamespaceUri(uint16_t namespaceIndex) {
    Lock lock(object_mutex());
    if (namespaceIndex >= m_namespaces.size())
        Opc::Ua::ThrowInvalidArgument("namespace index beyond the emulated model");
    return m_namespaces[namespaceIndex]->get_NamespaceUri();
}

std::wstring CEmulInfoModel::get_NamespaceUri() { Opc::Ua::RaiseNotImplemented(); }

CNodeId CEmulInfoModel::NewNodeId() { return CNodeId(); }

std::vector<std::shared_ptr<INode>> CEmulInfoModel::Browse(const Opc::Ua::CViewDescription& view,
                                                           const Opc::Ua::CBrowseDescription& description,
                                                           Opc::Ua::CBrowseResult* result) {
    Lock lock(object_mutex());
    // The namespace is called with the model lock held. The lock is recursive, so the same thread
    // may come back into the model from here.
    return NamespaceForNodeId(m_namespaces, description.NodeId, false)->Browse(view, description, result);
}

std::shared_ptr<INode> CEmulInfoModel::TranslateBrowsePath(const Opc::Ua::CBrowsePath& path,
                                                           Opc::Ua::CBrowsePathResult& result) {
    Lock lock(object_mutex());
    return NamespaceForNodeId(m_namespaces, path.StartingNode)->TranslateBrowsePath(path, result);
}

std::shared_ptr<INode> CEmulInfoModel::FindNode(const CNodeId& nodeId) {
    Lock lock(object_mutex());
    return NamespaceForNodeId(m_namespaces, nodeId)->FindNode(nodeId);
}

std::shared_ptr<INode> CEmulInfoModel::TryFindNode(const CNodeId& nodeId) {
    Lock lock(object_mutex());
    return NamespaceForNodeId(m_namespaces, nodeId)->TryFindNode(nodeId);
}

// The namespace is called after the model lock is released: registering may
// come back to the model (a node of another namespace).
void CEmulInfoModel::Register(const std::shared_ptr<INode>& node) { NamespaceOfNode(node)->Register(node); }

void CEmulInfoModel::Unregister(const std::shared_ptr<INode>& node) { NamespaceOfNode(node)->Unregister(node); }

std::shared_ptr<INamespace> CEmulInfoModel::NamespaceOfNode(const std::shared_ptr<INode>& node) {
    if (!node)
        Opc::Ua::ThrowStatusCode(OpcUa_BadInternalError, "no node to file in the emulated model");
    // The returned pointer shares ownership, so the namespace stays alive for the caller after
    // this lock is gone.
    Lock lock(object_mutex());
    return NamespaceForNode(m_namespaces, *node);
}

void CEmulInfoModel::PushPosition(const std::shared_ptr<INode>&, const Opc::Ua::SymbolicNameMap*) {
    Opc::Ua::RaiseNotImplemented();
}

void CEmulInfoModel::PopPosition() { Opc::Ua::RaiseNotImplemented(); }

void CEmulInfoModel::AddPathElement(const std::shared_ptr<INode>&) { Opc::Ua::RaiseNotImplemented(); }

void CEmulInfoModel::RemovePathElement(const std::shared_ptr<INode>&) { Opc::Ua::RaiseNotImplemented(); }

void CEmulInfoModel::Reset() { RemoveNamespaces(); }

// The flags make no difference: whatever their value, the whole namespace list is dropped.
void CEmulInfoModel::ResetModel(uint32_t) { Reset(); }

void CEmulInfoModel::CreateModel() {
    Lock lock(object_mutex());
    // Each pass covers the whole list before the next begins, so the type passes are through in
    // all namespaces before the first instances are created.
    for (const auto& ns : m_namespaces)
        ns->PrepareTypes();
    for (const auto& ns : m_namespaces)
        ns->CreateTypes(m_typeCreationFlags);
    for (const auto& ns : m_namespaces)
        ns->CreateInstances();
    for (const auto& ns : m_namespaces)
        ns->CreateViews();
}

void CEmulInfoModel::ResetNamespaces() {
    Lock lock(object_mutex());
    // Resets the namespaces in place and leaves them in the list, so their indexes remain valid.
    // RemoveNamespaces gives up the list as well.
    for (const auto& ns : m_namespaces)
        ns->Reset();
}

void CEmulInfoModel::AddNamespace(const std::shared_ptr<INamespace>& ns) {
    if (!ns)
        Opc::Ua::ThrowInvalidArgument("no namespace to add");
    Lock lock(object_mutex());
    const std::wstring uri = ns->get_NamespaceUri();
    // A second namespace with the same URI is ignored without an error and gets no index.
    // EmulSubType therefore looks the URI up first, under the same lock.
    if (GetNamespaceLocked(uri))
        return;
    // The size before the append is the new index: with namespace 0 and one server namespace
    // present, the next one gets 2.
    const size_t index = m_namespaces.size();
    TracePrint(L"CEmulInfoModel:AddNamespace #%u '%ls' ", static_cast<unsigned>(index), uri.c_str());
    m_namespaces.push_back(ns);
    ns->set_NamespaceIndex(static_cast<uint16_t>(index));
}

void CEmulInfoModel::RemoveNamespaces() {
    Lock lock(object_mutex());
    for (const auto& ns : m_namespaces)
        ns->Reset();
    // From here on GetNamespaceAt refuses even index 0 until a namespace is added again.
    m_namespaces.clear();
}

std::shared_ptr<INamespace> CEmulInfoModel::GetNamespace(const std::wstring& namespaceUri) {
    Lock lock(object_mutex());
    return GetNamespaceLocked(namespaceUri);
}

// Gives an empty pointer for an unknown URI where GetNamespaceIndex throws, which lets
// AddNamespace and EmulSubType treat a new URI as an ordinary case.
std::shared_ptr<INamespace> CEmulInfoModel::GetNamespaceLocked(const std::wstring& namespaceUri) const {
    for (const auto& ns : m_namespaces)
        if (SameUri(ns->get_NamespaceUri(), namespaceUri))
            return ns;
    return {};
}

std::shared_ptr<INamespace> CEmulInfoModel::GetNamespaceAt(size_t index) {
    Lock lock(object_mutex());
    if (index >= m_namespaces.size())
        Opc::Ua::ThrowInvalidArgument("namespace index beyond the emulated model");
    return m_namespaces[index];
}

size_t CEmulInfoModel::GetNamespaceCount() {
    Lock lock(object_mutex());
    return m_namespaces.size();
}

std::shared_ptr<IObjectType> CEmulInfoModel::EmulSubType(const CExpandedNodeId& serverTypeId, const std::wstring& name,
                                                         const std::shared_ptr<IObjectType>& baseType) {
    // Example: a server's type ns=4;i=1001 whose URI the model holds at index 2 becomes
    // ns=2;i=1001 here. The numeric part is kept, while the server's index serves just to tell
    // standard types from others, so two servers with the same URI share one node.
    const CNodeId& serverId = serverTypeId.GetNodeId();
    if (serverId.GetNamespaceIndex() != 0) {
        const std::wstring base = baseType ? Text(baseType->get_NodeId()) : std::wstring(L"none");
        TraceInfoPrintf(L"EmulSubType: %ls  '%ls'  (baseType='%ls')", name.c_str(), Text(serverTypeId).c_str(),
                        base.c_str());
    }
    std::shared_ptr<IObjectType> node;
    // Held across the steps: two sessions browsing the same server at once
    // would otherwise each make the namespace or the subtype, and one of
    // them would be left with a namespace the model never numbered.
    Lock lock(object_mutex());
    try {
        const std::wstring& uri = serverTypeId.GetNamespaceUri();
        // For server index 0 the URI is not consulted: namespace 0 is taken by its position.
        std::shared_ptr<INamespace> ns =
            serverId.GetNamespaceIndex() != 0 ? GetNamespaceLocked(uri) : GetNamespaceAt(0);
        if (!ns) {
            ns = CEmulNamespace::Create(SharedFromThis<Opc::Ua::INodeMgt>(), uri);
            // Adding assigns the index, so this has to come before the index is read for the
            // NodeId below.
            AddNamespace(ns);
        }
        const uint16_t index = ns->get_NamespaceIndex();
        const CNodeId localId(index, NumericIdentifier(serverId));
        // When the type was met before, its node is taken as it is, and the name and base type
        // passed in are ignored.
        node = std::dynamic_pointer_cast<IObjectType>(TryFindNode(localId));
        if (!node) {
            std::shared_ptr<CEmulSubType> made =
                CEmulSubType::Create(index, localId.GetNumeric(), index, name, baseType);
            // Stored before Initialize, so that the caller still receives the node if that step
            // throws.
            node = made;
            TracePrint(L"  . registering new subtype '%ls' in NS#%u", made->get_BrowseName().GetName().c_str(),
                       static_cast<unsigned>(index));
            made->Initialize(ns);
        }
        // The name comes from the node and not from the parameter: a type met again under another
        // name keeps its first one. Found nodes pass here too, which renews their entry.
        MapTypeName(node->get_BrowseName().GetName(), node->get_NodeId());
    } catch (const std::exception& e) {
        TraceErrorPrintf(L"EmulSubType: an exception occured (%hs)", e.what());
    } catch (...) {
        TraceErrorPrintf(L"EmulSubType: an exception was caught!");
    }
    return node;
}

void CEmulInfoModel::MapTypeName(const std::wstring& name, const CNodeId& nodeId) {
    if (nodeId.GetNamespaceIndex() != 0 && IsStandardName(name)) {
        // Every connection's host filters name the standard types: one
        // server must not redirect them to its own type.
        TraceWarning(L"EmulSubType: '%ls' (%ls) keeps the name of the standard type", name.c_str(),
                     Text(nodeId).c_str());
        return;
    }
    // The last one filed wins: if two server namespaces both define a "PumpAlarm", the name leads
    // to the type met most recently. The caller holds the model lock.
    m_typeMap[name] = nodeId;
}

void CEmulInfoModel::MapFromServerEventType(CNodeId& eventType, const NamespaceTable& namespaces) {
    const uint16_t index = eventType.GetNamespaceIndex();
    if (index == 0)
        return;
    std::shared_ptr<INamespace> ns;
    // An index past the end of the session's table leaves ns empty and so takes the same way out
    // as a URI the model lacks.
    if (index < namespaces.size())
        ns = GetNamespace(namespaces[index]);
    if (!ns) {
        TraceErrorPrintf(L"CEmulInfoModel::MapFromServerEventType: cannot map '%ls'", Text(eventType).c_str());
        return;
    }
    std::wstring text = L"map " + Text(eventType);
    // Example: index 3 of the session's table holds a URI that the model keeps at index 1, so
    // ns=3;i=1001 becomes ns=1;i=1001.
    eventType.SetNamespaceIndex(ns->get_NamespaceIndex());
    text += L" to " + Text(eventType);
    TracePrint(L"CEmulInfoModel::MapFromServerEventType: %ls ", text.c_str());
}

void CEmulInfoModel::mapToServerEventType(CNodeId& eventType, const NamespaceTable& namespaces) {
    const uint16_t index = eventType.GetNamespaceIndex();
    if (index == 0)
        return;
    // An index the model lacks throws here, before the NodeId is touched.
    const std::wstring uri = GetNamespaceAt(index)->get_NamespaceUri();
    // Server index 0 is the standard namespace, whatever its entry says.
    for (size_t i = 1; i < namespaces.size(); ++i) {
        // The first matching entry is taken, should the session list a URI twice.
        if (SameUri(namespaces[i], uri)) {
            std::wstring text = L"map " + Text(eventType);
            eventType.SetNamespaceIndex(static_cast<uint16_t>(i));
            text += L" to " + Text(eventType);
            TracePrint(L"CEmulInfoModel::mapToServerEventType: %ls ", text.c_str());
            return;
        }
    }
    TraceErrorPrintf(L"CEmulInfoModel::mapToServerEventType: cannot map '%ls'", Text(eventType).c_str());
}

void CEmulInfoModel::get_EventTypeNodeId(const std::wstring& name, CNodeId& nodeId) {
    {
        // The inner block ends the lock before a failure is traced.
        Lock lock(object_mutex());
        const auto found = m_typeMap.find(name);
        if (found != m_typeMap.end()) {
            nodeId = found->second;
            return;
        }
    }
    // Clearing keeps a value the caller had in the variable from passing for the result.
    nodeId.Clear();
    TraceErrorPrintf(L"get_EventTypeNodeId: '%ls' was not found.", name.c_str());
}

void CEmulInfoModel::TraceMappedEventTypes() {
    Lock lock(object_mutex());
    // The count includes the standard names while the list leaves out index 0: the twelve standard
    // names and three server types give 15 and then three lines.
    TracePrint(L"CEmulInfoModel: %u event types are mapped.", static_cast<unsigned>(m_typeMap.size()));
    for (const auto& [name, nodeId] : m_typeMap)
        if (nodeId.GetNamespaceIndex() != 0)
            TracePrint(L" %ls  %ls", name.c_str(), Text(nodeId).c_str());
}

void sCreateInfoModel(CEmulInfoModel& model) {
    // Stops at the first missing type and reports it by trace alone: GetInstance returns the model
    // either way.
    for (uint32_t id : RequiredTypes) {
        if (!model.TryFindNode(CNodeId(0, id))) {
            TraceErrorPrintf(L"sCreateInfoModel: OPC UA types are missing. \n");
            return;
        }
    }
    TraceInfoPrintf(L"sCreateInfoModel: OPC UA types are available. \n");
}

}  // namespace QvDAS
