/*
 * Browses an OPC UA server through the session manager's session and turns the references it
 * returns into property objects for the tag tree. GetOpcTags answers from the tag cache or goes
 * through GetOpcSubTags to BrowseOpcUaObjects, which repeats BrowseOpcUaObject while the server
 * has more and passes each result to GetObjectValues. ConnectUaServer has to succeed first,
 * because a browse without an activated session fails. The type and display paths, the delivered
 * nodes, the texts of left-out tags and the saved continuation point are members that these steps
 * share, so one request must finish before the next begins. Failures are traced, and browse
 * failures are also told to the progress object.
 */
#include "browser/NodeBrowser.h"

#include <exception>

#include "browser/BrowserTrace.h"
#include "browser/OpcUaResLib.h"
#include "browser/OpcUaSessionManager.h"
#include "browser/TraceInformation.h"
#include "framework/Trace.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Text.h"
#include "service/texts/ItemNameParts.h"
#include "service/texts/NodeIdLimit.h"
#include "service/texts/TagMapper.h"
#include "service/texts/TextScan.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/client/Session.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/BrowseRequest.h"
#include "uasdk/encoding/generated/BrowseResponse.h"
#include "uasdk/encoding/generated/BrowseResult.h"
#include "uasdk/encoding/generated/ReferenceDescription.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace QvUaBrowser {

using Opc::Ua::CBrowseResult;
using Opc::Ua::CByteString;
using Opc::Ua::CNodeId;
using Opc::Ua::CReferenceDescription;
using Opc::Ua::CStatusCodeException;

