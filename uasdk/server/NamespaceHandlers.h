// The service handler parts a namespace object carries. Each knows its
// namespace and, while it is built, adds the service numbers it answers
// (the bits of uasdk/stack/ServiceList.h) to the namespace's supported
// services. The services themselves come with the server's service sets.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "uasdk/server/ServiceContext.h"

namespace Opc::Ua {
class CCallMethodRequest;
class CCallMethodResult;
class CCondition;
class CContentFilter;
class CMonitoredItemCreateRequest;
class CMonitoredItemCreateResult;
class CNodeId;
class INode;
template <class T>
class CEncodeableArray;
}  // namespace Opc::Ua

namespace utils {
class TraceScope;
}  // namespace utils

namespace Opc::Ua::Sdk::Server {

class CNamespaceRoot;

// Service numbers as bits of a service mask.
constexpr uint64_t ServiceBit(unsigned serviceNumber) { return uint64_t{1} << serviceNumber; }

class CNamespaceHandlerPart {
protected:
    CNamespaceHandlerPart(CNamespaceRoot* ns, uint64_t services, const wchar_t* className);
    // Virtual, so a namespace deleted through any of its handler parts goes
    // as a whole.
    virtual ~CNamespaceHandlerPart();
    CNamespaceHandlerPart(const CNamespaceHandlerPart&) = delete;
    CNamespaceHandlerPart& operator=(const CNamespaceHandlerPart&) = delete;

    CNamespaceRoot* Namespace() const { return m_namespace; }

private:
    CNamespaceRoot* m_namespace;
    const wchar_t* m_className;
};

// Browse (13), BrowseNext (14), TranslateBrowsePathsToNodeIds (15),
// RegisterNodes (16), UnregisterNodes (17).
class CNamespace_View : public CNamespaceHandlerPart, public ISvcSetView {
public:
    static constexpr uint64_t Services =
        ServiceBit(13) | ServiceBit(14) | ServiceBit(15) | ServiceBit(16) | ServiceBit(17);
    explicit CNamespace_View(CNamespaceRoot* ns);
    uint64_t GetSupportedServices() const { return Services; }

    // A status exception of one item becomes that item's status; any other
    // exception leaves the call.
    void Browse(const std::shared_ptr<IServiceContext>& context) override;
    void BrowseNext(const std::shared_ptr<IServiceContext>& context) override;
    void TranslateBrowsePathsToNodeIds(const std::shared_ptr<IServiceContext>& context) override;
    // A null NodeId of this namespace ends the loop with the service result
    // BadNodeIdInvalid.
    void RegisterNodes(const std::shared_ptr<IServiceContext>& context) override;
    void UnregisterNodes(const std::shared_ptr<IServiceContext>& context) override;
};

// Read (20), HistoryRead (21), Write (22), HistoryUpdate (23).
class CNamespace_Attribute : public CNamespaceHandlerPart, public ISvcSetAttribute {
public:
    static constexpr uint64_t Services = ServiceBit(20) | ServiceBit(21) | ServiceBit(22) | ServiceBit(23);
    explicit CNamespace_Attribute(CNamespaceRoot* ns);
    uint64_t GetSupportedServices() const { return Services; }

