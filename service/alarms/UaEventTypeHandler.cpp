/*
 * Walks the server's tree of event types from BaseEventType downwards and registers each subtype
 * it can in the shared emulated model. CUaEventTypeHandler::Browse loads the session's namespace
 * table first, because both the translation of NodeIds and the recursion read it. BrowseSubtypes
 * then goes depth first: it fetches one type's direct subtypes, has the model create or find each,
 * and descends into it. m_path holds the model NodeIds from the root to the current type and
 * serves both the loop check and the depth limit. A type whose browse fails costs only its own
 * branch; the walk goes on with its siblings.
 */
#include "service/alarms/UaEventTypeHandler.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "framework/ServicePrint.h"
#include "platform/winapi/Time.h"
#include "service/alarms/EmulInfoModel.h"
#include "service/core/NodeText.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/client/NodeMapper.h"
#include "uasdk/client/Session.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/BrowseResult.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/base/generated/StatusCodes.h"

using namespace Opc::Ua;
using namespace Opc::Ua::Sdk::Client;

namespace QvDAS {
namespace {

constexpr uint32_t kAllResultFields = 63;

// Tests the two severity bits, so an Uncertain status (0x40000000) counts as failure just as a Bad
// one (0x80000000) does.
bool IsGood(uint32_t status) { return (status & 0xC0000000u) == 0; }

void Append(CEventTypeBrowser::References& references, const CBrowseResult& result) {
    references.insert(references.end(), result.References.begin(), result.References.end());
}

}  // namespace

CEventTypeBrowser::CEventTypeBrowser(const std::shared_ptr<ISession>& session) : m_pSession(session) {}

// All or nothing on errors: a failure on a later page also discards the pages already gathered, so
// false always comes with an empty list. Reaching the page limit is no error; it returns true with
// a partial list.
bool CEventTypeBrowser::Browse(References& references, const CNodeId& nodeId, const CNodeId& referenceTypeId,
                               int32_t browseDirection) {
    references.clear();
    CBrowseDescription description;
    description.NodeId = nodeId;
    description.BrowseDirection = browseDirection;
    description.ReferenceTypeId = referenceTypeId;
    description.IncludeSubtypes = true;
    // Zero means no filter by node class.
    description.NodeClassMask = 0;
    description.ResultMask = kAllResultFields;
    try {
        std::shared_ptr<ISvcSetView> view = m_pSession->get_SvcSetView();
        CBrowseResult result = view->BrowseNode(description);
        if (!IsGood(result.StatusCode))
            return false;
        Append(references, result);
        // A server that pages its answer would otherwise hide the types of
        // every page but the first.
        for (size_t pages = 0; !result.ContinuationPoint.empty(); ++pages) {
            // `pages` counts the follow-up pages already fetched: with a limit of 2, the first
            // answer and two more pages are kept.
            if (pages == MaxBrowseNext) {
                TraceWarning(
                    L"CEventTypeBrowser::Browse: more than %u continuation points for %ls; the rest is "
                    L"skipped.",
                    static_cast<unsigned>(MaxBrowseNext), FormatNodeIdText(nodeId).c_str());
                // True asks the server to release the continuation point instead of sending
                // another page, so it need not keep it for the session.
                view->BrowseNextPoint(result.ContinuationPoint, true);
                break;
            }
            result = view->BrowseNextPoint(result.ContinuationPoint, false);
            if (!IsGood(result.StatusCode)) {
                references.clear();
                return false;
            }
            Append(references, result);
        }
        return true;
    } catch (const CStatusCodeException& e) {
        TraceErrorPrintf(L"CEventTypeBrowser::Browse: an OPC UA error occured! (status=0x%lx)", e.GetStatusCode());
    } catch (...) {
        TraceErrorPrintf(L"CEventTypeBrowser::Browse: an exception was caught! ");
    }
    references.clear();
    return false;
}

// Namespace 0 is the OPC UA standard's own and has the same index everywhere, so only other
// NodeIds need translating before they go to the server.
CNodeId CEventTypeBrowser::ServerNodeId(const IObjectType& type) {
    CNodeId nodeId = type.get_NodeId();
    // The model numbers the server's namespaces its own way.
    if (nodeId.GetNamespaceIndex() != 0)
        CEmulInfoModel::GetInstance()->mapToServerEventType(nodeId, m_serverNamespaces);
    return nodeId;
}

void CEventTypeBrowser::BrowseSubtypes(const std::shared_ptr<IObjectType>& type) {
    References references;
    if (!Browse(references, ServerNodeId(*type), CNodeId(0, HasSubtypeId), BrowseForward))
        return;
    // Pushed only after the browse succeeded, so the early return above leaves the path balanced
    // with the pop at the end.
    m_path.push_back(type->get_NodeId());
    std::shared_ptr<CEmulInfoModel> model = CEmulInfoModel::GetInstance();
    for (const CReferenceDescription& reference : references) {
        CExpandedNodeId target = reference.NodeId;
        const uint16_t index = target.GetNodeId().GetNamespaceIndex();
        // An index means something only within this session's table, so the URI is added for the
        // model. With four entries, index 3 gets its URI; index 4 is left as it came.
        if (index != 0 && target.GetNamespaceUri().empty() && index < m_serverNamespaces.size())
            target.SetNamespaceUri(m_serverNamespaces[index]);
        const std::wstring& name = reference.BrowseName.GetName();
        std::shared_ptr<IObjectType> subtype = model->EmulSubType(target, name, type);
        if (!subtype) {
            TraceWarning(
                L"CEventTypeBrowser::BrowseSubtypes: '%ls' (%ls) cannot be registered; it and its subtypes "
                L"are skipped.",
                name.c_str(), FormatNodeIdText(target.GetNodeId()).c_str());
            continue;
        }
        // Compares model NodeIds, the numbering m_path is kept in, not the server's.
        if (std::find(m_path.begin(), m_path.end(), subtype->get_NodeId()) != m_path.end()) {
            TraceWarning(
                L"CEventTypeBrowser::BrowseSubtypes: '%ls' (%ls) is a subtype of itself; the loop is not "
                L"followed.",
                name.c_str(), FormatNodeIdText(target.GetNodeId()).c_str());
            continue;
        }
        // The path includes the current type: with a limit of 3, types on the third level are
        // still browsed and their subtypes registered, but not descended into.
        if (m_path.size() >= MaxDepth) {
            TraceWarning(
                L"CEventTypeBrowser::BrowseSubtypes: '%ls' (%ls) lies deeper than %u levels; its subtypes "
                L"are skipped.",
                name.c_str(), FormatNodeIdText(target.GetNodeId()).c_str(), static_cast<unsigned>(MaxDepth));
            continue;
        }
        BrowseSubtypes(subtype);
    }
    m_path.pop_back();
    // Counts the references the server returned, including those skipped above; BaseEventType
    // itself is not counted.
    m_count += static_cast<uint32_t>(references.size());
}

void CUaEventTypeHandler::Browse() {
    if (!m_pSession)
        throw std::runtime_error(" CUaEventTypeHandler::Browse: no session available.");
    m_serverNamespaces = m_pSession->get_NodeMapper()->get_ServerNamespaces();
    TraceInfoPrintf(L"> Browsing event types for session '%ls' (%u server NS)", m_pSession->get_SessionName().c_str(),
                    static_cast<unsigned>(m_serverNamespaces.size()));
    const ULONGLONG start = GetTickCount64();
    std::shared_ptr<CEmulInfoModel> model = CEmulInfoModel::GetInstance();
    // The cast yields null both for a missing node and for one that is not an object type, so one
    // check covers both.
    std::shared_ptr<IObjectType> baseEventType =
        std::dynamic_pointer_cast<IObjectType>(model->FindNode(CNodeId(0, BaseEventTypeId)));
    if (!baseEventType)
        throw CStatusCodeException(StatusCodes::BadInternalError, "BaseEventType is no type of the model.");
    BrowseSubtypes(baseEventType);
    TraceInfoPrintf(L"< Browsed %u event types. (duration=%llu ms)", m_count,
                    static_cast<unsigned long long>(GetTickCount64() - start));
    model->TraceMappedEventTypes();
}

}  // namespace QvDAS