namespace {

// The most references asked for in one response: the smaller limit for a paged request, the larger
// for a whole browse. A server may return fewer and a continuation point, which is why the whole
// browse loops too.
constexpr uint32_t kPageSize = 700;
constexpr uint32_t kWholeBrowse = 10000;

std::wstring ResText(UINT id) {
    std::wstring text;
    TheResLib().LoadString(id, text);
    return text;
}

// The letter of a node id text whose identifier is empty ("s=",
// "ns=1;i=", or one whose first line ends after the "="); 0 for any other.
wchar_t EmptyIdentifierLetter(std::wstring_view text) {
    // In "ns=1;i=" the digits start at 3 and end at 4, where the ";" stands, so at becomes 5.
    // There follow "i" at 5 and "=" at 6, nothing follows from 7 on, and the result is "i".
    size_t at = 0;
    if (text.substr(0, 3) == L"ns=") {
        const size_t digitsEnd = qvtext::SkipDigits(text, 3);
        // A prefix without digits, or without a ";" after them, does not begin a node id, so no
        // letter is given.
        if (digitsEnd == 3 || digitsEnd >= text.size() || text[digitsEnd] != L';')
            return 0;
        at = digitsEnd + 1;
    }
    // The identifier is empty when the first line ends right after the "=". For "s=" that is
    // position 2, the end of the text; in "s=abc" the line goes on and the result is 0.
    if (at + 1 >= text.size() || text[at + 1] != L'=' || qvtext::FirstLineEnd(text, at + 2) != at + 2)
        return 0;
    const wchar_t letter = text[at];
    return letter == L'i' || letter == L's' || letter == L'g' || letter == L'b' ? letter : 0;
}

// Which part of a node id text keeps it from being one.
std::wstring NodeIdFault(const std::wstring& text) {
    // The checks go from the outside in: the form of the text, then its namespace index, then its
    // identifier. The message thus names the first part that is wrong. A split that gives the
    // letter "|" counts as no node id text.
    qvtext::ItemNameParts parts;
    if (!qvtext::SplitItemName(text, parts) || parts.letter == L'|') {
        // It does begin as one: what is missing is the identifier.
        if (const wchar_t letter = EmptyIdentifierLetter(text))
            return TheResLib().TextWith(60017, std::wstring(1, letter));
        return ResText(60012);
    }
    if (!qvtext::ReadNamespaceIndex(parts.namespaceDigits))
        return TheResLib().TextWith(60013, std::wstring(parts.namespaceDigits));
    // Form and namespace have passed, so the identifier is to blame, and the letter picks the text
    // for its kind. Other letters get the general text.
    const std::wstring identifier(parts.identifier);
    switch (parts.letter) {
        case L'i':
            return TheResLib().TextWith(60014, identifier);
        case L'g':
            return TheResLib().TextWith(60015, identifier);
        case L'b':
            return TheResLib().TextWith(60016, identifier);
        default:
            return ResText(60012);
    }
}

// Codes with which a request finds its session's connection gone.
bool ConnectionLost(uint32_t code) {
    namespace StatusCodes = Opc::Ua::StatusCodes;
    // The low 16 bits of a status code carry extra information, so only the upper half is
    // compared: 0x80AE0400 counts as 0x80AE0000.
    switch (code & 0xFFFF0000u) {
        case StatusCodes::BadConnectionClosed:
        case StatusCodes::BadSecureChannelClosed:
        case StatusCodes::BadDisconnect:
        case StatusCodes::BadNotConnected:
        case StatusCodes::BadServerNotConnected:
        case StatusCodes::BadSessionClosed:
        case StatusCodes::BadCommunicationError:
        // The browser's own word for a session no longer activated.
        case StatusCodes::BadInvalidState:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Builds the sentence the user sees: the general browse failure, the node in brackets, the cause,
// and the code in hex, as in " (0x80330000)". The cause comes from one of three sources, tried in
// order: a malformed node id, a lost connection, or the text of the status code.
std::wstring BrowseFailureText(uint32_t code, const std::wstring& nodeText) {
    namespace StatusCodes = Opc::Ua::StatusCodes;
    std::wstring cause;
    // The text is examined for its fault only when it is no item name. A well-formed id that still
    // gets this code falls through to the status code's own text.
    if (code == StatusCodes::BadNodeIdInvalid && !QvTagMapper::IsItemName(nodeText)) {
        cause = ResText(60005) + L" " + NodeIdFault(nodeText);
    } else if (ConnectionLost(code)) {
        const uint32_t kind = code & 0xFFFF0000u;
        const bool closed = kind == StatusCodes::BadConnectionClosed || kind == StatusCodes::BadSecureChannelClosed ||
                            kind == StatusCodes::BadDisconnect;
        // A lost connection gets a common opening and then a reason: one text for the three closed
        // or disconnected codes, one for a session no longer activated, and the status code's own
        // text for the rest.
        cause = ResText(60011) + L" " +
                ResText(closed                                 ? 60008
                        : kind == StatusCodes::BadInvalidState ? 60001
                                                               : StatusCodeTextId(code));
    } else {
        StatusCodeText(code, cause);
    }
    return ResText(50001) + L"(" + nodeText + L"). " + cause + winapi::FormatW(L" (0x%08X)", code);
}

namespace {

// Tests for a node of the standard namespace 0 with a numeric identifier, which is identifier type
// 0. The type is tested before the number is read, as other types hold no number.
bool IsNumericNode(const Opc::Ua::CExpandedNodeId& id, uint32_t number) {
    const CNodeId& node = id.GetNodeId();
    return node.GetNamespaceIndex() == 0 && node.GetIdentifierType() == 0 && node.GetNumeric() == number;
}

}  // namespace

// The interface's own bodies: a browser that does not offer an operation.
HRESULT ICOpcUaNodeBrowser::ConnectUaServer(BSTR, std::wstring&) { return kNotSupported; }
HRESULT ICOpcUaNodeBrowser::GetOpcFolderObjects(std::wstring, PropertyList*) { return kNotSupported; }
HRESULT ICOpcUaNodeBrowser::HasSubTags(std::wstring, bool&) { return kNotSupported; }
HRESULT ICOpcUaNodeBrowser::GetOpcTags(TagRequest) { return kNotSupported; }
HRESULT ICOpcUaNodeBrowser::GetOpcTypeTags(std::wstring, std::wstring, std::wstring, PropertyList*, int32_t) {
    return kNotSupported;
}
HRESULT ICOpcUaNodeBrowser::GetOpcUaEventNotifiers(std::wstring, PropertyList*) { return kNotSupported; }
HRESULT ICOpcUaNodeBrowser::GetOpcUaEventFilters(std::wstring, PropertyList*) { return kNotSupported; }
HRESULT ICOpcUaNodeBrowser::GetOpcArrayElements(std::wstring, std::shared_ptr<CPropertyValues2>, PropertyList*) {
    return kNotSupported;
}
HRESULT ICOpcUaNodeBrowser::ReadNodeDetails(const void*, int32_t, std::shared_ptr<CPropertyValues2>) {
    return kNotSupported;
}
void ICOpcUaNodeBrowser::RemoveFromCache(std::wstring) {}

COpcUaNodeBrowser::COpcUaNodeBrowser() { utils::TraceConstruction(L"COpcUaNodeBrowser::COpcUaNodeBrowser"); }

COpcUaNodeBrowser::~COpcUaNodeBrowser() {
    m_tagCache.clear();
    m_nodeCache.clear();
    m_subNodeCache.clear();
    utils::TraceDestruction(L"COpcUaNodeBrowser::~COpcUaNodeBrowser");
}

// Must be called with a manager before ConnectUaServer, which fails without one. The progress
// object may be null: nothing is then reported and a browse cannot be cancelled.
void COpcUaNodeBrowser::SetContext(std::shared_ptr<Nimbra::IProgress> progress,
                                   std::shared_ptr<COpcUaSessionManager> manager) {
    m_progress = std::move(progress);
    m_sessionManager = std::move(manager);
}

HRESULT COpcUaNodeBrowser::ConnectUaServer(BSTR connectionText, std::wstring& errorText) {
    utils::TraceScope scope(L"COpcUaNodeBrowser::ConnectUaServer", TraceTagBrowser);
    if (!m_sessionManager) {
        utils::TraceError(L"COpcUaNodeBrowser::ConnectUaServer: Invalid Session Manager pointer");
        return E_FAIL;
    }
    const HRESULT result = m_sessionManager->ConnectUaServer(connectionText, errorText);
    // Anything but S_OK ends the attempt, other success codes included. The session and settings
    // of an earlier connection then stay as they were.
    if (result != S_OK)
        return result;
    m_session = m_sessionManager->GetSession();
    if (!m_session) {
        utils::TraceError(L"COpcUaNodeBrowser::ConnectUaServer: Not a valid Session");
        return E_FAIL;
    }
    // Taken only after the session is known to exist. The settings supply the URL for the trace
    // lines, and the browse timeout goes into each Browse request as its hint.
    m_settings = m_sessionManager->GetConnection();
    m_browseTimeout = static_cast<uint32_t>(m_settings.BrowseTimeout);
    m_callTimeout = static_cast<uint32_t>(m_settings.CallTimeout);
    return S_OK;
}

HRESULT COpcUaNodeBrowser::GetOpcFolderObjects(std::wstring, PropertyList*) {
    utils::TraceScope scope(L"COpcUaNodeBrowser::GetOpcFolderObjects", TraceTagBrowser);
    return kBrowseOk;
}

HRESULT COpcUaNodeBrowser::GetOpcTypeTags(std::wstring, std::wstring, std::wstring, PropertyList*, int32_t) {
    utils::TraceInfo(L"-->COpcUaNodeBrowser::GetOpcTags");
    return kBrowseOk;
}

HRESULT COpcUaNodeBrowser::GetOpcArrayElements(std::wstring, std::shared_ptr<CPropertyValues2>, PropertyList*) {
    utils::TraceScope scope(L"COpcUaNodeBrowser::GetOpcArrayElements", TraceTagBrowser);
    return kBrowseOk;
}

// A session object alone is not enough: one that is closed or not yet activated counts as not
// connected.
bool COpcUaNodeBrowser::IsConnected() {
    return m_session && m_session->get_SessionState() == Opc::Ua::Sdk::Client::SessionStateActivated;
}

bool COpcUaNodeBrowser::IsCancelled() {
    if (!m_progress)
        return false;
    // Preset, so the answer is defined even if the progress object does not write to it.
    bool cancelled = false;
    m_progress->IsCancelled(cancelled);
    return cancelled;
}

// Counts one more delivered object and passes on the running total. BrowseOpcUaObjects sets the
// total back at the start of a browse, so it goes on across the continuation rounds of one node.
void COpcUaNodeBrowser::ReportProgress() {
    if (!m_progress)
        return;
    ++m_deliveredCount;
    m_progress->SetCount(static_cast<uint32_t>(m_deliveredCount));
}

// Sends one failure text, or the general one for this node if the message is empty. The mark it
// sets keeps GetOpcTags from reporting the same failure again when an exception arrives there
// later.
void COpcUaNodeBrowser::ReportError(std::wstring message, const std::wstring& nodeText) {
    if (!m_progress)
        return;
    if (message.empty())
        message = ResText(50001) + L"(" + nodeText + L"). " + ResText(60000);
    m_errorReported = true;
    m_progress->SetStatusText(message);
}

void COpcUaNodeBrowser::ReportLeftOut(const std::vector<std::wstring>& leftOut) {
    if (!m_progress)
        return;
    for (const std::wstring& text : leftOut)
        m_progress->SetStatusText(text);
}

// Answers whether a tag can be made of this reference. Only a Variable can fail, when its encoded
// item name is too long; other node classes pass untested. A refusal is noted in m_leftOut, which
// GetOpcTags reports once the request has succeeded.
bool COpcUaNodeBrowser::CanImportTag(const CReferenceDescription& reference) {
    constexpr int32_t kVariable = 2;
    const CNodeId& nodeId = reference.NodeId.GetNodeId();
    if (reference.NodeClass != kVariable || qvtext::ItemNameFits(QvTagMapper::Encode(nodeId, false)))
        return true;
    // The channel refuses such an address: a tag imported with it would
    // never be served.
    const std::wstring text = L"left out " + ConvertNodeIdToString(nodeId) + L": " + qvtext::IdentifierTooLong() +
                              L", more than a tag address holds";
    utils::TraceWarning(L"COpcUaNodeBrowser::CanImportTag(%ls): %ls", m_settings.Url.c_str(), text.c_str());
    m_leftOut.push_back(text);
    return false;
}

// Makes one round trip to the server. An empty continuation point starts a browse and a filled one
// continues it; on return a filled one means that more references wait. With keepContinuationPoint
// false the rest is given up and the server is told so. The caller gets kBrowseOk or
// kBrowseFailed, as exceptions from the request end here.
HRESULT COpcUaNodeBrowser::BrowseOpcUaObject(const CNodeId& nodeId, const CNodeId& referenceType,
                                             uint32_t nodeClassMask, uint32_t maxReferences, bool keepContinuationPoint,
                                             CByteString& continuationPoint, CBrowseResult& result, int32_t direction) {
    utils::TraceScope scope(L"COpcUaNodeBrowser::BrowseOpcUaObject", TraceTagBrowser);
    const wchar_t* url = m_settings.Url.c_str();
    bool cancelled = false;
    HRESULT hr = kBrowseOk;
    // Named before anything can fail, so that every failure names its node.
    const std::wstring nodeText = ConvertNodeIdToString(nodeId);
    std::wstring message;
    try {
        // Thrown and not returned, so that a missing session takes the same path as a failed
        // request: message, trace, cleared point.
        if (!IsConnected())
            throw CStatusCodeException(Opc::Ua::StatusCodes::BadInvalidState);
        const std::shared_ptr<Opc::Ua::Sdk::Client::ISvcSetView> view = m_session->get_SvcSetView();
        if (continuationPoint.empty()) {
            Opc::Ua::CBrowseRequest request;
            request.RequestHeader.TimeoutHint = m_browseTimeout;
            request.RequestedMaxReferencesPerNode = maxReferences;
            Opc::Ua::CBrowseDescription description;
            description.NodeId = nodeId;
            description.BrowseDirection = direction;
            description.ReferenceTypeId = referenceType;
            // Lets a browse for HierarchicalReferences return the kinds derived from it, such as
            // Organizes and HasComponent.
            description.IncludeSubtypes = true;
            description.NodeClassMask = nodeClassMask;
            // 63 is 0x3F, the six result fields together. GetObjectValues needs several of them:
            // the reference type, the node class and the type definition.
            description.ResultMask = 63;
            request.NodesToBrowse.push_back(description);
            utils::TraceInfo(
                L"COpcUaNodeBrowser::BrowseOpcUaObject(%ls): Browse for Node: [%ls] with MaxNodesToBrowse = %d.", url,
                nodeText.c_str(), static_cast<int>(maxReferences));
            const std::shared_ptr<Opc::Ua::CBrowseResponse> response = view->Browse(request);
            if (!response)
                throw CStatusCodeException(Opc::Ua::StatusCodes::BadUnexpectedError);
            // This status is for the request as a whole. The node has a status of its own in its
            // result, which is looked at further down.
            if (!Opc::Ua::IsGoodStatusCode(response->ResponseHeader.ServiceResult))
                throw CStatusCodeException(response->ResponseHeader.ServiceResult);
            // One node was asked for, so the first result is the only one that matters.
            if (!response->Results.empty())
                result = response->Results[0];
        } else {
            utils::TraceInfo(L"COpcUaNodeBrowser::BrowseOpcUaObject(%ls): BrowseNext for Node: [%ls].", url,
                             nodeText.c_str());
            // False asks for the next references; ReleaseContinuationPoint passes true to the same
            // call to give the point up.
            result = view->BrowseNextPoint(continuationPoint, false);
            // A failed continuation is handled like a cancelled browse: the point below is
            // released and the round ends with kBrowseFailed. The message stays empty, so nothing
            // is sent to the progress object.
            if (!Opc::Ua::IsGoodStatusCode(result.StatusCode))
                cancelled = true;
        }
        if (Opc::Ua::IsGoodStatusCode(result.StatusCode)) {
            // Copied only from a good result. After a bad one the old point is kept, so that it
            // can still be released below.
            continuationPoint = result.ContinuationPoint;
            utils::TracePrint(
                5,
                L"COpcUaNodeBrowser::BrowseOpcUaObject(%ls): Continuation Point is saved for BrowsNext for Node: [%ls]",
                url, nodeText.c_str());
        } else {
            utils::TraceError(
                L"COpcUaNodeBrowser::BrowseOpcUaObject(%ls): Browse/Browsenext BrowseResult failed (Status code = "
                L"0x%08X). Releasing Continuation point(if applicable) from Client as well as Server",
                url, result.StatusCode);
        }
        // Asked after the round trip, so a cancel during a long request takes effect when the
        // server has answered. By then the new continuation point is known and can be released.
        if (!cancelled && IsCancelled()) {
            cancelled = true;
            utils::TraceInfo(
                L"COpcUaNodeBrowser::BrowseOpcUaObject(%ls): Browse has been 'Canceled' by user. Release Continuation "
                L"point from Client as well as Server",
                url);
        }
    } catch (const CStatusCodeException& e) {
        message = BrowseFailureText(e.GetStatusCode(), nodeText);
        utils::TraceError(
            L"COpcUaNodeBrowser::BrowseOpcUaObject(%ls): Node: [%ls], Exception: %hs (Status code = "
            L"0x%08X).",
            url, nodeText.c_str(), e.what(), e.GetStatusCode());
        hr = kBrowseFailed;
    } catch (...) {
        message = ResText(50001) + L"(" + nodeText + L"). " + ResText(60000);
        utils::TraceError(L"COpcUaNodeBrowser::BrowseOpcUaObject(%ls): Node: [%ls], An unhandled exception was caught!",
                          url, nodeText.c_str());
        hr = kBrowseFailed;
    }

    if (hr == kBrowseFailed) {
        // After an exception the point is only forgotten here, with no further request to a server
        // that may be out of reach.
        continuationPoint.clear();
        utils::TraceInfo(
            L"COpcUaNodeBrowser::BrowseOpcUaObject(%ls): Exception has been caught. Release "
            L"Continuation Point from Client for Node: [%ls]",
            url, nodeText.c_str());
    } else if (cancelled || !keepContinuationPoint) {
        // The result is fixed before the release, whose own errors are traced and do not change
        // it. A browse that merely does not keep its point still succeeds.
        hr = cancelled ? kBrowseFailed : kBrowseOk;
        ReleaseContinuationPoint(continuationPoint);
    }
    // With no point left there is no further round, so the list used to find duplicates starts
    // anew.
    if (continuationPoint.empty())
        m_deliveredNodes.clear();
    // A cancelled browse fails with an empty message and is passed over here: the user asked for
    // it and needs no error text.
    if (hr == kBrowseFailed && !message.empty())
        ReportError(message, nodeText);
    return hr;
}

// Tells the server to drop the point and then clears it on this side. An empty point costs no
// request. Errors are traced and swallowed, so callers can rely on the point being empty
// afterwards.
void COpcUaNodeBrowser::ReleaseContinuationPoint(CByteString& continuationPoint) {
    const wchar_t* url = m_settings.Url.c_str();
    try {
        if (!continuationPoint.empty()) {
            if (!m_session)
                throw CStatusCodeException(Opc::Ua::StatusCodes::BadInvalidState);
            const CBrowseResult released = m_session->get_SvcSetView()->BrowseNextPoint(continuationPoint, true);
            if (!Opc::Ua::IsGoodStatusCode(released.StatusCode))
                throw CStatusCodeException(released.StatusCode);
            utils::TraceInfo(L"ReleaseContinuationPoint::Released continuation point.");
        }
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::ReleaseContinuationPoint(%ls): Exception: %hs (Status code = 0x%08X).",
                          url, e.what(), e.GetStatusCode());
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::ReleaseContinuationPoint(%ls): An unhandled exception was caught!", url);
    }
    // Outside the try block, so that the point is cleared after a failure too and is not used for
    // another BrowseNext.
    continuationPoint.clear();
}

// Collects a node's references. Without kFlagPaging it loops until the server has no more; with
// it, one call gives one page and kMoreResults says that another call for the same node will
// continue. Objects go into list, or into secondList under kFlagAllClasses.
HRESULT COpcUaNodeBrowser::BrowseOpcUaObjects(const CNodeId& nodeId, const CNodeId& referenceType,
                                              uint32_t nodeClassMask, uint32_t maxReferences, int32_t flags,
                                              PropertyList* list) {
    utils::TraceScope scope(L"COpcUaNodeBrowser::BrowseOpcUaObjects", TraceTagBrowser);
    const wchar_t* url = m_settings.Url.c_str();
    CByteString continuationPoint;
    PropertyList secondList;
    HRESULT hr = kBrowseOk;
    m_leftOut.clear();
    try {
        const std::wstring nodeText = ConvertNodeIdToString(nodeId);
        const bool paging = (flags & kFlagPaging) != 0;
        do {
            bool nextPage = false;
            if (paging) {
                // The same node as last time continues from the saved point. If that is empty, the
                // last page has already been delivered and the browse starts from the beginning.
                if (winapi::EqualsNoCase(m_lastBrowsedNode, nodeText)) {
                    continuationPoint = m_savedContinuationPoint;
                    nextPage = !continuationPoint.empty();
                } else if (!m_savedContinuationPoint.empty()) {
                    // Another node is asked for while a page of the last one is still open. The
                    // server holds resources for that point, so it is given back first.
                    ReleaseContinuationPoint(m_savedContinuationPoint);
                    nextPage = true;
                }
            }
            // Only a first round sets the count back; later rounds and pages add to it.
            if (!nextPage && continuationPoint.empty())
                m_deliveredCount = 0;
            CBrowseResult result;
            // The point is kept because the loop or the next page needs it. After a failure it
            // comes back empty, which also ends the loop.
            hr = BrowseOpcUaObject(nodeId, referenceType, nodeClassMask, maxReferences, true, continuationPoint, result,
                                   0);
            if (hr == kBrowseOk && !result.References.empty())
                GetObjectValues(nodeId, result, nodeClassMask, list, &secondList, flags);
            if (paging) {
                // More references wait: the node and the point are remembered together, since the
                // next paged call compares the node before it uses the point.
                if (hr == kBrowseOk && !continuationPoint.empty()) {
                    m_lastBrowsedNode = nodeText;
                    m_savedContinuationPoint = continuationPoint;
                    hr = kMoreResults;
                } else if (hr == kBrowseOk) {
                    m_savedContinuationPoint.clear();
                } else {
                    hr = kBrowseFailed;
                }
                // A paged call makes one round only, even when the point is filled.
                break;
            }
        } while (!continuationPoint.empty());
        // The left-out texts count as well: a node whose tags were all left out still needs a
        // cache entry to say so. The result goes along because only kBrowseOk completes the entry.
        if ((list && !list->empty()) || !secondList.empty() || !m_leftOut.empty())
            UpdateSubNodeCache(nodeText, list, secondList, hr);
        // Joined only after the cache was updated, so the cache keeps the two lists apart while
        // the caller gets one.
        if ((flags & kFlagAllClasses) && list)
            list->insert(list->end(), secondList.begin(), secondList.end());
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::BrowseOpcUaObjects(%ls): Exception: %hs (Status code = 0x%08X).", url,
                          e.what(), e.GetStatusCode());
        hr = kBrowseFailed;
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::BrowseOpcUaObjects(%ls): An unhandled exception was caught!", url);
        hr = kBrowseFailed;
    }
    // A failed page cannot be continued, so the next request for the node starts from the
    // beginning.
    if (hr == kBrowseFailed)
        m_savedContinuationPoint.clear();
    return hr;
}

// Adds one call's objects to the node's pair of entries, the first for list and the second for
// secondList and the left-out texts. Pages add up until the last one: if 1500 references come in
// pages of 700, two calls with kMoreResults leave the pair incomplete and the third, with 100,
// completes it.
void COpcUaNodeBrowser::UpdateSubNodeCache(const std::wstring& nodeText, const PropertyList* list,
                                           const PropertyList& secondList, HRESULT result) {
    auto& entry = m_subNodeCache[nodeText];
    if (!entry.first)
        entry.first = std::make_shared<OpcUaPropertyValue>();
    if (!entry.second)
        entry.second = std::make_shared<OpcUaPropertyValue>();
    // A complete entry already holds the whole node; adding to it would list the objects twice.
    if (entry.first->Complete || entry.second->Complete)
        return;
    if (list)
        entry.first->Values.insert(entry.first->Values.end(), list->begin(), list->end());
    entry.second->Values.insert(entry.second->Values.end(), secondList.begin(), secondList.end());
    entry.second->LeftOut.insert(entry.second->LeftOut.end(), m_leftOut.begin(), m_leftOut.end());
    if (result == kBrowseOk) {
        entry.first->Complete = true;
        entry.second->Complete = true;
    }
}

HRESULT COpcUaNodeBrowser::GetOpcSubTags(const CNodeId& nodeId, PropertyList* list, int32_t flags) {
    utils::TraceInfo(L"-->COpcUaNodeBrowser::GetOpcSubTags");
    const wchar_t* url = m_settings.Url.c_str();
    try {
        // Mask 3 is Object (1) plus Variable (2), and 255 covers the eight node classes.
        // GetObjectValues chooses by this mask how to build its objects, so the values matter
        // there too.
        return BrowseOpcUaObjects(nodeId, CNodeId(0, NodeIds::HierarchicalReferences),
                                  (flags & kFlagAllClasses) ? 255u : 3u,
                                  (flags & kFlagPaging) ? kPageSize : kWholeBrowse, flags, list);
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::GetOpcSubTags(%ls): Exception: %hs (Status code = 0x%08X).", url,
                          e.what(), e.GetStatusCode());
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::GetOpcSubTags(%ls): An unhandled exception was caught!", url);
    }
    return kBrowseFailed;
}