    // A status exception of one item becomes that item's status; any other
    // exception leaves the call.
    void Read(const std::shared_ptr<IServiceContext>& context) override;
    void Write(const std::shared_ptr<IServiceContext>& context) override;
    // No history here: the response stays as given.
    void HistoryRead(const std::shared_ptr<IServiceContext>& context) override;
    void HistoryUpdate(const std::shared_ptr<IServiceContext>& context) override;
};

class INotificationSink;

// What a ConditionRefresh reaches in a namespace.
class IConditionRefreshHandler {
public:
    virtual ~IConditionRefreshHandler() = default;
    // Sends, for each event item of this namespace, the fields of every
    // retained condition below its node that passes its filter, through one
    // delivery per item; nothing for an item without such a condition.
    // clientHandles holds one handle per item, in the same order. caller
    // is kept alive for the call. Exceptions reach the caller.
    virtual void ConditionRefresh(const std::shared_ptr<void>& caller, const std::shared_ptr<INotificationSink>& sink,
                                  const std::shared_ptr<const CEncodeableArray<CMonitoredItemCreateRequest>>& items,
                                  const std::vector<uint32_t>& clientHandles) = 0;
};

// CreateMonitoredItems (25), SetMonitoringMode (27), SetTriggering (28),
// DeleteMonitoredItems (29); ModifyMonitoredItems (26) is not among them.
//
// A monitored item is the subscription's observer object. A data item (any
// attribute but EventNotifier) observes its node and is handed the current
// value at once; an event item (EventNotifier, 12) observes every event
// source below its node that generates events of its filter's type.
class CNamespace_MonitoredItems_DA : public CNamespaceHandlerPart,
                                     public ISvcSetMonitoredItem,
                                     public IConditionRefreshHandler {
public:
    static constexpr uint64_t Services = ServiceBit(25) | ServiceBit(27) | ServiceBit(28) | ServiceBit(29);
    // Nodes and conditions ordered by object address.
    using NodeSet = std::set<std::shared_ptr<INode>>;
    using ConditionSet = std::set<std::shared_ptr<CCondition>>;

    explicit CNamespace_MonitoredItems_DA(CNamespaceRoot* ns);
    ~CNamespace_MonitoredItems_DA() override;
    uint64_t GetSupportedServices() const { return Services; }

    // Each handles the items of this namespace; a status exception of one
    // item becomes that item's status, any other exception leaves the call.
    void CreateMonitoredItems(const std::shared_ptr<IServiceContext>& context) override;
    // Looks each item's node up again.
    void ModifyMonitoredItems(const std::shared_ptr<IServiceContext>& context) override;
    // Starts or stops the data items whose flag word has bit 0x4 set.
    void SetMonitoringMode(const std::shared_ptr<IServiceContext>& context) override;
    // Nothing to do here.
    void SetTriggering(const std::shared_ptr<IServiceContext>& context) override;
    void DeleteMonitoredItems(const std::shared_ptr<IServiceContext>& context) override;

    void ConditionRefresh(const std::shared_ptr<void>& caller, const std::shared_ptr<INotificationSink>& sink,
                          const std::shared_ptr<const CEncodeableArray<CMonitoredItemCreateRequest>>& items,
                          const std::vector<uint32_t>& clientHandles) override;

protected:
    // Checks the item's DataChangeFilter and starts the item unless it is
    // disabled.
    virtual void CreateMonitoredDataItem(const CMonitoredItemCreateRequest& item, uint32_t timestampsToReturn,
                                         const std::weak_ptr<utils::IObserver>& monitoredItem);
    // Attaches the item to its node and hands it the attribute's current
    // value; a node that is no notifier gets a trace line instead.
    virtual void StartDataItem(const CNodeId& nodeId, uint32_t attributeId, uint32_t timestampsToReturn,
                               const std::weak_ptr<utils::IObserver>& monitoredItem, const utils::TraceScope& scope);
    virtual void StopDataItem(const CNodeId& nodeId, const std::weak_ptr<utils::IObserver>& monitoredItem,
                              const utils::TraceScope& scope);
    // Checks the item's EventFilter (its findings go into result) and,
    // unless the item is disabled, subscribes it to the event sources below
    // its node.
    virtual void CreateMonitoredEventItem(const CMonitoredItemCreateRequest& item, CMonitoredItemCreateResult& result,
                                          const std::weak_ptr<utils::IObserver>& monitoredItem, uint32_t flags);
    // Adds the objects reached from node by HasNotifier, and from them on,
    // each once: a cycle of HasNotifier references ends.
    virtual void CollectNotifiers(const CContentFilter& whereClause, const std::shared_ptr<INode>& node,
                                  NodeSet& notifiers);
    // The HasEventSource targets of the nodes, and the nodes that generate
    // events.
    virtual void CollectEventSources(const CContentFilter& whereClause, const NodeSet& nodes, NodeSet& sources);
    // The conditions the nodes reach by HasCondition.
    virtual void CollectConditions(const NodeSet& nodes, ConditionSet& conditions);
    // Always true.
    virtual bool GeneratesEvents(const std::shared_ptr<INode>& node);

private:
    bool IsOwnNode(const CNodeId& nodeId) const;
    // The node, the nodes CollectNotifiers adds to it and their event
    // sources.
    NodeSet EventSourcesBelow(const CContentFilter& whereClause, const std::shared_ptr<INode>& node);
    // The targets of node's forward references of one type.
    std::vector<std::shared_ptr<INode>> ForwardTargets(const std::shared_ptr<INode>& node, uint32_t referenceTypeId,
                                                       uint32_t nodeClassMask);
};

// Call (24).
class CNamespace_Method : public CNamespaceHandlerPart, public ISvcSetMethod {
public:
    static constexpr uint64_t Services = ServiceBit(24);
    explicit CNamespace_Method(CNamespaceRoot* ns);

    // The items whose ObjectId and MethodId are set and whose MethodId is of
    // this namespace; a status exception becomes the item's status.
    void Call(const std::shared_ptr<IServiceContext>& context) override;

protected:
    // BadMethodInvalid when the MethodId names no Method.
    virtual void CallMethod(const std::shared_ptr<IServiceContext>& context, const CCallMethodRequest& item,
                            CCallMethodResult& result);
};

}  // namespace Opc::Ua::Sdk::Server
