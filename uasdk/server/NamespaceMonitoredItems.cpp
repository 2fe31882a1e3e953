// The MonitoredItem service handlers of a namespace and its condition
// refresh: monitored items connected to the notifiers of the address space.
#include <exception>
#include <mutex>
#include <vector>

#include "framework/Notifier.h"
#include "framework/Trace.h"
#include "uasdk/base/BuiltInType.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/generated/BrowseDescription.h"
#include "uasdk/encoding/generated/ContentFilterResult.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/DataChangeFilter.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/EventFilterResult.h"
#include "uasdk/encoding/generated/ModifyMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/ModifyMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/SetMonitoringModeRequest.h"
#include "uasdk/encoding/generated/SetMonitoringModeResponse.h"
#include "uasdk/encoding/generated/ViewDescription.h"
#include "uasdk/model/instances/Condition.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/INode.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/server/NamespaceHandlers.h"
#include "uasdk/server/NamespaceRoot.h"
#include "uasdk/server/NotificationBatch.h"
#include "uasdk/server/ServiceItems.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Server {

namespace {

// Numeric ids of standard reference types in namespace 0; they are turned into CNodeId(0, id)
// where they are used.
constexpr uint32_t HasEventSource = 36;
constexpr uint32_t GeneratesEvent = 41;
constexpr uint32_t HasNotifier = 48;
constexpr uint32_t HasCondition = 9006;
constexpr int32_t MonitoringMode_Disabled = 0;
// SetMonitoringMode passes over an item without this bit and leaves its result as it is.
constexpr uint16_t MonitoringFlag_Start = 0x4;

// The top two bits of a status code hold its severity. 0x80000000 (bad) and 0x40000000 (uncertain)
// both leave a bit after the mask; 0 (good) leaves none.
bool IsBadOrUncertain(uint32_t code) { return (code & 0xC0000000u) != 0; }

// The decoded structure a monitored item's filter holds; empty for a body
// that was not decoded.
std::shared_ptr<IEncodeable> FilterBody(const CExtensionObject& filter) {
    // A body that cannot be decoded is thus treated like a missing one: the create methods report
    // a filter error instead of the decoding status, and ConditionRefresh skips the item.
    try {
        return filter.GetEncodeable();
    } catch (const CStatusCodeException&) {
        return {};
    }
}

// The failure for a filter of the wrong kind: another monitoring filter is
// not allowed here, anything else is no monitoring filter at all.
[[noreturn]] void ThrowWrongFilter(const std::shared_ptr<IEncodeable>& body) {
    // An empty body takes the second way out, because casting an empty pointer gives an empty
    // pointer.
    if (std::dynamic_pointer_cast<CMonitoringFilter>(body))
        ThrowStatusCode(StatusCodes::BadFilterNotAllowed, "another kind of monitoring filter");
    ThrowStatusCode(StatusCodes::BadMonitoredItemFilterInvalid, "no monitoring filter");
}

// Empty for a node that cannot be observed, so each caller has to test the result.
std::shared_ptr<utils::INotifier> AsNotifier(const std::shared_ptr<INode>& node) {
    return std::dynamic_pointer_cast<utils::INotifier>(node);
}

std::wstring BrowseNameText(const std::shared_ptr<INode>& node) { return node->get_BrowseName().GetName(); }

}  // namespace

CNamespace_MonitoredItems_DA::CNamespace_MonitoredItems_DA(CNamespaceRoot* ns)
    : CNamespaceHandlerPart(ns, Services, L"CNamespace_MonitoredItems_DA") {}

CNamespace_MonitoredItems_DA::~CNamespace_MonitoredItems_DA() = default;

// Compares the index only; whether the node exists is left to FindNode.
bool CNamespace_MonitoredItems_DA::IsOwnNode(const CNodeId& nodeId) const {
    return nodeId.GetNamespaceIndex() == Namespace()->get_NamespaceIndex();
}

