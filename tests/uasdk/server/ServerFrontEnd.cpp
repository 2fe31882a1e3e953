/*
 * Answers OPC UA service requests in tests by passing them to a list of namespaces. Route
 * registers a handler per service with the endpoint; it finds the session by the request's token,
 * builds the response, lets the matching Service specialization size and mark the results, and
 * then runs each namespace in the order added, with one shared context. Marking has to come first,
 * because it settles the items that no namespace will answer. The namespaces, the session look-up
 * and the default sessions are guarded by mutex_, which is not held while namespaces run.
 */
#include "ServerFrontEnd.h"

#include <algorithm>

#include "ServiceCallContext.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/BrowseNextRequest.h"
#include "uasdk/encoding/generated/BrowseNextResponse.h"
#include "uasdk/encoding/generated/BrowseRequest.h"
#include "uasdk/encoding/generated/BrowseResponse.h"
#include "uasdk/encoding/generated/CallRequest.h"
#include "uasdk/encoding/generated/CallResponse.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/RegisterNodesRequest.h"
#include "uasdk/encoding/generated/RegisterNodesResponse.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsRequest.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsResponse.h"
#include "uasdk/encoding/generated/UnregisterNodesRequest.h"
#include "uasdk/encoding/generated/UnregisterNodesResponse.h"
#include "uasdk/encoding/generated/WriteRequest.h"
#include "uasdk/encoding/generated/WriteResponse.h"
#include "uasdk/server/ContinuationPoint.h"
#include "uasdk/server/NamespaceBase.h"

