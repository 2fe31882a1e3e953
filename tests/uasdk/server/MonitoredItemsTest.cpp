// The MonitoredItem service handlers of a namespace and its condition
// refresh: data items attached to their node with the current value at
// once, event items subscribed to the event sources below their node by
// their filter's event type, and the retained conditions sent again.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/framework/FrameworkTestSupport.h"
#include "tests/uasdk/server/ServerTestSupport.h"
#include "tests/uasdk/server/ServiceCallContext.h"
#include "tests/uasdk/filter/FilterTestSupport.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/CreateMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/DataChangeFilter.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/DeleteMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/EventFilterResult.h"
#include "uasdk/encoding/generated/ModifyMonitoredItemsRequest.h"
#include "uasdk/encoding/generated/ModifyMonitoredItemsResponse.h"
#include "uasdk/encoding/generated/SetMonitoringModeRequest.h"
#include "uasdk/encoding/generated/SetMonitoringModeResponse.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/model/instances/Condition.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/Object.h"
#include "uasdk/nodes/Variable.h"
#include "uasdk/server/MonitoredEventItemParam.h"
#include "uasdk/server/NamespaceBase.h"
#include "uasdk/server/NotificationBatch.h"

namespace Opc::Ua::test {
namespace {

using Sdk::Server::CMonitoredEventItemParam;

// The first four are the standard's reference type ids. They share namespace 0 with the tests' own
// nodes, whose ids must not collide with them or with the event types.
enum : uint32_t {
    HasEventSourceId = 36,
    GeneratesEventId = 41,
    HasNotifierId = 48,
    HasConditionId = 9006,
    AreaId = 6000,      // -HasNotifier-> Unit, -HasEventSource-> Pump
    UnitId = 6001,      // -HasNotifier-> Area, -HasEventSource-> Door
    HallId = 6002,      // -HasEventSource-> Valve
    PumpId = 6010,      // generates AlarmConditionType events, has the conditions
    DoorId = 6011,      // generates AuditEventType events
    ValveId = 6012,     // generates nothing
    LevelId = 6020,     // a Double variable, 12.5
    PlainId = 6030,     // an object that is no notifier
    ConditionA = 6040,  // conditions of Pump
    ConditionB = 6041,
    ConditionC = 6042,
};

// A bad status put into a result beforehand, as if it had been set elsewhere, to show that the
// handlers leave such an item alone.
constexpr uint32_t ForeignMarker = 0x80AB0000;

// Adds nothing but a namespace URI: the handlers under test are those of CNamespaceBase.
class MonitoredNamespace : public Sdk::Server::CNamespaceBase {
public:
    explicit MonitoredNamespace(INodeMgt* nodeMgt)
        : CNamespaceBase(nodeMgt, L"urn:pexol:test:monitoring", nullptr, nullptr, nullptr) {}
};

// A subscription's monitored item: records the first values and the
// events it is handed.
class RecordingItem : public utils::IObserver, public std::enable_shared_from_this<RecordingItem> {
public:
    // Tells the two kinds of notification apart by their dynamic type and ignores others. The lock
    // keeps the vectors whole if notifications come from several threads.
    void dispatch_notification_event(const utils::notification_param& param) override {
        std::lock_guard lock(m_lock);
        if (const auto* value = dynamic_cast<const notification_param_variant*>(&param))
            values.push_back({param.id(), value->value()->GetDataValue()});
        if (const auto* event = dynamic_cast<const CMonitoredEventItemParam*>(&param))
            events.push_back(event->event());
    }
    // The notifier is given a weak pointer, so being subscribed does not keep the item alive. The
    // item has to be owned by a shared_ptr, or weak_from_this would be empty.
    bool subscribe(const std::shared_ptr<utils::INotifier>& notifier) override {
        notifier->add_observer(weak_from_this());
        return true;
    }
    bool unsubscribe(const std::shared_ptr<utils::INotifier>& notifier) override {
        notifier->remove_observer(weak_from_this());
        return true;
    }

    struct Value {
        // The id of the notification, which for a data item is the attribute id, such as 13 for
        // the Value.
        int32_t id;
        CDataValue value;
    };
    std::vector<Value> values;
    std::vector<std::shared_ptr<IEvent>> events;

private:
    std::mutex m_lock;
};

// The monitored items of one call, by request item.
class MonitoredItemContext : public ServiceCallContext {
public:
    MonitoredItemContext(IEncodeable& request, IEncodeable& response)
        : ServiceCallContext(request, response, nullptr) {}