// Answers one request of the tag tree: sets up the paths, tries the cache, browses if needed and
// fills the cache. The request is taken by value, so changes to its flags stay in this call. It
// returns kBrowseOk, kMoreResults for an unfinished page, or kBrowseFailed.
HRESULT COpcUaNodeBrowser::GetOpcTags(TagRequest request) {
    utils::TraceInfo(L"-->COpcUaNodeBrowser::GetOpcTags");
    const wchar_t* url = m_settings.Url.c_str();
    HRESULT hr = kBrowseOk;
    m_errorReported = false;
    m_leftOut.clear();
    try {
        // Set before anything is browsed, because MakeTypePath and MakeDisplayPath put these paths
        // in front of member names.
        m_typePath = request.TypePath;
        m_displayPath = request.DisplayPath;
        m_typeNamespace = request.TypeNamespace;
        m_deliveredNodes.clear();
        m_objectKind = request.ObjectKind;
        const CNodeId nodeId = ConvertStringToNodeId(request.NodeText);
        // A request without a type path gets it from the node itself. This may also add
        // kFlagStructureMember to the flags that the browse below uses.
        if (m_typePath.empty())
            FindNodeInfo(nodeId, request.Flags);
        CacheEntry entry;
        if (IsTagCached(request.NodeText, request.List, entry)) {
            utils::TraceInfo(L"<--COpcUaNodeBrowser::GetOpcTags : Tag cache exists, Returning values from cache.");
            // The texts were stored with the values, so a repeated request names the same left-out
            // tags as the first.
            ReportLeftOut(entry->LeftOut);
            return kBrowseOk;
        }
        hr = GetOpcSubTags(nodeId, request.List, request.Flags);
        // Entry may be null if the lookup gave none. The values are stored even when more pages
        // follow, but only kBrowseOk marks them complete, and LookUpCache does not answer from an
        // entry that is incomplete.
        if (entry && !entry->Complete && request.List) {
            entry->Values.insert(entry->Values.end(), request.List->begin(), request.List->end());
            entry->LeftOut.insert(entry->LeftOut.end(), m_leftOut.begin(), m_leftOut.end());
            entry->Complete = hr == kBrowseOk;
        }
        // A failed request says only its failure: what it left out is no
        // import.
        if (hr == kBrowseOk)
            ReportLeftOut(m_leftOut);
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::GetOpcTags(%ls): Exception: %hs (Status code = 0x%08X).", url, e.what(),
                          e.GetStatusCode());
        // A failure before any browse (a folder id that is no node id, a
        // read of the folder's own attributes) is said as a browse's is.
        if (!m_errorReported)
            ReportError(BrowseFailureText(e.GetStatusCode(), request.NodeText), request.NodeText);
        hr = kBrowseFailed;
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::GetOpcTags(%ls): An unhandled exception was caught!", url);
        if (!m_errorReported)
            ReportError({}, request.NodeText);
        hr = kBrowseFailed;
    }
    utils::TraceInfo(L"<--COpcUaNodeBrowser::GetOpcTags(%ls): For Node: [%ls] returning %d Tags.", url,
                     request.NodeText.c_str(), request.List ? static_cast<int>(request.List->size()) : 0);
    return hr;
}

