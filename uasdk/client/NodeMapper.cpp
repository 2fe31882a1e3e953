/*
 * Translates namespace indexes between the client's numbering and the server's by matching
 * namespace URIs. SetNamespaces stores a table and rebuilds its index maps, then
 * CalculateMappingData derives the two translation tables, which are filled only once both sides
 * have their namespaces. Calls that start from an index go through MapIndex and those tables;
 * calls that start from a URI go through MapUri and need the index maps of the target side alone.
 * The shared state is guarded by the object's mutex, which has to be recursive because locked
 * methods call each other.
 */
#include "uasdk/client/NodeMapper.h"

#include "framework/Trace.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/encoding/generated/AttributeOperand.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/MonitoringParameters.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"
#include "uasdk/stack/LowerCase.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Client {
namespace {

using IndexMap = std::map<std::wstring, uint16_t>;

// The index of uri: by its exact letters first; without regard to case only
// where no URI of the table has exactly these letters. Two URIs of one table
// that differ only in case are two namespaces.
const uint16_t* FindIndex(const IndexMap& exact, const IndexMap& lower, const std::wstring& uri) {
    // With "urn:A" at 2 and "urn:a" at 3, "urn:a" finds 3 here, while "URN:A" falls through to the
    // lower-case map and finds 2. The pointer returned leads into a map, so callers must hold the
    // mutex until they have read the index.
    auto found = exact.find(uri);
    if (found != exact.end())
        return &found->second;
    found = lower.find(LowerCase(uri));
    return found != lower.end() ? &found->second : nullptr;
}

}  // namespace

BuiltInArray<std::wstring> CNodeMapper::get_ClientNamespaces() {
    std::lock_guard lock(object_mutex());
    return m_clientNamespaces;
}

BuiltInArray<std::wstring> CNodeMapper::get_ServerNamespaces() {
    std::lock_guard lock(object_mutex());
    return m_serverNamespaces;
}

// A refused table is not reported to the caller: SetNamespaces traces it, and the old one stays in
// force.
void CNodeMapper::set_ClientNamespaces(const BuiltInArray<std::wstring>& namespaces) {
    utils::TraceScope scope(L"CNodeMapper::set_ClientNamespaces", utils::TraceTagLibrary);
    SetNamespaces(namespaces, true);
}

void CNodeMapper::set_ServerNamespaces(const BuiltInArray<std::wstring>& namespaces) {
    utils::TraceScope scope(L"CNodeMapper::set_ServerNamespaces", utils::TraceTagLibrary);
    SetNamespaces(namespaces, false);
}

// A table may grow at its end but never change or lose a known entry.
bool CNodeMapper::SetNamespaces(const BuiltInArray<std::wstring>& namespaces, bool client) {
    std::lock_guard lock(object_mutex());
    BuiltInArray<std::wstring>& stored = client ? m_clientNamespaces : m_serverNamespaces;
    // Indexes already in use must keep their meaning. A stored table of A, B accepts a, B, C but
    // refuses A, C and also A alone; an empty one accepts anything. The size test has to come
    // first, since the loop reads namespaces[i] for each stored entry.
    bool compatible = stored.empty() || namespaces.size() >= stored.size();
    for (size_t i = 0; compatible && !stored.empty() && i < stored.size(); ++i)
        compatible = LowerCase(namespaces[i]) == LowerCase(stored[i]);
    const wchar_t* which = client ? L"client" : L"server";
    if (!compatible) {
        utils::TraceError(L"new array of %s namespaces is not compatible with the old one.\n", which);
        utils::TraceError(L"old array of %s namespaces:\n", which);
        for (const std::wstring& uri : stored)
            utils::TraceError(L"\t'%s'", uri.c_str());
        utils::TraceError(L"new array of %s namespaces:\n", which);
        for (const std::wstring& uri : namespaces)
            utils::TraceError(L"\t'%s'", uri.c_str());
        return false;
    }
    // The tables keep each URI as its owner spells it, for those who show
    // or store it; only the index maps, which every lookup goes through,
    // are keyed in lower case.
    stored = namespaces;
    IndexMap& indexes = client ? m_clientIndexes : m_serverIndexes;
    IndexMap& exactIndexes = client ? m_clientExactIndexes : m_serverExactIndexes;
    indexes.clear();
    exactIndexes.clear();
    for (size_t i = 0; i < stored.size(); ++i) {
        // Index 0 belongs to the OPC UA namespace. The server's table lists it at position 0, the
        // client's leaves it out, so the first client URI gets index 1.
        const auto index = static_cast<uint16_t>(client ? i + 1 : i);
        // emplace keeps an entry that is already there, so of several URIs with the same key the
        // lowest index wins.
        indexes.emplace(LowerCase(stored[i]), index);
        exactIndexes.emplace(stored[i], index);
    }
    // Either table affects both directions, so both are worked out anew, still under the lock,
    // before another thread can map with them.
    CalculateMappingData();
    return true;
}