    // The vectors are filled by the tests and read with at(), so an index that a test did not
    // provide throws instead of reading past the end.
    std::weak_ptr<utils::IObserver> get_MonitoredItem(uint32_t index) override { return items.at(index); }
    const CReadValueId& get_ItemToMonitor(uint32_t index) override { return monitored.at(index); }
    // In the standard's enumeration 2 asks for both the source and the server timestamp.
    uint32_t get_TimestampsToReturn(uint32_t) override { return 2; }
    uint16_t get_MonitoringFlags(uint32_t index) override { return flags.at(index); }

    // The three vectors run parallel: one index stands for the same item of the request in each. A
    // test fills those its service needs; flags, for instance, is filled just for
    // SetMonitoringMode.
    std::vector<std::shared_ptr<RecordingItem>> items;
    std::vector<CReadValueId> monitored;
    std::vector<uint16_t> flags;
};

// Keeps a copy of each batch with its flag, so that a test can check both after the call has
// returned.
class RecordingSink : public Sdk::Server::INotificationSink {
public:
    void Deliver(const Sdk::Server::NotificationBatch& batch, uint32_t flag) override {
        deliveries.push_back({batch, flag});
    }
    struct Delivery {
        Sdk::Server::NotificationBatch batch;
        uint32_t flag;
    };
    std::vector<Delivery> deliveries;
};

// The attribute ids in these tests are the standard's: 4 DisplayName, 5 Description, 9 Symmetric,
// 12 EventNotifier and 13 Value. An item on 12 is an event item, the others are data items.
CReadValueId Monitored(const CNodeId& nodeId, uint32_t attributeId) {
    CReadValueId item;
    item.NodeId = nodeId;
    item.AttributeId = attributeId;
    return item;
}

// Wraps a copy of any encodeable structure, so a test can also pass something that is no
// monitoring filter, such as a CReadValueId, to see it refused.
template <class Filter>
CExtensionObject FilterObject(const Filter& filter) {
    CExtensionObject object;
    object.SetEncodeable(std::make_shared<Filter>(filter));
    return object;
}

// The monitoring modes are the standard's: 0 disabled, 1 sampling, 2 reporting. Left out, the
// filter is an empty extension object, which stands for no filter at all.
CMonitoredItemCreateRequest CreateItem(const CNodeId& nodeId, uint32_t attributeId, int32_t mode,
                                       CExtensionObject filter = {}) {
    CMonitoredItemCreateRequest item;
    item.ItemToMonitor = Monitored(nodeId, attributeId);
    item.MonitoringMode = mode;
    item.RequestedParameters.Filter = std::move(filter);
    return item;
}

// Type 0 is no deadband and 1 an absolute one. The value 1.0 is the same for either, so the type
// alone decides the outcome.
CDataChangeFilter Deadband(uint32_t type) {
    CDataChangeFilter filter;
    filter.DeadbandType = type;
    filter.DeadbandValue = 1.0;
    return filter;
}

// The single select clause means that each event sent yields a list of exactly one field, on which
// the refresh test relies. An empty where clause leaves the event type open.
CEventFilter EventsOf(CContentFilter where) {
    CEventFilter filter;
    filter.SelectClauses.push_back(*SelectClause(L"Severity"));
    filter.WhereClause = std::move(where);
    return filter;
}

// One OfType element, from which the handlers take the event type whose sources the item is
// subscribed to.
CContentFilter OfTypeClause(uint32_t typeId) { return Filter({Element(OfType, {Literal(NodeIdValue(typeId))})}); }

// An area hierarchy in namespace 0 under a namespace object:
//   Area <-HasNotifier-> Unit (a cycle); Area -HasEventSource-> Pump;
//   Unit -HasEventSource-> Door; Hall -HasEventSource-> Valve;
//   Pump -GeneratesEvent-> AlarmConditionType, Door -> AuditEventType,
//   Valve none; Pump -HasCondition-> three conditions.
// The event types chain BaseEventType, ConditionType, AlarmConditionType
// and, beside them, AuditEventType.
class MonitoredItems : public ::testing::Test {
protected:
    void SetUp() override {
        nodeMgt->set_NamespaceIndex(0);
        // Each type is given its supertype, so the chain has to be built from the base downwards.
        auto base = MakeNode<ChainedType>(BaseEventTypeId, nullptr);
        auto condition = MakeNode<ChainedType>(ConditionTypeId, base);
        for (const std::shared_ptr<INode>& type : std::vector<std::shared_ptr<INode>>{
                 base, condition, MakeNode<ChainedType>(AlarmConditionTypeId, condition),
                 MakeNode<ChainedType>(AuditEventTypeId, base)})
            nodeMgt->Register(type);
        for (auto [id, name] : std::vector<std::pair<uint32_t, const wchar_t*>>{{AreaId, L"Area"},
                                                                                {UnitId, L"Unit"},
                                                                                {HallId, L"Hall"},
                                                                                {PumpId, L"Pump"},
                                                                                {DoorId, L"Door"},
                                                                                {ValveId, L"Valve"}}) {
            CAddObject record(CNodeId(), CNodeId(), 0, id, 0, name, L"", L"", L"", L"", 0, 1);
            nodeMgt->Register(MakeNode<CObject>(record));
        }
        // The one variable of the space. Its value is fixed, so the first value a data item gets
        // can be compared with 12.5.
        CAddVariable level(CNodeId(), CNodeId(), 0, LevelId, 0, L"Level", L"", L"", L"", L"", 0, 3, -1.0, false);
        level.Attributes().Value = Double(12.5);
        // The value counts as specified through its mask bit, so it is flagged as well as
        // assigned.
        level.Attributes().SpecifiedAttributes |= NodeAttributesMask_Value;
        nodeMgt->Register(MakeNode<CVariable>(level));
        nodeMgt->Register(Object(0, PlainId, L"Plain"));
        // These two links make the cycle: from Area the walk comes to Unit and from there back to
        // Area, so it has to notice nodes it has already visited in order to end.
        Link(AreaId, HasNotifierId, UnitId);
        Link(UnitId, HasNotifierId, AreaId);
        Link(AreaId, HasEventSourceId, PumpId);
        Link(UnitId, HasEventSourceId, DoorId);
        // Hall is linked to neither Area nor Unit, so Valve stays out of reach for items on those
        // two.
        Link(HallId, HasEventSourceId, ValveId);
        Link(PumpId, GeneratesEventId, AlarmConditionTypeId);
        Link(DoorId, GeneratesEventId, AuditEventTypeId);
        space = (new MonitoredNamespace(nodeMgt.get()))->SharedFromThisAs<MonitoredNamespace>();
        // The handlers take on items whose node id has the namespace's own index, so it has to
        // match the nodes' index 0.
        space->set_NamespaceIndex(0);
    }
    // The trace service is global; a recorder left in place would go on collecting lines in later
    // tests.
    void TearDown() override { utils::set_trace_service(nullptr); }

