/*
 * Resolves a server's data type to a known type by asking the server for one supertype at a time.
 * GetBuiltInType loops over get_BaseTypeId until IsKnownDataType accepts the id, so each level
 * climbed costs one Browse on an activated session. The set of known types is shared by the
 * process; the object itself holds only a weak reference to its session.
 */
#include "uasdk/client/DataTypeMgt.h"

#include <mutex>
#include <set>

#include "framework/Trace.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/client/NodeMapper.h"
#include "uasdk/client/Session.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/BrowseResult.h"
#include "uasdk/encoding/generated/ReferenceDescription.h"
#include "uasdk/base/generated/StatusCodes.h"
#include "uasdk/stack/LowerCase.h"

namespace Opc::Ua::Sdk::Client {
namespace {
constexpr uint32_t kHasSubtype = 45;
constexpr int32_t kBrowseInverse = 1;
constexpr uint32_t kLastBuiltInType = 25;
constexpr uint32_t kEnumeration = 29;

// One set for the process: the same answer for every session.
const std::set<CNodeId>& KnownTypes() {
    static const std::set<CNodeId> known = [] {
        std::set<CNodeId> ids;
        for (uint32_t id = 1; id <= kLastBuiltInType; ++id)
            ids.insert(CNodeId(0, id));
        ids.insert(CNodeId(0, kEnumeration));
        return ids;
    }();
    return known;
}

}  // namespace

bool CDataTypeMgtImpl::IsKnownDataType(const CNodeId& dataType) { return KnownTypes().count(dataType) != 0; }

CNodeId CDataTypeMgtImpl::GetBuiltInType(const CNodeId& dataType) {
    CNodeId current = dataType;
    // A type that is already known returns without touching the session. Integer (i=27) takes two
    // passes: to Number (i=26), which is not in the set, then to i=24, which is.
    while (!IsKnownDataType(current)) {
        current = get_BaseTypeId(current);
        if (current.IsNull())
            ThrowInvalidType();
    }
    return current;
}

// Failures are thrown by value, so that a caller's catch of
// CStatusCodeException by reference sees them and nothing leaks.
CNodeId CDataTypeMgtImpl::get_BaseTypeId(const CNodeId& dataType) {
    utils::TraceScope scope(L"CClientSession::get_BaseTypeId", utils::TraceTagLibrary);
    // The locked pointer keeps the session alive until the Browse is done; an expired one counts
    // as not activated.
    std::shared_ptr<ISession> session = m_session.lock();
    if (!session || session->get_SessionState() != SessionStateActivated)
        throw CStatusCodeException(StatusCodes::BadInvalidState, "the session is not activated");
    if (dataType.IsNull())
        throw CStatusCodeException(StatusCodes::BadInvalidArgument, "no data type given");
    CBrowseDescription description;
    description.NodeId = dataType;
    // HasSubtype points from supertype to subtype, so the supertype is found against its
    // direction.
    description.BrowseDirection = kBrowseInverse;
    description.ReferenceTypeId = CNodeId(0, kHasSubtype);
    description.IncludeSubtypes = false;
    description.NodeClassMask = 0;
    description.ResultMask = 0;
    const CBrowseResult result = session->get_SvcSetView()->BrowseNode(description);
    // The top bit marks a Bad status; Good and Uncertain results go on to the references.
    if ((result.StatusCode & 0x80000000u) != 0)
        throw CStatusCodeException(result.StatusCode);
    if (result.References.size() != 1)
        return CNodeId();
    const CExpandedNodeId& target = result.References[0].NodeId;
    if (target.GetNamespaceUri().empty())
        return target.GetNodeId();
    const BuiltInArray<std::wstring> namespaces = session->get_NodeMapper()->get_ServerNamespaces();
    // A target named by URI gets its index from its position in the server's table: a match at
    // position 2 gives namespace index 2.
    for (size_t i = 0; i < namespaces.size(); ++i) {
        if (LowerCase(namespaces[i]) == LowerCase(target.GetNamespaceUri())) {
            CNodeId id = target.GetNodeId();
            id.SetNamespaceIndex(static_cast<uint16_t>(i));
            return id;
        }
    }
    return CNodeId();
}

void CDataTypeMgtImpl::OnSessionStateChanged(int32_t) {
    utils::TraceScope scope(L"CClientSession::OnSessionStateChanged", utils::TraceTagLibrary);
}

}  // namespace Opc::Ua::Sdk::Client