void CNodeMapper::CalculateMappingData() {
    utils::TraceScope scope(L"CNodeMapper::CalculateMappingData", utils::TraceTagLibrary);
    std::lock_guard lock(object_mutex());
    if (m_clientNamespaces.empty() || m_serverNamespaces.empty())
        return;
    // Client X, Y against server UA, Y, Z gives m_toServer 0, unmapped, 1 and m_toClient 0, 2,
    // unmapped. The extra slot is index 0, which the client's table does not list.
    m_toServer.assign(m_clientNamespaces.size() + 1, 0);
    for (size_t i = 0; i < m_clientNamespaces.size(); ++i) {
        const uint16_t* found = FindIndex(m_serverExactIndexes, m_serverIndexes, m_clientNamespaces[i]);
        m_toServer[i + 1] = found ? *found : UnmappedNamespaceIndex;
    }
    // The way back is the way there: a server namespace maps to the client
    // namespace that maps to it (the one of its exact letters first), so a
    // server URI that differs from another only in case is not taken for it.
    m_toClient.assign(m_serverNamespaces.size(), UnmappedNamespaceIndex);
    m_toClient[0] = 0;
    for (size_t i = 0; i < m_clientNamespaces.size(); ++i) {
        const uint16_t t = m_toServer[i + 1];
        // Slot 0 is fixed above, so a client entry that names the OPC UA namespace must not claim
        // it.
        if (t == 0 || t >= m_toClient.size())
            continue;
        // Several client URIs can lead to one server entry. With client "Urn:b" at 1 and "urn:b"
        // at 2, and server "urn:b" at 3, both map to 3; slot 3 first takes 1, then 2, because the
        // second matches letter for letter.
        if (m_toClient[t] == UnmappedNamespaceIndex || m_clientNamespaces[i] == m_serverNamespaces[t])
            m_toClient[t] = static_cast<uint16_t>(i + 1);
    }
}

// Returns true only when index was changed. Index 0 means the same on both sides and needs no
// table, so it works before any namespaces are set.
bool CNodeMapper::MapIndex(uint16_t& index, bool toServer) {
    if (index == 0)
        return false;
    std::lock_guard lock(object_mutex());
    const std::vector<uint16_t>& table = toServer ? m_toServer : m_toClient;
    if (index >= table.size()) {
        if (toServer)
            utils::TraceError(L"CNodeMapper::MapToServer, invalid namespace index '%d' in client NodeId", index);
        else
            utils::TraceError(L"CNodeMapper::MapToClient, invalid namespace index '%d' in server NodeId", index);
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "namespace index outside the table");
    }
    // An index inside the table whose namespace the other side lacks does not throw: it becomes
    // UnmappedNamespaceIndex, and the caller has to look for that value.
    const uint16_t mapped = table[index];
    if (mapped == index)
        return false;
    index = mapped;
    return true;
}

bool CNodeMapper::MapIndexToClient(uint16_t& index) { return MapIndex(index, false); }
bool CNodeMapper::MapIndexToServer(uint16_t& index) { return MapIndex(index, true); }

// The node id is written only after the lookup has succeeded, so an index outside the table throws
// and leaves it as it was.
bool CNodeMapper::MapNodeId(CNodeId& nodeId, bool toServer) {
    uint16_t index = nodeId.GetNamespaceIndex();
    if (!MapIndex(index, toServer))
        return false;
    nodeId.SetNamespaceIndex(index);
    return true;
}

