// ConditionRefresh over conditions as the model makes them: each has the
// Retain child of ConditionType, whose value the test sets, and answers the
// filter through its own type.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/uasdk/model/ModelClassesTest.h"
#include "tests/uasdk/filter/FilterTestSupport.h"
#include "uasdk/encoding/generated/MonitoredItemCreateRequest.h"
#include "uasdk/model/generated/events/ConditionType.h"
#include "uasdk/model/instances/Condition.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/server/NamespaceBase.h"
#include "uasdk/server/NotificationBatch.h"

namespace Opc::Ua::test {
namespace {

enum : uint32_t { GeneratesEventId = 41, HasConditionId = 9006, PumpId = 6010 };

class ModelNamespace : public Sdk::Server::CNamespaceBase {
public:
    explicit ModelNamespace(INodeMgt* nodeMgt)
        : CNamespaceBase(nodeMgt, L"urn:pexol:test:conditions", nullptr, nullptr, nullptr) {}
};

class CountingSink : public Sdk::Server::INotificationSink {
public:
    // The batch arrives by reference and is stored as a copy, so it can be examined after the
    // refresh has returned. One entry stands for one delivery, and an empty list means that the
    // sink was not called.
    void Deliver(const Sdk::Server::NotificationBatch& batch, uint32_t) override { batches.push_back(batch); }
    std::vector<Sdk::Server::NotificationBatch> batches;
};

// Every model class made; an object "Pump" that generates condition events
// and has three conditions of ConditionType.
class ModelConditionRefresh : public ModelClassesTest {
protected:
    // The model classes have to exist before a condition can be created from its type, hence
    // MakeAll first. The pump is then linked to the event type it generates and to each condition,
    // which gives the refresh a path from the monitored node to the conditions.
    void SetUp() override {
        ModelClassesTest::SetUp();
        MakeAll();
        pump = MakeObject(PumpId, L"Pump");
        ns->Register(pump);
        pump->AddReference(Ns0(GeneratesEventId), false, Ns0(ConditionTypeId));
        for (uint32_t id : {6041u, 6042u, 6043u}) {
            // The three conditions share the name Overflow and differ only in their identifier.
            CAddObject record(parent->get_NodeId(), Ns0(HasComponent), 0, id, 0, L"Overflow", L"", L"", L"", L"", 0, 0);
            auto condition = CConditionType::CreateInstance(record, ns, false);
            // A failure here leaves SetUp at once, before a null condition could be linked or
            // stored.
            ASSERT_TRUE(condition);
            pump->AddReference(Ns0(HasConditionId), false, condition->get_NodeId());
            conditions.push_back(condition);
        }
        // The object hands out the shared pointer to itself, and that pointer is the owner. Do not
        // wrap the raw pointer in another one.
        space = (new ModelNamespace(nodeMgt.get()))->SharedFromThisAs<ModelNamespace>();
    }
    // Releases in the reverse order of SetUp. The namespace was given a raw pointer to the node
    // manager, so it goes before the base class cleans up.
    void TearDown() override {
        space.reset();
        conditions.clear();
        pump.reset();
        ModelClassesTest::TearDown();
    }

    // The item's client handle is 7; how many conditions it was sent, in
    // how many deliveries.
    std::vector<size_t> Refresh(uint32_t eventType) {
        CEventFilter filter;
        filter.SelectClauses.push_back(*SelectClause(L"Severity"));
        // The where clause passes events that are of the given type or derived from it. The test
        // varies only this type from call to call.
        filter.WhereClause = Filter({Element(OfType, {Literal(NodeIdValue(eventType))})});
        CMonitoredItemCreateRequest item;
        item.ItemToMonitor.NodeId = Ns0(PumpId);
        item.ItemToMonitor.AttributeId = 12;
        item.RequestedParameters.Filter.SetEncodeable(std::make_shared<CEventFilter>(filter));
        auto items = std::make_shared<CEncodeableArray<CMonitoredItemCreateRequest>>();
        items->push_back(item);
        // A new sink for each call, so the counts of earlier refreshes do not add up.
        auto sink = std::make_shared<CountingSink>();
        // The handles run parallel to the items: one item, one handle. The 7 must come back in
        // each event sent.
        space->ConditionRefresh(nullptr, sink, items, {7});
        std::vector<size_t> sent;
        for (const auto& batch : sink->batches) {
            for (const CEventFieldList& fields : batch.Events)
                EXPECT_EQ(fields.ClientHandle, 7u);
            sent.push_back(batch.Events.size());
        }
        return sent;
    }

    std::shared_ptr<CObject> pump;
    std::vector<std::shared_ptr<CCondition>> conditions;
    std::shared_ptr<ModelNamespace> space;
};

// A condition is sent only if its Retain value is true and its type passes the filter. The first
// part varies the filter with fixed Retain values, the last part clears Retain under a filter that
// passed before.
TEST_F(ModelConditionRefresh, SendsTheRetainedConditionsThatPassTheFilter) {
    const bool retained[] = {true, false, true};
    for (size_t i = 0; i < conditions.size(); ++i) {
        const std::shared_ptr<CBaseVariable> retain = conditions[i]->get_Retain();
        ASSERT_TRUE(retain) << "the model makes the Retain child";
        retain->SetValue(Bool(retained[i]), 0);
    }
    // The first and third conditions are retained, so the result is a single delivery of size 2,
    // not two deliveries of size 1.
    EXPECT_EQ(Refresh(ConditionTypeId), std::vector<size_t>{2}) << "one delivery with the two retained";
    // The same two pass because ConditionType derives from the base event type.
    EXPECT_EQ(Refresh(BaseEventTypeId), std::vector<size_t>{2});
    EXPECT_TRUE(Refresh(AuditEventTypeId).empty()) << "no condition is an audit event";

    // Clears the two that were still set. The filter below is the one that let them through
    // earlier, so an empty result can only come from Retain.
    for (const auto& condition : conditions)
        condition->get_Retain()->SetValue(Bool(false), 0);
    EXPECT_TRUE(Refresh(ConditionTypeId).empty()) << "none retained: the sink is not called";
}

}  // namespace
}  // namespace Opc::Ua::test