// Finds the type path, display path and namespace of the node to be browsed. A cached property
// object is preferred since it needs no request; otherwise the type name is read for the node, and
// the display path stays as the request gave it.
void COpcUaNodeBrowser::FindNodeInfo(const CNodeId& nodeId, int32_t& flags) {
    const std::wstring nodeText = ConvertNodeIdToString(nodeId);
    const std::shared_ptr<CPropertyValues2> cached =
        m_useNodeCacheDirectly ? BaseNodeCache(nodeText) : GetNodeCache(nodeText);
    if (cached) {
        m_typePath = cached->GetStructureTypeId();
        m_displayPath = cached->GetDisplayPath();
        m_typeNamespace = cached->GetStructureTypeNamespace();
        const int32_t kind = cached->GetKind();
        // For these three kinds the children are browsed as members of a structure, which the flag
        // carries on to the browse.
        if (kind == 2 || kind == 3 || kind == 4)
            flags |= kFlagStructureMember;
        return;
    }
    std::wstring typeName;
    uint16_t namespaceIndex = 0;
    GetObjectTypeName(nodeId, typeName, namespaceIndex);
    // A plain folder adds nothing to the type path: left empty, it makes MakeTypePath return the
    // bare name.
    m_typePath = typeName == L"FolderType" ? std::wstring() : typeName;
    m_typeNamespace = GetNamespaceText(namespaceIndex);
}