void CNamespace_MonitoredItems_DA::CreateMonitoredItems(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CNamespace_MonitoredItems_DA::CreateMonitoredItems", utils::TraceTagSdk);
    const auto& request = ContextMessage<CCreateMonitoredItemsRequest>(context->get_Request());
    auto& response = ContextMessage<CCreateMonitoredItemsResponse>(context->get_Response());
    CheckResultCount(static_cast<size_t>(request.ItemsToCreate.size()), static_cast<size_t>(response.Results.size()));
    for (uint32_t i = 0; i < static_cast<uint32_t>(request.ItemsToCreate.size()); ++i) {
        const CMonitoredItemCreateRequest& item = request.ItemsToCreate[i];
        CMonitoredItemCreateResult& result = response.Results[i];
        const CNodeId& nodeId = item.ItemToMonitor.NodeId;
        // An item that arrives with a bad or uncertain status keeps it and is not created, so an
        // earlier verdict is never overwritten with success.
        if (IsBadOrUncertain(result.StatusCode) || nodeId.IsNull() || !IsOwnNode(nodeId))
            continue;
        try {
            const std::shared_ptr<INode> node = Namespace()->FindNode(nodeId);
            // The event branch also gets the result, because it reports its filter findings there
            // even when the item is then refused.
            if (item.ItemToMonitor.AttributeId == AttributeIds::EventNotifier) {
                CreateMonitoredEventItem(item, result, context->get_MonitoredItem(i), 0);
            } else {
                // StartDataItem merely traces an exception from the first read, and a disabled
                // item is not read at all, so an attribute the node lacks has to be refused here.
                if (!node->IsAttributeValid(item.ItemToMonitor.AttributeId))
                    ThrowStatusCode(StatusCodes::BadAttributeIdInvalid, "the node has no such attribute");
                CreateMonitoredDataItem(item, static_cast<uint32_t>(request.TimestampsToReturn),
                                        context->get_MonitoredItem(i));
            }
        } catch (const CStatusCodeException& e) {
            result.StatusCode = e.GetStatusCode();
        }
    }
}

// Changes nothing about the items themselves; what it can contribute is a failed node lookup as
// the item's status.
void CNamespace_MonitoredItems_DA::ModifyMonitoredItems(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CNamespace_MonitoredItems_DA::ModifyMonitoredItems", utils::TraceTagSdk);
    const auto& request = ContextMessage<CModifyMonitoredItemsRequest>(context->get_Request());
    auto& response = ContextMessage<CModifyMonitoredItemsResponse>(context->get_Response());
    CheckResultCount(static_cast<size_t>(request.ItemsToModify.size()), static_cast<size_t>(response.Results.size()));
    for (uint32_t i = 0; i < static_cast<uint32_t>(request.ItemsToModify.size()); ++i) {
        CMonitoredItemModifyResult& result = response.Results[i];
        if (IsBadOrUncertain(result.StatusCode))
            continue;
        // The context is asked inside the try block, so a status exception from it also stays with
        // the one item.
        try {
            const CNodeId& nodeId = context->get_ItemToMonitor(i).NodeId;
            if (nodeId.IsNull() || !IsOwnNode(nodeId))
                continue;
            // The node is not used; the call is made for the exception it raises when the lookup
            // fails.
            Namespace()->FindNode(nodeId);
        } catch (const CStatusCodeException& e) {
            result.StatusCode = e.GetStatusCode();
        }
    }
}

void CNamespace_MonitoredItems_DA::SetMonitoringMode(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CNamespace_MonitoredItems_DA::SetMonitoringMode", utils::TraceTagSdk);
    const auto& request = ContextMessage<CSetMonitoringModeRequest>(context->get_Request());
    auto& response = ContextMessage<CSetMonitoringModeResponse>(context->get_Response());
    CheckResultCount(static_cast<size_t>(request.MonitoredItemIds.size()),
                     static_cast<size_t>(response.Results.size()));
    for (uint32_t i = 0; i < static_cast<uint32_t>(request.MonitoredItemIds.size()); ++i) {
        try {
            const CReadValueId& item = context->get_ItemToMonitor(i);
            if (!IsOwnNode(item.NodeId) || (context->get_MonitoringFlags(i) & MonitoringFlag_Start) == 0)
                continue;
            // Sampling and Reporting are not told apart: each mode other than Disabled attaches
            // the item and sends it the current value at once.
            if (request.MonitoringMode != MonitoringMode_Disabled) {
                StartDataItem(item.NodeId, item.AttributeId, context->get_TimestampsToReturn(i),
                              context->get_MonitoredItem(i), scope);
            } else {
                StopDataItem(item.NodeId, context->get_MonitoredItem(i), scope);
            }
        } catch (const CStatusCodeException& e) {
            response.Results[i] = e.GetStatusCode();
        }
    }
}

void CNamespace_MonitoredItems_DA::SetTriggering(const std::shared_ptr<IServiceContext>&) {}

