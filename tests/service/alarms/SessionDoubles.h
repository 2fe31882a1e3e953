// Stand-ins for what the service asks of a client session: a session
// that passes every call to a real one unless a test replaces it, a view
// service answering from a table of HasSubtype references (in pages, with
// continuation points) and a subscription service that records what is
// asked of the server before it passes it on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "uasdk/base/Exceptions.h"
#include "uasdk/client/NodeMapper.h"
#include "uasdk/client/Session.h"
#include "uasdk/client/Subscription.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/BrowsePathResult.h"
#include "uasdk/encoding/generated/BrowseResult.h"
#include "uasdk/encoding/generated/CreateSubscriptionRequest.h"
#include "uasdk/encoding/generated/MonitoredItemCreateRequest.h"
#include "uasdk/encoding/generated/MonitoredItemCreateResult.h"

namespace QvDAS::test {

using namespace Opc::Ua;
using namespace Opc::Ua::Sdk::Client;

constexpr uint32_t BadNotImplemented = 0x80400000;

// Sets the namespace and a string identifier separately; the two-argument constructor used
// elsewhere here takes a numeric one.
inline CNodeId StringNodeId(uint16_t namespaceIndex, const std::wstring& text) {
    CNodeId nodeId;
    nodeId.SetNamespaceIndex(namespaceIndex);
    nodeId.SetString(text);
    return nodeId;
}

// Being noreturn, it can be the whole body of an override that has to return a value. It throws
// the SDK's status exception, so code under test that handles failed services may catch it: an
// unexpected call then looks like a refused service.
[[noreturn]] inline void NotHere() { throw CStatusCodeException(BadNotImplemented, "not in this test"); }

// The real session's answers, or the test's where it set one.
class SessionDouble : public ISession {
public:
    // Without an inner session the double still constructs and answers for its name, its state and
    // its last answer time; a call that needs the real session and has no replacement ends in
    // NotHere.
    explicit SessionDouble(std::shared_ptr<ISession> inner = nullptr) : inner_(std::move(inner)) {}

    // Each function that is set wins over the inner session, and is called anew on every get. A
    // test can therefore swap what its function returns between two calls without making a new
    // session.
    std::function<std::shared_ptr<INodeMapper>()> nodeMapper;
    std::function<std::shared_ptr<ISvcSetView>()> view;
    std::function<std::shared_ptr<ISubscriptionMgt>()> subscriptions;
    std::function<std::shared_ptr<ISvcSetAttribute>()> attributes;
    std::function<std::shared_ptr<ISvcSetMethod>()> methods;
    std::function<int32_t()> state;