bool CNodeMapper::MapToClient(CNodeId& nodeId) { return MapNodeId(nodeId, false); }
bool CNodeMapper::MapToServer(CNodeId& nodeId) { return MapNodeId(nodeId, true); }

// The URI forms read the index maps under the mutex too, so that they
// never see a map being rebuilt.
bool CNodeMapper::MapUri(CNodeId& nodeId, const std::wstring& namespaceUri, bool toServer) {
    const std::wstring uri = LowerCase(namespaceUri);
    uint16_t index = 0;
    // The OPC UA namespace is index 0 on both sides, so its URI is settled without a table.
    if (uri != UaNamespaceUriLower) {
        std::lock_guard lock(object_mutex());
        // The URI names the namespace by itself, so the search goes to the side being mapped to,
        // and the index the node id had before plays no part in it.
        const uint16_t* found = toServer ? FindIndex(m_serverExactIndexes, m_serverIndexes, namespaceUri)
                                         : FindIndex(m_clientExactIndexes, m_clientIndexes, namespaceUri);
        if (!found)
            throw CStatusCodeException(StatusCodes::BadInvalidArgument, "unknown namespace URI");
        // Read while the lock is still held, because found points into a map that SetNamespaces
        // clears.
        index = *found;
    }
    if (nodeId.GetNamespaceIndex() == index)
        return false;
    nodeId.SetNamespaceIndex(index);
    return true;
}

bool CNodeMapper::MapToClient(CNodeId& nodeId, const std::wstring& namespaceUri) {
    return MapUri(nodeId, namespaceUri, false);
}
bool CNodeMapper::MapToServer(CNodeId& nodeId, const std::wstring& namespaceUri) {
    return MapUri(nodeId, namespaceUri, true);
}

// Maps the indexes inside an event filter; a missing filter or one of another kind gives false and
// stays as it is. The filter's own objects are changed, so each direction must be applied once: a
// second pass would take translated indexes for untranslated ones.
bool CNodeMapper::MapFilter(CMonitoringParameters& parameters, bool toServer) {
    auto filter = std::dynamic_pointer_cast<CEventFilter>(parameters.Filter.GetEncodeable());
    if (!filter)
        return false;
    bool changed = false;
    auto mapSimple = [&](CSimpleAttributeOperand& operand) {
        // The call stands to the left of || on purpose. The other way round, the first change
        // would short-circuit the rest and leave the later ids unmapped.
        changed = MapNodeId(operand.TypeDefinitionId, toServer) || changed;
        // Each name in the path carries its own namespace index, independent of that of the type
        // definition.
        for (CQualifiedName& name : operand.BrowsePath) {
            uint16_t index = name.GetNamespaceIndex();
            if (MapIndex(index, toServer)) {
                name.SetNamespaceIndex(index);
                changed = true;
            }
        }
    };
    for (CSimpleAttributeOperand& operand : filter->SelectClauses)
        mapSimple(operand);
    for (CContentFilterElement& element : filter->WhereClause.Elements) {
        // Just the two operand types that name nodes by id and path are handled; other operands
        // pass through as they are.
        for (CExtensionObject& operand : element.FilterOperands) {
            std::shared_ptr<IEncodeable> body = operand.GetEncodeable();
            if (auto simple = std::dynamic_pointer_cast<CSimpleAttributeOperand>(body)) {
                mapSimple(*simple);
            } else if (auto attribute = std::dynamic_pointer_cast<CAttributeOperand>(body)) {
                changed = MapNodeId(attribute->NodeId, toServer) || changed;
                for (CRelativePathElement& step : attribute->BrowsePath.Elements) {
                    // A step holds two indexes, one in its reference type and one in its target
                    // name, and they may belong to different namespaces.
                    changed = MapNodeId(step.ReferenceTypeId, toServer) || changed;
                    uint16_t index = step.TargetName.GetNamespaceIndex();
                    if (MapIndex(index, toServer)) {
                        step.TargetName.SetNamespaceIndex(index);
                        changed = true;
                    }
                }
            }
        }
    }
    return changed;
}

bool CNodeMapper::MapToClient(CMonitoringParameters& parameters) { return MapFilter(parameters, false); }
bool CNodeMapper::MapToServer(CMonitoringParameters& parameters) { return MapFilter(parameters, true); }

}  // namespace Opc::Ua::Sdk::Client