void CNamespace_MonitoredItems_DA::DeleteMonitoredItems(const std::shared_ptr<IServiceContext>& context) {
    utils::TraceScope scope(L"CNamespace_MonitoredItems_DA::DeleteMonitoredItems", utils::TraceTagSdk);
    const auto& request = ContextMessage<CDeleteMonitoredItemsRequest>(context->get_Request());
    auto& response = ContextMessage<CDeleteMonitoredItemsResponse>(context->get_Response());
    CheckResultCount(static_cast<size_t>(request.MonitoredItemIds.size()),
                     static_cast<size_t>(response.Results.size()));
    for (uint32_t i = 0; i < static_cast<uint32_t>(request.MonitoredItemIds.size()); ++i) {
        // Only a bad status stops the removal. An item with an uncertain one is still detached,
        // whereas creating and modifying skip it.
        if (response.Results[i].IsBad())
            continue;
        try {
            const CReadValueId& item = context->get_ItemToMonitor(i);
            if (!IsOwnNode(item.NodeId))
                continue;
            const std::shared_ptr<INode> node = Namespace()->FindNode(item.NodeId);
            const std::weak_ptr<utils::IObserver> monitoredItem = context->get_MonitoredItem(i);
            // An event item was subscribed to the sources below its node and not simply to the
            // node, so the same walk is made again to find them.
            if (item.AttributeId == AttributeIds::EventNotifier) {
                // An empty where clause serves here because neither CollectNotifiers nor
                // CollectEventSources lets the clause narrow its result. The walk may therefore
                // meet sources whose event type did not match at creation, and remove_observer is
                // called on those too.
                for (const auto& source : EventSourcesBelow(CContentFilter(), node)) {
                    if (const auto notifier = AsNotifier(source))
                        notifier->remove_observer(monitoredItem);
                }
            } else if (const auto notifier = AsNotifier(node)) {
                notifier->remove_observer(monitoredItem);
            } else {
                scope.step(5, L"Node %s isn't notifier\n", BrowseNameText(node).c_str());
            }
        } catch (const CStatusCodeException& e) {
            response.Results[i] = e.GetStatusCode();
        }
    }
}

void CNamespace_MonitoredItems_DA::CreateMonitoredDataItem(const CMonitoredItemCreateRequest& item,
                                                           uint32_t timestampsToReturn,
                                                           const std::weak_ptr<utils::IObserver>& monitoredItem) {
    utils::TraceScope scope(L"CNamespace_MonitoredItems_DA::CreateMonitoredDataItem", utils::TraceTagSdk);
    const CExtensionObject& filter = item.RequestedParameters.Filter;
    // A data item may come without a filter. One that is present must be a DataChangeFilter, even
    // when the item is disabled.
    if (!filter.IsEmpty()) {
        const std::shared_ptr<IEncodeable> body = FilterBody(filter);
        const auto dataChange = std::dynamic_pointer_cast<CDataChangeFilter>(body);
        if (!dataChange)
            ThrowWrongFilter(body);
        // A deadband is kept only by a disabled Value item.
        if (dataChange->DeadbandType != 0) {
            // The attribute is judged before the mode. With DeadbandType 1, an item on DisplayName
            // gets BadFilterNotAllowed in each mode, an active one on Value gets
            // BadMonitoredItemFilterUnsupported, and a disabled one on Value passes.
            if (item.ItemToMonitor.AttributeId != AttributeIds::Value)
                ThrowStatusCode(StatusCodes::BadFilterNotAllowed, "a deadband on an attribute other than the Value");
            if (item.MonitoringMode != MonitoringMode_Disabled)
                ThrowStatusCode(StatusCodes::BadMonitoredItemFilterUnsupported, "no deadband on an active item");
        }
    }
    // A disabled item has its filter checked but is not attached; SetMonitoringMode can attach it
    // later through the same StartDataItem.
    if (item.MonitoringMode != MonitoringMode_Disabled) {
        StartDataItem(item.ItemToMonitor.NodeId, item.ItemToMonitor.AttributeId, timestampsToReturn, monitoredItem,
                      scope);
    }
}