namespace pexol::test {
namespace {

using namespace Opc::Ua;
using Sdk::Server::CNamespaceBase;
using Sdk::Server::IContinuationPointMgt;
using Sdk::Server::IServiceContext;
using Sdk::Server::ISvcSetAttribute;
using Sdk::Server::ISvcSetMethod;
using Sdk::Server::ISvcSetView;

constexpr uint32_t kBadNodeIdInvalid = 0x80330000u;
constexpr uint32_t kBadNodeIdUnknown = 0x80340000u;
constexpr uint32_t kBadNothingToDo = 0x800F0000u;
constexpr uint32_t kBadSessionIdInvalid = 0x80250000u;
constexpr uint32_t kBadContinuationPointInvalid = 0x804A0000u;

using NamespaceList = std::vector<std::shared_ptr<CNamespaceBase>>;

// Compares the namespace index only. A node that does not exist in a served namespace still
// passes, and its status is left to that namespace.
bool Served(const NamespaceList& namespaces, const CNodeId& nodeId) {
    const uint16_t index = nodeId.GetNamespaceIndex();
    return std::any_of(namespaces.begin(), namespaces.end(),
                       [index](const auto& ns) { return ns->get_NamespaceIndex() == index; });
}

// What the front end does with one service: the items of a request, how
// their results are sized and marked before the namespaces see them, and
// which handler of a namespace answers.
template <class Request, class Response>
struct Service;

// Sizes the results to the items and gives an item no namespace takes the
// status `unserved` answers for it (0: left as is).
template <class Items, class Results, class Unserved>
void SizeAndMark(const Items& items, Results& results, Unserved unserved) {
    // Result i belongs to item i, so the sizes must match before any namespace writes by index.
    // unserved is called exactly once per item and in order, which matters for BrowseNext, where
    // the call also removes continuation points.
    results.resize(items.size());
    for (size_t i = 0; i < static_cast<size_t>(items.size()); ++i)
        if (const uint32_t status = unserved(items[i]))
            results[i].StatusCode = status;
}

// The primary template has no definition, so routing a pair of types without a specialization
// fails to compile. Each specialization offers Prepare, which returns the number of items so that
// Route can refuse an empty request, and Run, which calls one namespace.
template <>
struct Service<CBrowseRequest, CBrowseResponse> {
    static size_t Prepare(CBrowseRequest& request, CBrowseResponse& response, const NamespaceList& namespaces,
                          IContinuationPointMgt&) {
        SizeAndMark(request.NodesToBrowse, response.Results, [&](const CBrowseDescription& item) {
            return Served(namespaces, item.NodeId) ? 0 : kBadNodeIdUnknown;
        });
        return request.NodesToBrowse.size();
    }
    static void Run(CNamespaceBase& ns, const std::shared_ptr<IServiceContext>& context) {
        static_cast<ISvcSetView&>(ns).Browse(context);
    }
};

template <>
struct Service<CBrowseNextRequest, CBrowseNextResponse> {
    // Points the session does not hold are invalid; released points are
    // forgotten here and reach no namespace.
    static size_t Prepare(CBrowseNextRequest& request, CBrowseNextResponse& response, const NamespaceList&,
                          IContinuationPointMgt& points) {
        constexpr uint32_t browse = Sdk::Server::ContinuationPointKind_Browse;
        // The return type is spelled out because the lambda returns both a uint32_t constant and a
        // plain 0, and deduction would reject the mix. The points come from the caller's session,
        // so an identifier held by another session is invalid here.
        SizeAndMark(request.ContinuationPoints, response.Results, [&](const CByteString& identifier) -> uint32_t {
            if (!points.GetContinuationPoint(browse, identifier))
                return kBadContinuationPointInvalid;
            // Removal happens during marking, so an identifier listed twice in a release request
            // gets 0 the first time and kBadContinuationPointInvalid the second time, when it is
            // already gone.
            if (request.ReleaseContinuationPoints)
                points.RemoveContinuationPoint(browse, identifier);
            return 0;
        });
        return request.ContinuationPoints.size();
    }
    static void Run(CNamespaceBase& ns, const std::shared_ptr<IServiceContext>& context) {
        const auto& request = dynamic_cast<const CBrowseNextRequest&>(context->get_Request());
        // After a release Prepare has already removed the points, so there is nothing left for a
        // namespace to continue.
        if (!request.ReleaseContinuationPoints)
            static_cast<ISvcSetView&>(ns).BrowseNext(context);
    }
};

template <>
struct Service<CTranslateBrowsePathsToNodeIdsRequest, CTranslateBrowsePathsToNodeIdsResponse> {
    static size_t Prepare(CTranslateBrowsePathsToNodeIdsRequest& request,
                          CTranslateBrowsePathsToNodeIdsResponse& response, const NamespaceList& namespaces,
                          IContinuationPointMgt&) {
        // Only the starting node decides whether a path is served; the namespaces of the target
        // names play no part.
        SizeAndMark(request.BrowsePaths, response.Results, [&](const CBrowsePath& item) {
            return Served(namespaces, item.StartingNode) ? 0 : kBadNodeIdUnknown;
        });
        return request.BrowsePaths.size();
    }
    static void Run(CNamespaceBase& ns, const std::shared_ptr<IServiceContext>& context) {
        static_cast<ISvcSetView&>(ns).TranslateBrowsePathsToNodeIds(context);
    }
};

template <>
struct Service<CRegisterNodesRequest, CRegisterNodesResponse> {
    static size_t Prepare(CRegisterNodesRequest& request, CRegisterNodesResponse& response, const NamespaceList&,
                          IContinuationPointMgt&) {
        // This response carries ids and no status per item, so a node of an unserved namespace
        // cannot be marked here. The list is only sized, ready for namespaces to write by index.
        response.RegisteredNodeIds.resize(request.NodesToRegister.size());
        return request.NodesToRegister.size();
    }
    static void Run(CNamespaceBase& ns, const std::shared_ptr<IServiceContext>& context) {
        static_cast<ISvcSetView&>(ns).RegisterNodes(context);
    }
};

template <>
struct Service<CUnregisterNodesRequest, CUnregisterNodesResponse> {
    static size_t Prepare(CUnregisterNodesRequest& request, CUnregisterNodesResponse&, const NamespaceList&,
                          IContinuationPointMgt&) {
        // The response has no list to size, so the count is all that is needed, and it still makes
        // an empty request fail.
        return request.NodesToUnregister.size();
    }
    static void Run(CNamespaceBase& ns, const std::shared_ptr<IServiceContext>& context) {
        static_cast<ISvcSetView&>(ns).UnregisterNodes(context);
    }
};

template <>
struct Service<CReadRequest, CReadResponse> {
    static size_t Prepare(CReadRequest& request, CReadResponse& response, const NamespaceList& namespaces,
                          IContinuationPointMgt&) {
        SizeAndMark(request.NodesToRead, response.Results,
                    [&](const CReadValueId& item) { return Served(namespaces, item.NodeId) ? 0 : kBadNodeIdUnknown; });
        return request.NodesToRead.size();
    }
    static void Run(CNamespaceBase& ns, const std::shared_ptr<IServiceContext>& context) {
        static_cast<ISvcSetAttribute&>(ns).Read(context);
    }
};

template <>
struct Service<CWriteRequest, CWriteResponse> {
    static size_t Prepare(CWriteRequest& request, CWriteResponse& response, const NamespaceList& namespaces,
                          IContinuationPointMgt&) {
        // The results of a write are bare status codes, without the StatusCode member that
        // SizeAndMark writes to, so the same marking is done by hand.
        response.Results.resize(request.NodesToWrite.size());
        for (size_t i = 0; i < static_cast<size_t>(request.NodesToWrite.size()); ++i)
            if (!Served(namespaces, request.NodesToWrite[i].NodeId))
                response.Results[i] = kBadNodeIdUnknown;
        return request.NodesToWrite.size();
    }
    static void Run(CNamespaceBase& ns, const std::shared_ptr<IServiceContext>& context) {
        static_cast<ISvcSetAttribute&>(ns).Write(context);
    }
};

template <>
struct Service<CCallRequest, CCallResponse> {
    // The method handlers pass over items without ObjectId or MethodId.
    static size_t Prepare(CCallRequest& request, CCallResponse& response, const NamespaceList& namespaces,
                          IContinuationPointMgt&) {
        SizeAndMark(request.MethodsToCall, response.Results, [&](const CCallMethodRequest& item) -> uint32_t {
            // Has to come before Served: CNodeId(0, 0) is null but has namespace index 0, so with
            // namespace 0 served it would pass unmarked and, as the handlers skip it, never get an
            // error. The namespace that answers is then chosen by MethodId, not by ObjectId.
            if (item.ObjectId.IsNull() || item.MethodId.IsNull())
                return kBadNodeIdInvalid;
            return Served(namespaces, item.MethodId) ? 0 : kBadNodeIdUnknown;
        });
        return request.MethodsToCall.size();
    }
    static void Run(CNamespaceBase& ns, const std::shared_ptr<IServiceContext>& context) {
        static_cast<ISvcSetMethod&>(ns).Call(context);
    }
};

}  // namespace

// The limit is only stored here and takes effect when DefaultSession creates a session. The routed
// handlers capture this, so the endpoint must not call them once the object is gone.
ServerFrontEnd::ServerFrontEnd(const std::shared_ptr<IStack>& stack, uint16_t maxBrowseContinuationPoints)
    : maxBrowsePoints_(maxBrowseContinuationPoints) {
    endpoint_ = std::make_unique<UaTestEndpoint>(stack);
    endpoint_->AnswerGetEndpoints();
    Route<CBrowseRequest, CBrowseResponse>(utils::UaServiceId::Browse);
    Route<CBrowseNextRequest, CBrowseNextResponse>(utils::UaServiceId::BrowseNext);
    Route<CTranslateBrowsePathsToNodeIdsRequest, CTranslateBrowsePathsToNodeIdsResponse>(
        utils::UaServiceId::TranslateBrowsePathsToNodeIds);
    Route<CRegisterNodesRequest, CRegisterNodesResponse>(utils::UaServiceId::RegisterNodes);
    Route<CUnregisterNodesRequest, CUnregisterNodesResponse>(utils::UaServiceId::UnregisterNodes);
    Route<CReadRequest, CReadResponse>(utils::UaServiceId::Read);
    Route<CWriteRequest, CWriteResponse>(utils::UaServiceId::Write);
    Route<CCallRequest, CCallResponse>(utils::UaServiceId::Call);
}

ServerFrontEnd::~ServerFrontEnd() = default;

// The order of adding is the order in which namespaces run. A request already in progress works on
// its own copy of the list and does not see the new entry.
void ServerFrontEnd::AddNamespace(const std::shared_ptr<CNamespaceBase>& ns) {
    std::lock_guard lock(mutex_);
    namespaces_.push_back(ns);
}

// Goes straight to the endpoint and past Route, so such a handler gets no session check, no
// response built for it and no call to the namespaces. That suits services that set up a session
// before a token exists.
void ServerFrontEnd::OnSessionService(utils::UaServiceId service, Handler handler) {
    endpoint_->on(static_cast<int32_t>(service), std::move(handler));
}

// A look-up set here replaces the default sessions entirely; setting an empty one brings them
// back.
void ServerFrontEnd::SetSessionLookup(SessionLookup lookup) {
    std::lock_guard lock(mutex_);
    lookup_ = std::move(lookup);
}

// Returns a copy, so the lock is released before any namespace handler runs and a slow handler
// does not block AddNamespace.
std::vector<std::shared_ptr<CNamespaceBase>> ServerFrontEnd::Namespaces() const {
    std::lock_guard lock(mutex_);
    return namespaces_;
}

// Copies the look-up under the lock and calls it after releasing it. DefaultSession takes mutex_
// itself, and a look-up supplied by a test may call back into the front end. A null answer from
// either becomes kBadSessionIdInvalid.
std::shared_ptr<IContinuationPointMgt> ServerFrontEnd::SessionOf(const CNodeId& token) {
    SessionLookup lookup;
    {
        std::lock_guard lock(mutex_);
        lookup = lookup_;
    }
    std::shared_ptr<IContinuationPointMgt> points = lookup ? lookup(token) : DefaultSession(token);
    if (!points)
        throw CStatusCodeException(kBadSessionIdInvalid);
    return points;
}

// Accepts any token that is not null and creates its store on first use. Later requests with the
// same token get the same store, which is how BrowseNext finds the points an earlier Browse left
// behind.
std::shared_ptr<IContinuationPointMgt> ServerFrontEnd::DefaultSession(const CNodeId& token) {
    if (token.IsNull())
        throw CStatusCodeException(kBadSessionIdInvalid);
    std::lock_guard lock(mutex_);
    // For a new token operator[] inserts an empty pointer. Holding it by reference means the
    // assignment below fills the map entry itself and not a copy.
    std::shared_ptr<IContinuationPointMgt>& points = sessions_[token];
    if (!points)
        points = std::make_shared<Sdk::Server::CContinuationPointStore>(maxBrowsePoints_, uint16_t{0});
    return points;
}

template <class Request, class Response>
void ServerFrontEnd::Route(utils::UaServiceId service) {
    endpoint_->on(static_cast<int32_t>(service), [this](const IEncodeable& received) -> std::unique_ptr<IEncodeable> {
        // The endpoint owns the decoded request and keeps it for the call;
        // the handlers take it through the context's mutable interface.
        auto& request = const_cast<Request&>(dynamic_cast<const Request&>(received));
        // The session comes first, so a request with a bad token fails before its items are looked
        // at and before any continuation point is released.
        std::shared_ptr<IContinuationPointMgt> points = SessionOf(request.RequestHeader.AuthenticationToken);
        std::unique_ptr<Response> response = UaTestEndpoint::ResponseTo<Response>(request);
        const NamespaceList namespaces = Namespaces();
        // An exception replaces the whole response, while the marks made by Prepare affect single
        // items only.
        if (Service<Request, Response>::Prepare(request, *response, namespaces, *points) == 0)
            throw CStatusCodeException(kBadNothingToDo);
        // points is moved only now because Prepare still needed it. The context gets the same
        // response object that is returned below, so what the handlers write through it reaches
        // the client.
        const auto context = std::make_shared<Opc::Ua::test::ServiceCallContext>(request, *response, std::move(points));
        // Each namespace gets the whole request, not a share of it. If one throws, the later ones
        // do not run and the response is dropped.
        for (const auto& ns : namespaces)
            Service<Request, Response>::Run(*ns, context);
        return response;
    });
}

}  // namespace pexol::test