// Finds out with the smallest browse whether the node has Objects or Variables below it. The
// result tells whether the browse worked; the answer itself is in hasSubTags.
HRESULT COpcUaNodeBrowser::HasSubTags(std::wstring nodeText, bool& hasSubTags) {
    utils::TraceScope scope(L"COpcUaNodeBrowser::HasSubTags", TraceTagBrowser);
    const wchar_t* url = m_settings.Url.c_str();
    try {
        m_deliveredNodes.clear();
        const CNodeId nodeId = ConvertStringToNodeId(nodeText);
        CByteString continuationPoint;
        CBrowseResult result;
        // One reference is enough for the answer. The point is not kept, so if the server has
        // more, BrowseOpcUaObject releases it at once.
        const HRESULT hr = BrowseOpcUaObject(nodeId, CNodeId(0, NodeIds::HierarchicalReferences), 3, 1, false,
                                             continuationPoint, result, 0);
        utils::TraceInfo(L"COpcUaNodeBrowser::HasSubTags(%ls): Browse for Node: [%ls] with MaxNodesToBrowse = %d.", url,
                         nodeText.c_str(), 1);
        const bool some = hr == kBrowseOk && !result.References.empty();
        // Only ever set to true, so the caller must pass false in; a node without children, or a
        // failed browse, leaves it as it was.
        if (some)
            hasSubTags = true;
        utils::TraceInfo(L"COpcUaNodeBrowser::HasSubTags(%ls): It has %ls sub tags for the Node: [%ls].", url,
                         some ? L"one or more" : L"0", nodeText.c_str());
        return hr;
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::HasSubTags(%ls): Exception: %hs (Status code = 0x%08X).", url, e.what(),
                          e.GetStatusCode());
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::HasSubTags(%ls): An unhandled exception was caught!", url);
    }
    return kBrowseFailed;
}