void CNamespace_MonitoredItems_DA::StartDataItem(const CNodeId& nodeId, uint32_t attributeId,
                                                 uint32_t timestampsToReturn,
                                                 const std::weak_ptr<utils::IObserver>& monitoredItem,
                                                 const utils::TraceScope& scope) {
    const std::shared_ptr<INode> node = Namespace()->FindNode(nodeId);
    const auto notifier = AsNotifier(node);
    // This is no failure for the caller: the method returns normally and the item's status is left
    // alone.
    if (!notifier) {
        scope.step(5, L"Node '%s' isn't notifier\n", BrowseNameText(node).c_str());
        return;
    }
    // Attached before the value is read, so that a change made between the two steps is not
    // missed. The price is that the item may see the same value twice.
    notifier->add_observer(monitoredItem);
    // The current value at once, on this thread; the item stays attached
    // whatever becomes of it.
    try {
        CDataValue value;
        node->ReadAttribute(attributeId, static_cast<int32_t>(timestampsToReturn), value);
        // The item is held weakly and may be gone by now; then no value is delivered.
        if (const auto observer = monitoredItem.lock()) {
            // The complete data value travels inside the variant, so its status goes along with
            // the value. The notification points to this local variable, which lives until the
            // dispatch returns.
            CVariant carried;
            carried.SetDataValue(value);
            observer->dispatch_notification_event(
                notification_param_variant(static_cast<int32_t>(attributeId), {}, &carried));
        }
    } catch (const std::exception& e) {
        // The exception ends here because the item is already attached; passing it on would have
        // the caller report a failed status for an item that goes on receiving changes.
        scope.step(1, L"The first value was not delivered: %hs\n", e.what());
    }
}

// No attribute is needed to detach, since add_observer ties the item to the node as a whole.
void CNamespace_MonitoredItems_DA::StopDataItem(const CNodeId& nodeId,
                                                const std::weak_ptr<utils::IObserver>& monitoredItem,
                                                const utils::TraceScope& scope) {
    const std::shared_ptr<INode> node = Namespace()->FindNode(nodeId);
    if (const auto notifier = AsNotifier(node)) {
        notifier->remove_observer(monitoredItem);
        return;
    }
    scope.step(5, L"Node '%s' isn't notifier\n", BrowseNameText(node).c_str());
}

// Works in the order filter, where clause, node, sources, subscription, and throws a status
// exception at the first step that fails. CreateMonitoredItems turns that into the item's status.
// The last parameter is not used.
void CNamespace_MonitoredItems_DA::CreateMonitoredEventItem(const CMonitoredItemCreateRequest& item,
                                                            CMonitoredItemCreateResult& result,
                                                            const std::weak_ptr<utils::IObserver>& monitoredItem,
                                                            uint32_t) {
    utils::TraceScope scope(L"CNamespace_MonitoredItems_DA::CreateMonitoredEventItem", utils::TraceTagSdk);
    const CExtensionObject& filterObject = item.RequestedParameters.Filter;
    // Unlike a data item, an event item cannot do without a filter, since the filter says which
    // events and fields are wanted.
    if (filterObject.IsEmpty())
        ThrowStatusCode(StatusCodes::BadMonitoredItemFilterInvalid, "an event item needs an event filter");
    const std::shared_ptr<IEncodeable> body = FilterBody(filterObject);
    const auto filter = std::dynamic_pointer_cast<CEventFilter>(body);
    if (!filter)
        ThrowWrongFilter(body);

    // The client learns what is wrong with its where clause, and an item
    // whose where clause fails the check is not created.
    auto filterResult = std::make_shared<CEventFilterResult>();
    const bool valid =
        filter->WhereClause.Validate(Namespace()->SharedFromThis<INodeMgt>(), filterResult->WhereClauseResult, false);
    // Stored before the throw below: the caller's handler sets only StatusCode, so the findings
    // survive in the result of a refused item.
    result.FilterResult.SetEncodeable(filterResult);
    if (!valid)
        ThrowStatusCode(StatusCodes::BadEventFilterInvalid, "the where clause fails the check");

    // A disabled item ends here with its filter checked. Its node has been looked up by
    // CreateMonitoredItems, but its event sources are not examined.
    if (item.MonitoringMode == MonitoringMode_Disabled)
        return;
    const std::shared_ptr<INode> node = Namespace()->FindNode(item.ItemToMonitor.NodeId);
    const NodeSet sources = EventSourcesBelow(filter->WhereClause, node);
    const CNodeId eventType = filter->WhereClause.GetEventType();
    // The lookup is made for its exception: an event type that cannot be found fails the item even
    // when there is no source to compare it with. A null type means that no particular one is
    // asked for.
    if (!eventType.IsNull())
        Namespace()->FindNode(eventType);
    // Holding the observer from here on keeps it alive until the last subscription is made. If it
    // is already gone, there is nobody to subscribe and the item's status is left alone.
    const auto observer = monitoredItem.lock();
    if (!observer)
        return;

    // Every source is judged before the item subscribes to any, so an item
    // that fails is left connected to none.
    std::vector<std::shared_ptr<utils::INotifier>> subscriptions;
    for (const auto& source : sources) {
        const auto notifier = AsNotifier(source);
        if (!notifier)
            continue;
        // Only the first GeneratesEvent target counts, even if the source has several.
        const CNodeId generated = source->GetFirstTarget(CNodeId(0, GeneratesEvent)).GetNodeId();
        // No type node is needed when the filter names no type or names exactly the generated one,
        // so both cases are settled by comparing ids.
        if (!generated.IsNull() && (eventType.IsNull() || generated == eventType)) {
            subscriptions.push_back(notifier);
            continue;
        }
        std::shared_ptr<IType> type;
        try {
            // A source reached by HasEventSource that has no GeneratesEvent reference of its own
            // also comes here, with a null id.
            type = std::dynamic_pointer_cast<IType>(Namespace()->FindNode(generated));
        } catch (const CStatusCodeException&) {
            // As a node that is no type.
        }
        // One such source fails the whole item and is not merely left out.
        if (!type)
            ThrowStatusCode(StatusCodes::BadTypeDefinitionInvalid, "an event source generates no known event type");
        // The generated type may be more special than the one asked for: a filter on BaseEventType
        // accepts a source that generates AlarmConditionType. A source of an unrelated type is
        // left out without an error.
        if (type->IsSubtypeOf(eventType))
            subscriptions.push_back(notifier);
    }
    for (const auto& notifier : subscriptions)
        observer->subscribe(notifier);
}

