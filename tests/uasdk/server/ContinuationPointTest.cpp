// The session's continuation point store: limits, recycling of the least
// recently used point, lookup by identifier and the kinds it serves.
#include <gtest/gtest.h>

#include "tests/uasdk/server/ServerTestSupport.h"
#include "uasdk/server/ContinuationPoint.h"

namespace Opc::Ua::test {
namespace {

using Sdk::Server::CContinuationPointStore;

// Kind 0 picks the browse list, whose limit is the store's first constructor argument.
constexpr uint32_t Browse = 0;

// When the list is full, the new stamp is compared with the oldest held one and must be strictly
// greater. With limit 1 and stamp 50 held, 51 takes over the point, while 50 and 40 get null.
TEST(ContinuationPointStore, FullListRecyclesItsOldestPointOnlyForALaterStamp) {
    struct Row {
        const char* name;
        uint16_t limit;
        std::vector<int64_t> held;  // stamps added first, in order
        int64_t added;
        bool answered;
        // True if the answer is the very object of held[0], reused in place, not a new one.
        bool recyclesFirst;
    };
    // In the last row, stamp 5 is older than both held stamps and is still accepted: two points
    // under a limit of 3 leave room, so stamps are not compared.
    const Row rows[] = {
        {"limit 2, stamps 10 20 then 30", 2, {10, 20}, 30, true, true},
        {"limit 1, stamp 50 then 50", 1, {50}, 50, false, false},
        {"limit 1, stamp 50 then 40", 1, {50}, 40, false, false},
        {"limit 1, stamp 50 then 51", 1, {50}, 51, true, true},
        {"limit 0", 0, {}, 100, false, false},
        {"room left", 3, {10, 20}, 5, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CContinuationPointStore store(row.limit, 0);
        std::vector<std::shared_ptr<Sdk::Server::CContinuationPointImpl>> held;
        for (int64_t stamp : row.held)
            held.push_back(store.AddContinuationPoint(Browse, stamp));
        // Taken before the add, because recycling gives the same object a new identifier and the
        // old one could not be read back afterwards.
        const CByteString firstId = held.empty() ? CByteString() : held[0]->get_Identifier();

        const auto added = store.AddContinuationPoint(Browse, row.added);
        ASSERT_EQ(added != nullptr, row.answered);
        // A refused row has no point to look at, so the checks below would dereference null.
        if (!added)
            continue;
        EXPECT_EQ(added->get_Identifier().size(), 16u);
        EXPECT_EQ(added->get_Timestamp(), row.added);
        EXPECT_EQ(store.GetContinuationPoint(Browse, added->get_Identifier()), added);
        EXPECT_EQ(added == held[0], row.recyclesFirst);
        if (row.recyclesFirst) {
            // The new identifier retires the old one: whoever still sends the old identifier finds
            // nothing, instead of a point that now serves another call.
            EXPECT_NE(added->get_Identifier(), firstId);
            EXPECT_EQ(store.GetContinuationPoint(Browse, firstId), nullptr);
        }
    }
}

TEST(ContinuationPointStore, RecyclingReleasesThePayloadAndRenewingMovesToTheFront) {
    CContinuationPointStore store(2, 0);
    auto first = store.AddContinuationPoint(Browse, 10);
    auto payload = std::make_shared<Sdk::Server::IContinuationPointHandler>();
    first->set_Payload(payload);
    auto second = store.AddContinuationPoint(Browse, 20);
    // Renewed, the first point is the most recently used: the second goes next.
    store.RenewContinuationPoint(Browse, first->get_Identifier(), 25);
    EXPECT_EQ(first->get_Timestamp(), 25);
    // After the renewal the stamps are 25 for the first point and 20 for the second, so stamp 30
    // takes the second. That leaves 30 and 25, and stamp 40 then takes the first.
    EXPECT_EQ(store.AddContinuationPoint(Browse, 30), second);
    EXPECT_EQ(first->get_Payload(), payload);
    EXPECT_EQ(store.AddContinuationPoint(Browse, 40), first);
    EXPECT_EQ(first->get_Payload(), nullptr);
    // The test's own pointer is the last one left, so the recycled point has really let go of the
    // payload.
    EXPECT_EQ(payload.use_count(), 1);
}

TEST(ContinuationPointStore, KindsAndIdentifiers) {
    // One point per list: had both kinds shared a list, the second add with the equal stamp 1
    // would have been refused.
    CContinuationPointStore store(1, 1);
    const auto browse = store.AddContinuationPoint(Browse, 1);
    const auto query = store.AddContinuationPoint(7, 1);
    ASSERT_TRUE(browse && query);
    EXPECT_EQ(store.GetContinuationPoint(Browse, query->get_Identifier()), nullptr) << "lists are apart";
    EXPECT_EQ(store.GetContinuationPoint(1, query->get_Identifier()), query) << "every other kind is the query list";

    // An identifier one byte longer or shorter shares its leading bytes with the real one, so the
    // lookup has to compare the length as well as the content.
    CByteString longer = browse->get_Identifier();
    longer.push_back(0);
    EXPECT_EQ(store.GetContinuationPoint(Browse, longer), nullptr);
    CByteString shorter = browse->get_Identifier();
    shorter.pop_back();
    EXPECT_EQ(store.GetContinuationPoint(Browse, shorter), nullptr);

    // Kind 2 is served by neither list. The identifier passed along is a valid one, so the status
    // thrown by the four operations comes from the kind alone.
    const CByteString id = browse->get_Identifier();
    EXPECT_EQ(StatusOf([&] { store.AddContinuationPoint(2, 5); }), 0x80400000u);
    EXPECT_EQ(StatusOf([&] { store.GetContinuationPoint(2, id); }), 0x80400000u);
    EXPECT_EQ(StatusOf([&] { store.RenewContinuationPoint(2, id, 5); }), 0x80400000u);
    EXPECT_EQ(StatusOf([&] { store.RemoveContinuationPoint(2, id); }), 0x80400000u);

    store.RemoveContinuationPoint(Browse, id);
    EXPECT_EQ(store.GetContinuationPoint(Browse, id), nullptr);
    EXPECT_TRUE(browse->HasIdentifier(id)) << "a holder keeps its point";
}

}  // namespace
}  // namespace Opc::Ua::test