// Turns one browse result into property objects, puts them in the right list, counts them and
// caches them. References that are duplicates, event links or of an unwanted node class are passed
// over.
void COpcUaNodeBrowser::GetObjectValues(const CNodeId&, const CBrowseResult& result, uint32_t nodeClassMask,
                                        PropertyList* list, PropertyList* secondList, int32_t flags) {
    utils::TraceScope scope(L"COpcUaNodeBrowser::GetObjectValues", TraceTagBrowser);
    const wchar_t* url = m_settings.Url.c_str();
    int32_t readIndex = -1;
    std::shared_ptr<Opc::Ua::CReadResponse> response;
    // The attributes are read once for the whole result before the loop. The response has no node
    // ids to match by, so readIndex must keep step with the Variables.
    if (nodeClassMask == 3)
        ReadMultipleNodeAttributes(result, response);
    for (const CReferenceDescription& reference : result.References) {
        // Checked for each reference, as building an object can take time. What was delivered
        // before the cancel stays in the list.
        if (IsCancelled()) {
            utils::TraceInfo(L"COpcUaNodeBrowser::GetObjectValues(%ls): Browse has been 'Canceled' by user.", url);
            break;
        }
        // The duplicate test runs first and also records the node. A node class is a single bit: a
        // Method, 4, gives 0 with mask 3 and is skipped.
        if (IsNodeIdMapped(reference) || (static_cast<uint32_t>(reference.NodeClass) & nodeClassMask) == 0) {
            utils::TraceError(
                L"COpcUaNodeBrowser::GetObjectValues(%ls): Duplicate Node <or> Requested for 'Object' "
                L"but, received 'Variable' or vice versa.",
                url);
            // A skipped Variable gives up its own read results, so that the
            // ones after it keep theirs.
            if (nodeClassMask == 3 && reference.NodeClass == 2)
                readIndex += 3;
            continue;
        }
        std::shared_ptr<CPropertyValues2> object;
        if (nodeClassMask == 1) {
            // With mask 1 only Objects arrive. Folders are told apart by their type definition;
            // the others are built as objects and get -1 as their type text.
            if (IsNumericNode(reference.TypeDefinition, NodeIds::FolderType)) {
                object = GetFolderPropertyValue(reference, flags);
            } else {
                object = GetObjectPropertyValue(reference, flags);
                if (object)
                    object->SetTypeText(-1);
            }
        } else if (nodeClassMask == 3) {
            object = GetNodePropertyValue(reference, response.get(), readIndex, flags);
        }
        if (!object)
            continue;
        // Needs this browser to be owned by a shared_ptr; without one shared_from_this throws.
        object->SetBrowser(shared_from_this());
        if (!IsPropertyMapped(object)) {
            PropertyList* target = (flags & kFlagAllClasses) ? secondList : list;
            if (target)
                target->push_back(object);
            // Counted even when there was no list to put the object in.
            ReportProgress();
        }
        CacheNodeValues(reference, object);
    }
}