// Browses with the default view and returns the target nodes themselves, so the walks below can go
// on from them directly.
std::vector<std::shared_ptr<INode>> CNamespace_MonitoredItems_DA::ForwardTargets(const std::shared_ptr<INode>& node,
                                                                                 uint32_t referenceTypeId,
                                                                                 uint32_t nodeClassMask) {
    CBrowseDescription description;
    description.NodeId = node->get_NodeId();
    // 0 is Forward in the standard's BrowseDirection.
    description.BrowseDirection = 0;
    description.ReferenceTypeId = CNodeId(0, referenceTypeId);
    // HasNotifier is itself a subtype of HasEventSource. With subtypes included, a browse for
    // event sources would return the notifiers as well.
    description.IncludeSubtypes = false;
    // A mask of 0 admits all node classes.
    description.NodeClassMask = nodeClassMask;
    // No descriptive fields are asked for, because the callers use only the nodes.
    description.ResultMask = 0;
    return Namespace()->Browse(CViewDescription(), description, nullptr);
}

// The start node should already be in the set, as EventSourcesBelow arranges. For A to B and back
// to A the set begins as {A}, B is added and followed, and A is then refused, which ends the walk.
// The where clause is only passed along.
void CNamespace_MonitoredItems_DA::CollectNotifiers(const CContentFilter& whereClause,
                                                    const std::shared_ptr<INode>& node, NodeSet& notifiers) {
    // Targets of other node classes than Object are neither added nor followed.
    for (const auto& target : ForwardTargets(node, HasNotifier, NodeClass_Object)) {
        // A node met before is not followed again.
        if (notifiers.insert(target).second)
            CollectNotifiers(whereClause, target, notifiers);
    }
}

// Being a set, the result holds a source once even if several notifiers lead to it, so an item is
// not subscribed to it twice.
void CNamespace_MonitoredItems_DA::CollectEventSources(const CContentFilter&, const NodeSet& nodes, NodeSet& sources) {
    for (const auto& node : nodes) {
        // Targets of any class count, and they are not searched for further sources themselves.
        for (const auto& target : ForwardTargets(node, HasEventSource, 0))
            sources.insert(target);
    }
    for (const auto& node : nodes) {
        // A notifier with a GeneratesEvent reference is a source in its own right, even if no
        // HasEventSource reference points to it.
        if (!node->GetFirstTarget(CNodeId(0, GeneratesEvent)).GetNodeId().IsNull())
            sources.insert(node);
    }
}