    std::wstring get_SessionName() override { return inner_ ? inner_->get_SessionName() : L"double"; }
    std::shared_ptr<CEndpointDescription> get_EndpointDescription() override {
        return Inner().get_EndpointDescription();
    }
    std::shared_ptr<CUserNameIdentityToken> CreateUserNameIdentityToken(const std::wstring& user,
                                                                        const std::wstring& password) override {
        return Inner().CreateUserNameIdentityToken(user, password);
    }
    std::shared_ptr<CX509IdentityToken> CreateX509IdentityToken(const CByteString* certificate) override {
        return Inner().CreateX509IdentityToken(certificate);
    }
    std::shared_ptr<CIssuedIdentityToken> CreateIssuedIdentityToken(const CByteString* tokenData) override {
        return Inner().CreateIssuedIdentityToken(tokenData);
    }
    void set_PreferredTransportProfileUri(const std::wstring& uri) override {
        Inner().set_PreferredTransportProfileUri(uri);
    }
    void set_PreferredSecurityPolicyUri(const std::wstring& uri) override {
        Inner().set_PreferredSecurityPolicyUri(uri);
    }
    void set_PreferredMessageSecurityMode(int32_t mode) override { Inner().set_PreferredMessageSecurityMode(mode); }
    void set_UserNamePwd(const std::wstring& user, const std::wstring& password) override {
        Inner().set_UserNamePwd(user, password);
    }
    void Create() override { Inner().Create(); }
    void Activate(const BuiltInArray<std::wstring>& localeIds, const std::shared_ptr<CUserIdentityToken>& token,
                  const std::shared_ptr<CSignatureData>& signature) override {
        Inner().Activate(localeIds, token, signature);
    }
    void Close(bool deleteSubscriptions) override { Inner().Close(deleteSubscriptions); }
    // Not passed on, even when there is an inner session.
    void Reserved() override {}
    int32_t get_SessionState() override {
        if (state)
            return state();
        // With neither a state function nor an inner session the double reports an activated
        // session, so code that checks the state first can go on.
        return inner_ ? inner_->get_SessionState() : SessionStateActivated;
    }
    std::shared_ptr<INodeMapper> get_NodeMapper() override {
        return nodeMapper ? nodeMapper() : Inner().get_NodeMapper();
    }
    std::shared_ptr<ISvcSetView> get_SvcSetView() override { return view ? view() : Inner().get_SvcSetView(); }
    std::shared_ptr<ISvcSetAttribute> get_SvcSetAttribute() override {
        return attributes ? attributes() : Inner().get_SvcSetAttribute();
    }
    std::shared_ptr<ISvcSetMethod> get_SvcSetMethod() override {
        return methods ? methods() : Inner().get_SvcSetMethod();
    }
    std::shared_ptr<Opc::Ua::Sdk::OperationLimits> get_OperationLimits() override {
        return Inner().get_OperationLimits();
    }
    void set_CheckSessionCycle(int64_t cycle) override { Inner().set_CheckSessionCycle(cycle); }
    void SetAutoReconnect(bool enable, int64_t periodMs, bool reconnectMode) override {
        Inner().SetAutoReconnect(enable, periodMs, reconnectMode);
    }
    std::shared_ptr<ISvcSetMonitoredItem> get_SvcSetMonitoredItem() override {
        return Inner().get_SvcSetMonitoredItem();
    }
    std::shared_ptr<ISvcSetSubscription> get_SvcSetSubscription() override { return Inner().get_SvcSetSubscription(); }
    std::shared_ptr<ISvcSetQuery> get_SvcSetQuery() override { return Inner().get_SvcSetQuery(); }
    std::shared_ptr<ISvcSetNodeManagement> get_SvcSetNodeManagement() override {
        return Inner().get_SvcSetNodeManagement();
    }
    std::shared_ptr<IDataTypeMgt> get_DataTypeMgt() override { return Inner().get_DataTypeMgt(); }
    std::shared_ptr<ISubscriptionMgt> get_SubscriptionMgt() override {
        return subscriptions ? subscriptions() : Inner().get_SubscriptionMgt();
    }
    int64_t GetLastAnswerTime() const override { return inner_ ? inner_->GetLastAnswerTime() : 0; }

private:
    // The check is made at the call and not in the constructor, so a test needs an inner session
    // only for the calls it neither replaces nor avoids.
    ISession& Inner() {
        if (!inner_)
            NotHere();
        return *inner_;
    }
    std::shared_ptr<ISession> inner_;
};

// A server's namespace table, and nothing else.
class NamespaceTableDouble : public INodeMapper {
public:
    // The position in the list is the server's namespace index: with four entries the last URI has
    // index 3. Ids a test builds for the server must use that position.
    explicit NamespaceTableDouble(std::vector<std::wstring> serverNamespaces)
        : server_(serverNamespaces.begin(), serverNamespaces.end()) {}
    BuiltInArray<std::wstring> get_ClientNamespaces() override { NotHere(); }
    void set_ClientNamespaces(const BuiltInArray<std::wstring>&) override { NotHere(); }
    BuiltInArray<std::wstring> get_ServerNamespaces() override { return server_; }
    // The mapping calls throw, so code tested with this double has to translate ids from the
    // server's table by itself.
    bool MapToClient(CNodeId&, const std::wstring&) override { NotHere(); }
    bool MapToClient(CNodeId&) override { NotHere(); }
    bool MapToClient(CMonitoringParameters&) override { NotHere(); }
    bool MapToServer(CNodeId&, const std::wstring&) override { NotHere(); }
    bool MapToServer(CNodeId&) override { NotHere(); }
    bool MapToServer(CMonitoringParameters&) override { NotHere(); }

private:
    BuiltInArray<std::wstring> server_;
};

// HasSubtype references by parent, answered pageSize at a time; a node
// without an entry has no subtypes. A node may also answer with a bad
// status or a service fault.
class TypeTreeView : public ISvcSetView {
public:
    // Holds an id and not a nested node, so a table can describe a loop: A lists B, and B lists A
    // again.
    struct Subtype {
        CNodeId nodeId;
        std::wstring name;
    };