// Not a pure test: a node seen for the first time is recorded, so asking twice for the same
// reference gives true the second time. HasNotifier and HasEventSource are hierarchical and so
// turn up in the browse, but they are refused without recording the node, which can then still be
// delivered through another reference.
bool COpcUaNodeBrowser::IsNodeIdMapped(const CReferenceDescription& reference) {
    const CNodeId& type = reference.ReferenceTypeId;
    if (type.GetNamespaceIndex() == 0 && type.GetIdentifierType() == 0 &&
        (type.GetNumeric() == NodeIds::HasNotifier || type.GetNumeric() == NodeIds::HasEventSource))
        return true;
    const CNodeId& node = reference.NodeId.GetNodeId();
    for (const CNodeId& delivered : m_deliveredNodes) {
        if (delivered == node) {
            utils::TraceError(L"COpcUaNodeBrowser::IsNodeIdMapped: Duplicate node id found!");
            return true;
        }
    }
    m_deliveredNodes.push_back(node);
    return false;
}

// An empty node text is not cached. The entry then stays as the caller passed it, which is why
// GetOpcTags tests it before use.
bool COpcUaNodeBrowser::GetTagCache(const std::wstring& nodeText, PropertyList* list, CacheEntry& entry) {
    return !nodeText.empty() && LookUpCache(m_tagCache, nodeText, list, entry);
}