// Looks only at the given nodes and does not follow the conditions any further. The set keeps a
// condition that belongs to two sources from being reported twice.
void CNamespace_MonitoredItems_DA::CollectConditions(const NodeSet& nodes, ConditionSet& conditions) {
    for (const auto& node : nodes) {
        for (const auto& target : ForwardTargets(node, HasCondition, 0)) {
            // A target that is no CCondition object is passed over silently.
            if (auto condition = std::dynamic_pointer_cast<CCondition>(target))
                conditions.insert(std::move(condition));
        }
    }
}

bool CNamespace_MonitoredItems_DA::GeneratesEvents(const std::shared_ptr<INode>& node) {
    ForwardTargets(node, GeneratesEvent, NodeClass_ObjectType);
    return true;
}

CNamespace_MonitoredItems_DA::NodeSet CNamespace_MonitoredItems_DA::EventSourcesBelow(
    const CContentFilter& whereClause, const std::shared_ptr<INode>& node) {
    // The start node goes in first, so its own event sources are found even when it has no
    // HasNotifier reference.
    NodeSet notifiers{node};
    CollectNotifiers(whereClause, node, notifiers);
    NodeSet sources;
    CollectEventSources(whereClause, notifiers, sources);
    return sources;
}

// Each item goes through the same walk as at its creation, then from the sources to their
// conditions, and from the retained ones to one batch of event fields.
void CNamespace_MonitoredItems_DA::ConditionRefresh(
    const std::shared_ptr<void>& caller, const std::shared_ptr<INotificationSink>& sink,
    const std::shared_ptr<const CEncodeableArray<CMonitoredItemCreateRequest>>& items,
    const std::vector<uint32_t>& clientHandles) {
    utils::TraceScope scope(L"CNamespace_MonitoredItems_DA::ConditionRefresh", utils::TraceTagSdk);
    const std::shared_ptr<void> keepCaller = caller;
    if (!items)
        return;
    // Tested before the first delivery, because clientHandles[i] is read below without a check of
    // its own. Surplus handles do no harm.
    if (clientHandles.size() < static_cast<size_t>(items->size()))
        ThrowStatusCode(StatusCodes::BadInternalError, "a condition refresh needs one client handle per item");
    const auto ns = Namespace()->SharedFromThis<INodeMgt>();
    for (uint32_t i = 0; i < static_cast<uint32_t>(items->size()); ++i) {
        const CMonitoredItemCreateRequest& item = (*items)[i];
        // Data items and items whose filter was not decoded may stand in the list; they have no
        // event filter and are skipped.
        const auto filter = std::dynamic_pointer_cast<CEventFilter>(FilterBody(item.RequestedParameters.Filter));
        if (!filter || !IsOwnNode(item.ItemToMonitor.NodeId))
            continue;
        // There is no try block in this loop, so a failed lookup ends the refresh for the
        // remaining items, while batches of earlier items have already been delivered.
        const std::shared_ptr<INode> node = ns->FindNode(item.ItemToMonitor.NodeId);
        ConditionSet conditions;
        CollectConditions(EventSourcesBelow(filter->WhereClause, node), conditions);
        NotificationBatch batch;
        for (const auto& condition : conditions) {
            // Held from reading Retain until the fields are filled, so both come from the same
            // state of the condition. It is released before the next condition is locked and
            // before the batch is delivered.
            std::lock_guard lock(condition->object_mutex());
            const std::shared_ptr<CBaseVariable> retainVariable = condition->get_Retain();
            // A condition without a Retain variable yields an empty variant, which the next test
            // rejects like a value of the wrong type.
            const CVariant retain = retainVariable ? retainVariable->GetValue() : CVariant();
            // Anything but a single Boolean, an array of Booleans included, throws and ends the
            // whole refresh.
            if (retain.GetBuiltInType() != BuiltInType_Boolean || retain.GetArrayType() != ArrayKind_Scalar)
                ThrowInvalidType();
            if (!retain.GetBoolean())
                continue;
            CEventFieldList fields;
            // Fields are kept only if the condition passes the filter; otherwise they are dropped
            // with this pass of the loop.
            if (condition->ApplyFilter(ns, *filter, fields, false)) {
                // The handle belongs to the item, so the index is that of the item and all events
                // of the batch carry the same one.
                fields.ClientHandle = clientHandles[i];
                batch.Events.push_back(std::move(fields));
            }
        }
        // Without a sink the conditions are still evaluated, and can still throw, but nothing is
        // sent.
        if (!batch.Events.empty() && sink)
            sink->Deliver(batch, 1);
    }
}

}  // namespace Opc::Ua::Sdk::Server