    std::map<CNodeId, std::vector<Subtype>> subtypes;
    // For a node listed here the browse returns normally with this status and no references; for
    // one in faults it throws. If a node is in both, the fault wins.
    std::map<CNodeId, uint32_t> badStatus;
    std::map<CNodeId, uint32_t> faults;
    // Must be at least 1. With 0 a node that has subtypes would answer empty pages whose
    // continuation point leads back to the same offset, without end.
    size_t pageSize = 1000;
    // Each browsed node, and how many continuation points were followed.
    std::vector<CNodeId> browsed;
    size_t nextCalls = 0;

    CBrowseResult BrowseNode(const CBrowseDescription& description) override {
        // Recorded before any check, so nodes whose browse is refused or fails are in the list
        // too, in the order they were asked.
        browsed.push_back(description.NodeId);
        // The table holds only forward HasSubtype references (type id 45), so another question
        // would get a wrong answer. It throws a logic_error and not a status exception, to keep a
        // wrongly built request apart from a service fault.
        if (description.ReferenceTypeId != CNodeId(0, 45) || !description.IncludeSubtypes ||
            description.BrowseDirection != 0 || description.ResultMask != 63)
            throw std::logic_error("not a browse for subtypes");
        if (auto fault = faults.find(description.NodeId); fault != faults.end())
            throw CStatusCodeException(fault->second, "browse refused");
        CBrowseResult result;
        if (auto bad = badStatus.find(description.NodeId); bad != badStatus.end()) {
            result.StatusCode = bad->second;
            return result;
        }
        return Page(description.NodeId, 0);
    }
    CBrowseResult BrowseNextPoint(const CByteString& point, bool release) override {
        // The first page comes from BrowseNode and is not counted: four subtypes at a page size of
        // 1 make three calls here. A release counts as well, but answers with an empty result.
        ++nextCalls;
        if (release)
            return {};
        // A point that was never handed out makes at() throw std::out_of_range. The entry stays
        // after use, so the same point gives the same page again.
        const auto [nodeId, offset] = pending_.at(point);
        return Page(nodeId, offset);
    }
    std::shared_ptr<CBrowseResponse> Browse(CBrowseRequest&) override { NotHere(); }
    std::shared_ptr<CBrowseNextResponse> BrowseNext(CBrowseNextRequest&) override { NotHere(); }
    std::shared_ptr<CTranslateBrowsePathsToNodeIdsResponse> TranslateBrowsePathsToNodeIds(
        CTranslateBrowsePathsToNodeIdsRequest&) override {
        NotHere();
    }
    CBrowsePathResult TranslateBrowsePath(const CBrowsePath&) override { NotHere(); }
    std::shared_ptr<CRegisterNodesResponse> RegisterNodes(CRegisterNodesRequest&) override { NotHere(); }
    CNodeId RegisterNode(const CNodeId&) override { NotHere(); }
    std::shared_ptr<CUnregisterNodesResponse> UnregisterNodes(CUnregisterNodesRequest&) override { NotHere(); }
    void UnregisterNode(const CNodeId&) override { NotHere(); }

private:
    // Answers with the subtypes from offset on, at most pageSize of them. Five subtypes at a page
    // size of 2 come as offsets 0, 2 and 4, with 2, 2 and 1 references; the first two pages carry
    // a continuation point and the last has none.
    CBrowseResult Page(const CNodeId& nodeId, size_t offset) {
        CBrowseResult result;
        const auto found = subtypes.find(nodeId);
        // A node missing from the table is a leaf: the result has no references and keeps its
        // default status.
        if (found == subtypes.end())
            return result;
        const std::vector<Subtype>& all = found->second;
        for (size_t i = offset; i < all.size() && i < offset + pageSize; ++i) {
            CReferenceDescription reference;
            reference.ReferenceTypeId = CNodeId(0, 45);
            reference.IsForward = true;
            reference.NodeId = CExpandedNodeId(all[i].nodeId);
            reference.BrowseName = CQualifiedName(all[i].nodeId.GetNamespaceIndex(), all[i].name);
            result.References.push_back(reference);
        }
        // Strictly less, so a list that ends exactly at the page's edge gets no point to an empty
        // page: with four subtypes, offset 2 and size 2, 4 < 4 is false.
        if (offset + pageSize < all.size()) {
            // The first byte numbers the points 1, 2, 3 and so on, which works because entries are
            // never erased. One byte tells 256 points apart in a view; the next would take the
            // number, and the entry, of the first.
            const uint8_t bytes[] = {static_cast<uint8_t>(pending_.size() + 1), 0xCC};
            result.ContinuationPoint.Set(sizeof bytes, bytes);
            pending_[result.ContinuationPoint] = {nodeId, offset + pageSize};
        }
        return result;
    }
    std::map<CByteString, std::pair<CNodeId, size_t>> pending_;
};

// What the event subscription asks of the server: the subscription's and
// the items' parameters, passed on to the real subscription service.
class RecordingSubscriptions : public ISubscriptionMgt {
public:
    // The inner service is used without a check, so it must not be null.
    explicit RecordingSubscriptions(std::shared_ptr<ISubscriptionMgt> inner) : inner_(std::move(inner)) {}