// Has three outcomes. An unknown node gets a new empty entry and false; an incomplete one gives
// its entry and false; a complete one adds its values to the list and gives true.
bool COpcUaNodeBrowser::LookUpCache(std::map<std::wstring, CacheEntry>& cache, const std::wstring& nodeText,
                                    PropertyList* list, CacheEntry& entry) {
    auto found = cache.find(nodeText);
    if (found == cache.end()) {
        // The map and the caller share this object, so what the caller adds after its browse is in
        // the cache without a second lookup.
        entry = std::make_shared<OpcUaPropertyValue>();
        cache.emplace(nodeText, entry);
        return false;
    }
    entry = found->second;
    if (!entry->Complete)
        return false;
    if (list)
        list->insert(list->end(), entry->Values.begin(), entry->Values.end());
    return true;
}

std::shared_ptr<CPropertyValues2> COpcUaNodeBrowser::BaseNodeCache(const std::wstring& nodeText) {
    auto found = m_nodeCache.find(nodeText);
    return found == m_nodeCache.end() ? nullptr : found->second;
}

std::shared_ptr<CPropertyValues2> COpcUaNodeBrowser::GetNodeCache(const std::wstring& nodeText) {
    return BaseNodeCache(nodeText);
}

// This class takes no object for a known one, so GetObjectValues lists each object it builds.
bool COpcUaNodeBrowser::IsPropertyMapped(const std::shared_ptr<CPropertyValues2>&) { return false; }

void COpcUaNodeBrowser::CacheNodeValues(const CReferenceDescription& reference,
                                        const std::shared_ptr<CPropertyValues2>& object) {
    // Variables are not kept here, and neither are nodes that IsFolderType accepts; FindNodeInfo
    // reads the type of those again.
    if (!object || reference.NodeClass == 2)
        return;
    const CNodeId& nodeId = reference.NodeId.GetNodeId();
    if (IsFolderType(nodeId))
        return;
    // Emplace keeps the object already stored for a node, so the first path by which it was
    // reached stays in force.
    m_nodeCache.emplace(ConvertNodeIdToString(nodeId), object);
}

// Forgets a node and, through its cached list, what was found below it. The protected node keeps
// its own property object, but its list goes like the others.
void COpcUaNodeBrowser::RemoveFromCache(std::wstring nodeText) {
    if (nodeText != m_protectedNode)
        m_nodeCache.erase(nodeText);
    auto found = m_tagCache.find(nodeText);
    if (found == m_tagCache.end())
        return;
    // Erased first: a node listed below itself ends the walk.
    const PropertyList values = found->second->Values;
    // The copy above keeps the child objects alive for the walk. If A lists B and B lists A, both
    // entries are gone when A comes up again, and that call returns at the lookup.
    m_tagCache.erase(found);
    for (const auto& object : values) {
        if (object)
            RemoveFromCache(object->GetIdText());
    }
}

// Remembers where the tree starts. A text that is no node id is traced and leaves the former root
// in place.
void COpcUaNodeBrowser::SetRootNode(const std::wstring& nodeText) {
    CNodeId nodeId;
    try {
        nodeId = ConvertStringToNodeId(nodeText);
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::SetRootNode(%ls): Node: %ls, An unhandled exception was caught!",
                          m_settings.Url.c_str(), nodeText.c_str());
        return;
    }
    if (IsFolderType(nodeId)) {
        m_rootIsFolder = true;
        m_rootDisplayPath.clear();
        m_rootName.clear();
    } else {
        m_rootIsFolder = false;
        // Takes the display path of the latest request, so the order of calls matters: the paths
        // must already belong to this node.
        m_rootDisplayPath = m_displayPath;
        m_rootName = ReadDisplayName(nodeId);
    }
}

// Puts the current type path before a member's name: "Motor" and "Speed" give "Motor.Speed", and
// an empty path gives just "Speed", without a leading dot.
std::wstring COpcUaNodeBrowser::MakeTypePath(const std::wstring& name) const {
    return m_typePath.empty() ? name : m_typePath + L"." + name;
}

// Joins in the same way, but with the display path, which can differ from the type path for the
// same node.
std::wstring COpcUaNodeBrowser::MakeDisplayPath(const std::wstring& name) const {
    return m_displayPath.empty() ? name : m_displayPath + L"." + name;
}

}  // namespace QvUaBrowser