    // Adds the forward reference to the source node, which has to be registered already.
    void Link(uint32_t source, uint32_t referenceType, uint32_t target) {
        nodeMgt->FindNode(CNodeId(0, source))->AddReference(CNodeId(0, referenceType), false, CNodeId(0, target));
    }
    // Null if the node is unknown or is not a notifier, so callers that cannot rule this out have
    // to check the result.
    std::shared_ptr<utils::INotifier> Notifier(uint32_t id) {
        return std::dynamic_pointer_cast<utils::INotifier>(nodeMgt->TryFindNode(CNodeId(0, id)));
    }
    // Whether an event reported by the source reaches the item.
    bool Reaches(uint32_t sourceId, RecordingItem& item) {
        const size_t before = item.events.size();
        const auto event = TankEvent();
        Notifier(sourceId)->notify(CMonitoredEventItemParam({}, event, 0));
        return item.events.size() == before + 1 && item.events.back() == event;
    }

    // Creates the items, each with a monitored item of its own.
    std::shared_ptr<MonitoredItemContext> Create(const std::vector<CMonitoredItemCreateRequest>& items,
                                                 CCreateMonitoredItemsResponse& response,
                                                 std::vector<uint32_t> presetStatus = {}) {
        // The request is a member and not a local, because the context is built on it by reference
        // and is returned to the caller.
        createRequest = CCreateMonitoredItemsRequest();
        createRequest.TimestampsToReturn = 2;
        for (const auto& item : items)
            createRequest.ItemsToCreate.push_back(item);
        // The results are sized before the call, since the handler reports each item's status at
        // the item's own index.
        response.Results.resize(static_cast<uint32_t>(items.size()));
        // Items beyond the end of presetStatus keep the status 0. The list must not be longer than
        // the items.
        for (size_t i = 0; i < presetStatus.size(); ++i)
            response.Results[i].StatusCode = presetStatus[i];
        auto context = std::make_shared<MonitoredItemContext>(createRequest, response);
        for (const auto& item : items) {
            context->items.push_back(std::make_shared<RecordingItem>());
            context->monitored.push_back(item.ItemToMonitor);
        }
        space->CreateMonitoredItems(context);
        return context;
    }