    // One call to CreateMonitoredItems. The results stay empty if the real subscription returned
    // none.
    struct Items {
        int32_t timestamps = -1;
        std::vector<CMonitoredItemCreateRequest> requests;
        std::vector<CMonitoredItemCreateResult> results;
    };

    std::shared_ptr<ISubscription> CreateSubscription(const CCreateSubscriptionRequest& request,
                                                      const std::shared_ptr<ISubscriber>& subscriber) override {
        {
            // The lock covers the recording only and is released before the real service is
            // called, so a slow call does not block a test reading the records. As the request is
            // stored first, it is listed even if the creation throws.
            std::lock_guard lock(mutex_);
            subscriptionRequests_.push_back(request);
        }
        // The caller gets a wrapper and not the real subscription, since the items are requested
        // on that object and would otherwise pass by unrecorded.
        return std::make_shared<Subscription>(*this, inner_->CreateSubscription(request, subscriber));
    }
    void DeleteSubscription(const std::shared_ptr<ISubscription>& subscription) override {
        // The real service gets back the object it made itself, not the wrapper. A subscription
        // that is not one of these wrappers goes through as it is.
        auto recorded = std::dynamic_pointer_cast<Subscription>(subscription);
        inner_->DeleteSubscription(recorded ? recorded->inner : subscription);
    }
    void DeleteAllSubscriptions() override { inner_->DeleteAllSubscriptions(); }

    // Returns a copy made under the lock, so the test can go through it while other threads add
    // requests.
    std::vector<CCreateSubscriptionRequest> SubscriptionRequests() {
        std::lock_guard lock(mutex_);
        return subscriptionRequests_;
    }
    std::vector<Items> ItemCalls() {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    struct Subscription : ISubscription {
        Subscription(RecordingSubscriptions& owner, std::shared_ptr<ISubscription> inner)
            : owner(owner), inner(std::move(inner)) {}
        uint32_t get_SubscriptionId() override { return inner->get_SubscriptionId(); }
        double get_RevisedPublishingInterval() override { return inner->get_RevisedPublishingInterval(); }
        uint32_t get_RevisedLifetimeCount() override { return inner->get_RevisedLifetimeCount(); }
        uint32_t get_RevisedMaxKeepAliveCount() override { return inner->get_RevisedMaxKeepAliveCount(); }
        std::shared_ptr<CEncodeableArray<CMonitoredItemCreateResult>> CreateMonitoredItems(
            int32_t timestamps, const CEncodeableArray<CMonitoredItemCreateRequest>& items) override {
            // The real call comes first, without the lock, as its results belong in the record.
            // Unlike a subscription request, a call that throws here leaves no entry.
            auto results = inner->CreateMonitoredItems(timestamps, items);
            Items call{timestamps, {items.begin(), items.end()}, {}};
            if (results)
                call.results.assign(results->begin(), results->end());
            std::lock_guard lock(owner.mutex_);
            owner.items_.push_back(std::move(call));
            return results;
        }
        std::shared_ptr<BuiltInArray<CStatusCode>> DeleteMonitoredItems(BuiltInArray<uint32_t>& ids) override {
            return inner->DeleteMonitoredItems(ids);
        }
        void ModifyLifetime(uint32_t count) override { inner->ModifyLifetime(count); }
        // A plain reference: the recording service must outlive each subscription it hands out, as
        // creating items writes to its list.
        RecordingSubscriptions& owner;
        std::shared_ptr<ISubscription> inner;
    };

    std::shared_ptr<ISubscriptionMgt> inner_;
    std::mutex mutex_;
    std::vector<CCreateSubscriptionRequest> subscriptionRequests_;
    std::vector<Items> items_;
};

}  // namespace QvDAS::test
