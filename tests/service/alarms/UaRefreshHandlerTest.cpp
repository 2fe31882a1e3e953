// The collection of the events a condition refresh re-sends: one record per
// EventId, read back by event time, bounded, and emptied by each start and
// stop; a refresh that joins a running one keeps it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/alarms/UaRefreshHandler.h"
#include "tests/service/alarms/EmulModelTestSupport.h"
#include "tests/service/alarms/ReceivedEventSupport.h"

namespace QvDAS::test {
namespace {

// One event to collect: its EventId and Time when it has them, and the
// handles it comes with.
struct Arrival {
    std::optional<std::string> eventId;
    std::optional<int64_t> ticks;
    uint32_t clientHandle;
    uint32_t alarmItemHandle;
};

void Add(CUaRefreshHandler& handler, const Arrival& arrival) {
    ReceivedEvent::Fields fields{{L"SourceName", String(L"from " + std::to_wstring(arrival.alarmItemHandle))}};
    if (arrival.eventId)
        fields.emplace_back(L"EventId", Bytes(*arrival.eventId));
    if (arrival.ticks)
        fields.emplace_back(L"Time", DateTimeValue(*arrival.ticks));
    ReceivedEvent event(fields);
    Opc::Ua::CEventFieldList fieldList;
    fieldList.ClientHandle = arrival.clientHandle;
    fieldList.EventFields = event.Values();
    handler.AddEvent(event.Ptr(), fieldList, arrival.alarmItemHandle);
}

// The alarm item handles of the records in time order.
std::vector<uint32_t> InTimeOrder(const CUaRefreshHandler& handler) {
    std::vector<uint32_t> handles;
    for (const CUaRefreshHandler::Record* record : handler.GetRecordsInTimeOrder())
        handles.push_back(record->alarmItemHandle);
    return handles;
}

TEST(UaRefreshHandler, EventsAreKeptOncePerEventIdAndReadBackByTime) {
    struct Case {
        const char* what;
        std::vector<Arrival> arrivals;
        std::vector<uint32_t> inTimeOrder;
    };
    const Case cases[] = {
        {"a repeated EventId keeps the first event",
         {{"A", 20, 1, 101}, {"B", 10, 1, 102}, {"A", 5, 2, 103}},
         {102, 101}},
        {"two events without EventId keep the first", {{{}, 20, 1, 101}, {{}, 10, 1, 102}}, {101}},
        {"equal times in arrival order, a missing Time first",
         {{"A", 30, 1, 101}, {"B", 10, 1, 102}, {"C", 20, 1, 103}, {"D", 10, 1, 104}, {"E", {}, 1, 105}},
         {105, 102, 104, 103, 101}},
        {"a time before 1970 before all others", {{"A", 0, 1, 101}, {"B", -5, 1, 102}}, {102, 101}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUaRefreshHandler handler;
        for (const Arrival& arrival : c.arrivals)
            Add(handler, arrival);
        EXPECT_EQ(InTimeOrder(handler), c.inTimeOrder);
        EXPECT_EQ(handler.GetEventCount(), c.inTimeOrder.size());
    }
}

TEST(UaRefreshHandler, ARecordHoldsItsHandlesAndItsOwnCopyOfTheValues) {
    CUaRefreshHandler handler;
    Add(handler, {"A", 7, 42, 101});
    const std::vector<const CUaRefreshHandler::Record*> records = handler.GetRecordsInTimeOrder();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->clientHandle, 42u);
    EXPECT_EQ(records[0]->alarmItemHandle, 101u);
    // The event and its field list are gone; the record still reads.
    ASSERT_EQ(records[0]->fieldValues.size(), 3);
    EXPECT_EQ(records[0]->fieldValues[0].GetString(), L"from 101");
}

TEST(UaRefreshHandler, CollectsFromTheStartAndEachStartOrStopEmptiesTheCollection) {
    CUaRefreshHandler handler;
    EXPECT_TRUE(handler.IsCollecting());
    EXPECT_EQ(handler.GetRequestIdentifier(), 0u);
    Add(handler, {"A", 1, 1, 101});

    handler.StartRefresh(7);
    EXPECT_TRUE(handler.IsCollecting());
    EXPECT_EQ(handler.GetRequestIdentifier(), 7u);
    EXPECT_EQ(handler.GetEventCount(), 0u) << "events before the request are dropped";
    Add(handler, {"A", 1, 1, 102});
    EXPECT_EQ(InTimeOrder(handler), std::vector<uint32_t>{102}) << "the EventId index was emptied too";

    handler.StopRefresh();
    EXPECT_FALSE(handler.IsCollecting());
    EXPECT_EQ(handler.GetEventCount(), 0u);
    EXPECT_TRUE(handler.GetRecordsInTimeOrder().empty());

    handler.StartRefresh(8);
    EXPECT_TRUE(handler.IsCollecting());
    EXPECT_EQ(handler.GetRequestIdentifier(), 8u);
}

// A refresh asked while another collects: the server sends every condition
// again for it, so nothing collected is dropped, and the image answers both
// requests, the same request identifier told apart by its ticket.
TEST(UaRefreshHandler, AJoinedRefreshKeepsTheCollectionAndIsAnsweredWithTheOthers) {
    CUaRefreshHandler handler;
    handler.StartRefresh(7, 1);
    Add(handler, {"A", 1, 1, 101});
    handler.JoinRefresh(7, 2);
    Add(handler, {"B", 2, 1, 102});
    EXPECT_EQ(InTimeOrder(handler), (std::vector<uint32_t>{101, 102}));
    const auto tickets = [&handler] {
        std::vector<uint64_t> held;
        for (const CUaRefreshHandler::Request& request : handler.GetRequests())
            held.push_back(request.ticket);
        return held;
    };
    EXPECT_EQ(tickets(), (std::vector<uint64_t>{1, 2}));

    EXPECT_TRUE(handler.DropRequest(1));
    EXPECT_FALSE(handler.DropRequest(1)) << "answered once";
    EXPECT_FALSE(handler.HoldsRequest(1));
    EXPECT_TRUE(handler.HoldsRequest(2));
    EXPECT_EQ(handler.GetEventCount(), 2u);
    EXPECT_TRUE(handler.IsCollecting());

    handler.StopRefresh();
    EXPECT_TRUE(handler.GetRequests().empty());
    EXPECT_FALSE(handler.HoldsRequest(2));
}

TEST(UaRefreshHandler, BeyondItsBoundNothingIsCollectedWithOneWarningPerCollection) {
    CUaRefreshHandler handler(2);
    EXPECT_EQ(CUaRefreshHandler().GetMaxEvents(), 100000u);
    const std::string warning = "WARNING: CUaRefreshHandler::AddEvent: 2 events are collected, later events are not!";
    for (uint32_t request : {0u, 9u}) {
        SCOPED_TRACE(request);
        if (request)
            handler.StartRefresh(request);
        CapturedPrints prints;
        Add(handler, {"A", 3, 1, 101});
        Add(handler, {"B", 2, 1, 102});
        Add(handler, {"C", 1, 1, 103});
        Add(handler, {"D", 0, 1, 104});
        Add(handler, {"A", 0, 1, 105});
        const std::string printed = prints.Take();
        EXPECT_EQ(InTimeOrder(handler), (std::vector<uint32_t>{102, 101}));
        EXPECT_EQ(CountOf(printed, warning), 1u) << printed;
    }
}

}  // namespace
}  // namespace QvDAS::test