    // One item created: its status and its monitored item.
    std::pair<uint32_t, std::shared_ptr<RecordingItem>> CreateOne(const CMonitoredItemCreateRequest& item) {
        // The response and the context end here; the returned pointer keeps the item alive, so its
        // weak subscriptions still work for the caller.
        CCreateMonitoredItemsResponse response;
        const auto context = Create({item}, response);
        return {response.Results[0].StatusCode, context->items[0]};
    }

    std::shared_ptr<Sdk::Server::CNumericNodeMgt> nodeMgt =
        std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 100000, 0xFFFFFFFF);
    std::shared_ptr<MonitoredNamespace> space;
    CCreateMonitoredItemsRequest createRequest;
};

TEST_F(MonitoredItems, DataItemsAreCheckedAttachedAndGivenTheirValueAtOnce) {
    // Level 5 is needed because the line counted at the end of the test is traced at that level.
    auto trace = std::make_shared<utils::test::RecordingTraceSrv>(5);
    utils::set_trace_service(trace);
    struct Row {
        const char* what;
        CMonitoredItemCreateRequest item;
        uint32_t status;
        bool attached;  // to its node, with the first value handed over
    };
    const CNodeId level(0, LevelId);
    // The deadband rows show two separate checks. On Description a deadband is refused even for a
    // disabled item, while on Value it is refused with another status, and only once the item is
    // to be started. A node that is no notifier does not fail the item: it gets status 0 and is
    // just not attached.
    const Row rows[] = {
        {"reporting", CreateItem(level, 13, 2), 0, true},
        {"sampling", CreateItem(level, 13, 1), 0, true},
        {"disabled", CreateItem(level, 13, 0), 0, false},
        {"deadband on the Value, reporting", CreateItem(level, 13, 2, FilterObject(Deadband(1))), 0x80440000, false},
        {"deadband on the Value, disabled", CreateItem(level, 13, 0, FilterObject(Deadband(1))), 0, false},
        {"deadband on Description", CreateItem(level, 5, 0, FilterObject(Deadband(1))), 0x80450000, false},
        {"no deadband on Description", CreateItem(level, 5, 2, FilterObject(Deadband(0))), 0, true},
        {"an event filter", CreateItem(level, 13, 2, FilterObject(EventsOf(Filter({})))), 0x80450000, false},
        {"no monitoring filter", CreateItem(level, 13, 2, FilterObject(Monitored(level, 13))), 0x80430000, false},
        {"attribute the node lacks", CreateItem(level, 9, 2), 0x80350000, false},
        {"unknown node", CreateItem(CNodeId(0, 999999), 13, 2), 0x80340000, false},
        {"a node that is no notifier", CreateItem(CNodeId(0, PlainId), 4, 2), 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto [status, created] = CreateOne(row.item);
        EXPECT_EQ(status, row.status);
        RecordingItem& item = *created;
        // Null for the unknown node, which the next check then counts as not attached.
        const auto node = Notifier(row.item.ItemToMonitor.NodeId.GetNumeric());
        EXPECT_EQ(node && node->has_observers(), row.attached);
        // The first value has to be there as soon as the create call returns, with no change of
        // the variable in between.
        ASSERT_EQ(item.values.size(), row.attached ? 1u : 0u);
        if (row.attached) {
            EXPECT_EQ(item.values[0].id, static_cast<int32_t>(row.item.ItemToMonitor.AttributeId));
            // The fixed 12.5 applies to the Value; for the Description it is enough that one value
            // came.
            if (row.item.ItemToMonitor.AttributeId == 13) {
                EXPECT_EQ(item.values[0].value.Value.GetDouble(), 12.5);
            }
            // Clears the node for the next row, whose has_observers check would otherwise see this
            // row's item.
            Notifier(LevelId)->remove_all_observers();
        }
    }
    // Each line adds 1 or 0. One match in all means that the last row alone was traced this way.
    size_t traced = 0;
    for (const auto& line : trace->lines())
        traced += line.level == 5 && line.text.find(L"Node 'Plain' isn't notifier") != std::wstring::npos;
    EXPECT_EQ(traced, 1u);
}

// Three reasons to pass over an item: it belongs to namespace 1, its status is already other than
// good, or its node id is null. In each case the result keeps the value it had before the call.
TEST_F(MonitoredItems, OnlyItemsOfThisNamespaceWithAGoodStatusAreCreated) {
    CCreateMonitoredItemsResponse response;
    // The second item has the right namespace and a node that exists, so its preset uncertain
    // status 0x40000000 is the one reason for skipping it.
    const auto context = Create(
        {CreateItem(CNodeId(1, LevelId), 13, 2), CreateItem(CNodeId(0, LevelId), 13, 2), CreateItem(CNodeId(), 13, 2)},
        response, {ForeignMarker, 0x40000000});
    EXPECT_EQ(response.Results[0].StatusCode, ForeignMarker);
    EXPECT_EQ(response.Results[1].StatusCode, 0x40000000u);
    EXPECT_EQ(response.Results[2].StatusCode, 0u) << "a null NodeId is nobody's";
    EXPECT_FALSE(Notifier(LevelId)->has_observers());
}

TEST_F(MonitoredItems, SetMonitoringModeActsOnItemsFlaggedForIt) {
    CSetMonitoringModeRequest request;
    request.MonitoringMode = 2;
    request.MonitoredItemIds = BuiltInArray<uint32_t>{1, 2, 3};
    CSetMonitoringModeResponse response;
    response.Results.resize(3);
    auto context = std::make_shared<MonitoredItemContext>(request, response);
    context->items = {std::make_shared<RecordingItem>(), std::make_shared<RecordingItem>(),
                      std::make_shared<RecordingItem>()};
    context->monitored = {Monitored(CNodeId(0, LevelId), 13), Monitored(CNodeId(0, LevelId), 13),
                          Monitored(CNodeId(0, 999999), 13)};
    // Bit 0x4 marks an item to act on. The second word, 0x3, has other bits set, so a mere test
    // for nonzero would wrongly start that item.
    context->flags = {0x4, 0x3, 0x4};

    space->SetMonitoringMode(context);
    // The request asks for mode 2, so the flagged item is attached to the node and gets its value
    // within the call.
    EXPECT_EQ(context->items[0]->values.size(), 1u) << "started with its first value";
    EXPECT_TRUE(context->items[1]->values.empty()) << "flag word without 0x4";
    // The third item is flagged too, but its node does not exist, and that is reported in its own
    // result without stopping the others.
    EXPECT_EQ(response.Results[2].GetCode(), 0x80340000u);
    EXPECT_EQ(response.Results[0].GetCode(), 0u);

    // The context still refers to this request, so changing the mode here is enough for a second
    // call. The first item was the node's one observer, so none is left after the stop.
    request.MonitoringMode = 0;
    space->SetMonitoringMode(context);
    EXPECT_FALSE(Notifier(LevelId)->has_observers()) << "stopped";
}

TEST_F(MonitoredItems, ModifyLooksEachNodeUpAgain) {
    CModifyMonitoredItemsRequest request;
    request.ItemsToModify.resize(3);
    CModifyMonitoredItemsResponse response;
    response.Results.resize(3);
    // The third item names an unknown node like the second, but it already has a bad status. If it
    // were looked up all the same, the marker would be replaced by 0x80340000.
    response.Results[2].StatusCode = ForeignMarker;
    auto context = std::make_shared<MonitoredItemContext>(request, response);
    context->monitored = {Monitored(CNodeId(0, LevelId), 13), Monitored(CNodeId(0, 999999), 13),
                          Monitored(CNodeId(0, 999999), 13)};
    space->ModifyMonitoredItems(context);
    EXPECT_EQ(response.Results[0].StatusCode, 0u);
    EXPECT_EQ(response.Results[1].StatusCode, 0x80340000u);
    EXPECT_EQ(response.Results[2].StatusCode, ForeignMarker);
}

// A source matches if an event type it generates is the filter's type or a subtype of it. Pump
// generates AlarmConditionType, which derives from ConditionType, so a filter on either finds it;
// Door's AuditEventType derives from BaseEventType directly and matches neither.
TEST_F(MonitoredItems, EventItemsSubscribeToTheSourcesOfTheirEventType) {
    struct Row {
        const char* what;
        CMonitoredItemCreateRequest item;
        uint32_t status;
        bool pump;  // generates AlarmConditionType events
        bool door;  // generates AuditEventType events
    };
    const CNodeId area(0, AreaId);
    // From Area, Pump is linked directly and Door comes in through Unit; from Unit it is the other
    // way round. The two failures on the type differ: sources that generate nothing give
    // 0x80630000, an event type that does not exist gives 0x80470000.
    const Row rows[] = {
        {"OfType ConditionType: the subtype's source",
         CreateItem(area, 12, 2, FilterObject(EventsOf(OfTypeClause(ConditionTypeId)))), 0, true, false},
        {"OfType AlarmConditionType: the same type's source",
         CreateItem(area, 12, 2, FilterObject(EventsOf(OfTypeClause(AlarmConditionTypeId)))), 0, true, false},
        {"OfType AuditEventType", CreateItem(area, 12, 2, FilterObject(EventsOf(OfTypeClause(AuditEventTypeId)))), 0,
         false, true},
        {"no event type: every source", CreateItem(area, 12, 2, FilterObject(EventsOf(Filter({})))), 0, true, true},
        {"from Unit, across the HasNotifier cycle",
         CreateItem(CNodeId(0, UnitId), 12, 2, FilterObject(EventsOf(Filter({})))), 0, true, true},
        {"disabled", CreateItem(area, 12, 0, FilterObject(EventsOf(Filter({})))), 0, false, false},
        {"no filter", CreateItem(area, 12, 2), 0x80430000, false, false},
        {"a data change filter", CreateItem(area, 12, 2, FilterObject(Deadband(0))), 0x80450000, false, false},
        {"a source that generates nothing", CreateItem(CNodeId(0, HallId), 12, 2, FilterObject(EventsOf(Filter({})))),
         0x80630000, false, false},
        {"an event type that is not there", CreateItem(area, 12, 2, FilterObject(EventsOf(OfTypeClause(999999)))),
         0x80470000, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto [status, created] = CreateOne(row.item);
        EXPECT_EQ(status, row.status);
        RecordingItem& item = *created;
        EXPECT_EQ(Reaches(PumpId, item), row.pump);
        EXPECT_EQ(Reaches(DoorId, item), row.door);
        EXPECT_FALSE(Reaches(ValveId, item)) << "a failed item is left connected to nothing";
        EXPECT_FALSE(Reaches(AreaId, item)) << "a notifier that generates nothing is no source";
        // Frees the two sources for the next row. The others need no clearing, as the checks above
        // found nothing attached to Valve or Area.
        for (uint32_t id : {PumpId, DoorId})
            Notifier(id)->remove_all_observers();
    }
}

// The error is reported on two levels: the item as a whole gets the status of an invalid event
// filter, and the filter result names the element at fault with a status of its own, here for the
// Like operator.
TEST_F(MonitoredItems, AnEventItemWhoseWhereClauseFailsTheCheckIsNotCreated) {
    const CEventFilter filter = EventsOf(Filter({Element(Like, {Field(L"Message"), Literal(String(L"Tank%"))})}));
    CCreateMonitoredItemsResponse response;
    const auto context = Create({CreateItem(CNodeId(0, AreaId), 12, 2, FilterObject(filter))}, response);

    EXPECT_EQ(response.Results[0].StatusCode, 0x80470000u);
    // Null if the extension object is empty or holds another structure, which the next assertion
    // catches.
    const auto result = std::dynamic_pointer_cast<CEventFilterResult>(response.Results[0].FilterResult.GetEncodeable());
    ASSERT_TRUE(result) << "the findings reach the client";
    ASSERT_EQ(result->WhereClauseResult.ElementResults.size(), 1);
    EXPECT_EQ(result->WhereClauseResult.ElementResults[0].StatusCode, 0x80C20000u);
    // Area does have event sources below it, so a subscription made before the check of the where
    // clause would show here.
    EXPECT_FALSE(Reaches(PumpId, *context->items[0]));

    CCreateMonitoredItemsResponse good;
    Create({CreateItem(CNodeId(0, AreaId), 12, 2, FilterObject(EventsOf(OfTypeClause(ConditionTypeId))))}, good);
    EXPECT_TRUE(std::dynamic_pointer_cast<CEventFilterResult>(good.Results[0].FilterResult.GetEncodeable()))
        << "a valid filter's findings are there too";
}

TEST_F(MonitoredItems, DeleteDisconnectsEventAndDataItems) {
    CCreateMonitoredItemsResponse created;
    // One item of each kind: an event item with two sources, a data item, and one on a node that
    // is no notifier.
    const auto context = Create({CreateItem(CNodeId(0, UnitId), 12, 2, FilterObject(EventsOf(Filter({})))),
                                 CreateItem(CNodeId(0, LevelId), 13, 2), CreateItem(CNodeId(0, PlainId), 4, 2)},
                                created);
    // Makes sure the items are connected first; without this the checks after the deletion would
    // prove nothing.
    ASSERT_TRUE(Reaches(PumpId, *context->items[0]));
    ASSERT_TRUE(Notifier(LevelId)->has_observers());
    // Installed after the creation, so the lines counted below come from the deletion alone.
    auto trace = std::make_shared<utils::test::RecordingTraceSrv>(5);
    utils::set_trace_service(trace);

    CDeleteMonitoredItemsRequest request;
    request.MonitoredItemIds = BuiltInArray<uint32_t>{1, 2, 3};
    CDeleteMonitoredItemsResponse response;
    response.Results.resize(3);
    auto deletion = std::make_shared<MonitoredItemContext>(request, response);
    // The deletion gets the same item objects as the creation, because a notifier removes an
    // observer by its identity.
    deletion->items = context->items;
    deletion->monitored = context->monitored;
    space->DeleteMonitoredItems(deletion);

    EXPECT_FALSE(Reaches(PumpId, *context->items[0]));
    EXPECT_FALSE(Reaches(DoorId, *context->items[0]));
    EXPECT_FALSE(Notifier(LevelId)->has_observers());
    size_t traced = 0;
    for (const auto& line : trace->lines())
        traced += line.text.find(L"Node Plain isn't notifier") != std::wstring::npos;
    EXPECT_EQ(traced, 1u);
    // Counts the results that are not good; the item on Plain, which was never attached, is
    // deleted without an error too.
    EXPECT_EQ(std::count_if(response.Results.begin(), response.Results.end(),
                            [](const CStatusCode& code) { return code.GetCode() != 0; }),
              0);
}

TEST(MonitoredEventItemParam, CarriesTheEventIntoItsCopies) {
    const auto event = TankEvent();
    const CMonitoredEventItemParam param({}, event, 0);
    const auto copy = std::dynamic_pointer_cast<CMonitoredEventItemParam>(param.copy());
    ASSERT_TRUE(copy);
    // The id is not passed to the constructor, so 3004 is what the class itself sets.
    EXPECT_EQ(copy->id(), 3004);
    // The copy shares the event object and does not clone it.
    EXPECT_EQ(copy->event(), event);
    EXPECT_EQ(copy->value(), 0);
    // The sender was given as an empty weak pointer, which counts as expired.
    EXPECT_TRUE(copy->sender().expired());
}

// Adds three conditions to Pump, so they can be reached from every notifier that has Pump among
// its sources.
class ConditionRefresh : public MonitoredItems {
protected:
    void SetUp() override {
        MonitoredItems::SetUp();
        for (uint32_t id : {ConditionA, ConditionB, ConditionC}) {
            CAddObject record(CNodeId(), CNodeId(), 0, id, 0, L"Condition", L"", L"", L"", L"", 0, 0);
            auto condition = MakeNode<CCondition>(record);
            // The Retain variable has id 0 and is not registered with the node management; it is
            // reached through the condition's own member.
            CAddVariable retain(CNodeId(), CNodeId(), 0, 0, 0, L"Retain", L"", L"", L"", L"", 0, 3, -1.0, false);
            condition->m_Retain = MakeNode<CVariable>(retain);
            nodeMgt->Register(condition);
            conditions.push_back(condition);
            // The refresh finds the conditions by this reference from the event source.
            Link(PumpId, HasConditionId, id);
        }
    }
    void SetRetain(size_t index, const CVariant& value) { conditions[index]->m_Retain->SetValue(value, 0); }
    // One event item per node, client handles 100, 101, ...
    void Refresh(const std::vector<CMonitoredItemCreateRequest>& requests) {
        auto items = std::make_shared<CEncodeableArray<CMonitoredItemCreateRequest>>();
        std::vector<uint32_t> handles;
        for (const auto& request : requests) {
            items->push_back(request);
            // The size is read before the push, so the first handle is 100 and each later one is
            // one higher, in step with the items.
            handles.push_back(100 + static_cast<uint32_t>(handles.size()));
        }
        space->ConditionRefresh(nullptr, sink, items, handles);
    }
    CMonitoredItemCreateRequest EventItem(uint32_t nodeId) {
        return CreateItem(CNodeId(0, nodeId), 12, 2, FilterObject(EventsOf(Filter({}))));
    }

    std::vector<std::shared_ptr<CCondition>> conditions;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// Five requests with handles 100 to 104. Hall has no conditions below it, the fourth request has
// no event filter and the fifth belongs to namespace 1, so just the first and the third lead to a
// delivery.
TEST_F(ConditionRefresh, SendsTheRetainedConditionsOncePerItem) {
    SetRetain(0, Bool(true));
    SetRetain(1, Bool(false));
    SetRetain(2, Bool(true));
    Refresh({EventItem(AreaId), EventItem(HallId), EventItem(UnitId),
             CreateItem(CNodeId(0, AreaId), 12, 2, FilterObject(Deadband(0))),
             CreateItem(CNodeId(1, AreaId), 12, 2, FilterObject(EventsOf(Filter({}))))});

    ASSERT_EQ(sink->deliveries.size(), 2u) << "Area and Unit reach Pump's conditions; Hall none";
    // Each item gets a batch of its own, even though both hold the same conditions; Unit reaches
    // Pump by way of Area.
    for (size_t i = 0; i < 2; ++i) {
        const auto& delivery = sink->deliveries[i];
        EXPECT_EQ(delivery.flag, 1u);
        EXPECT_TRUE(delivery.batch.DataChanges.empty());
        ASSERT_EQ(delivery.batch.Events.size(), 2u) << "the retained two of three";
        for (const CEventFieldList& fields : delivery.batch.Events) {
            // The third request was given handle 102. A count of deliveries instead of the
            // request's index would give 101 here.
            EXPECT_EQ(fields.ClientHandle, i == 0 ? 100u : 102u);
            EXPECT_EQ(fields.EventFields.size(), 1u) << "one field per select clause";
        }
    }
}

TEST_F(ConditionRefresh, NothingRetainedSendsNothing) {
    for (size_t i = 0; i < conditions.size(); ++i)
        SetRetain(i, Bool(false));
    // With no condition retained, the sink is not called at all, not even with an empty batch.
    Refresh({EventItem(AreaId)});
    EXPECT_TRUE(sink->deliveries.empty());

    // The variable accepts the Int32, so the wrong type is noticed when the refresh reads Retain,
    // and the whole call throws.
    SetRetain(1, Int32(1));
    EXPECT_EQ(StatusOf([&] { Refresh({EventItem(AreaId)}); }), 0x80740000u) << "a Retain that is no Boolean";
    // One item and no handle. The second condition's Retain is still the Int32 from above, so
    // getting 0x80020000 and not 0x80740000 shows that the counts are compared before a condition
    // is read.
    auto items = std::make_shared<CEncodeableArray<CMonitoredItemCreateRequest>>();
    items->push_back(EventItem(AreaId));
    EXPECT_EQ(StatusOf([&] { space->ConditionRefresh(nullptr, sink, items, {}); }), 0x80020000u)
        << "a client handle short";
}

}  // namespace
}  // namespace Opc::Ua::test
