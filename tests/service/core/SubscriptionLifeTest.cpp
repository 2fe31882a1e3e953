// The life of a service subscription, event by event: every state meets
// every event, and the table in SubscriptionLife.h is what comes of it.
#include <gtest/gtest.h>

#include <vector>

#include "service/core/SubscriptionLife.h"

namespace QvDAS {
namespace {

using State = SubscriptionLife::State;
using Event = SubscriptionLife::Event;

constexpr uint32_t kHeld = 6;
constexpr uint32_t kOther = 5;
constexpr uint32_t kBadTimeout = 0x800A0000;
constexpr uint32_t kBadTooMany = 0x80770000;

// A life brought into `state` the way the service brings it there; in the
// states of a remake it holds the new subscription kHeld when `withId`.
SubscriptionLife LifeIn(State state, bool withId = true) {
    SubscriptionLife life;
    const auto ended = [&] {
        life.Make();
        life.Made(kOther);
        life.EndTold(kOther, kBadTimeout);
    };
    switch (state) {
        case State::Absent:
            break;
        case State::BeingMade:
            life.Make();
            break;
        case State::Live:
            life.Make();
            life.Made(kHeld);
            break;
        case State::Ended:
            ended();
            break;
        case State::BeingRemade:
            ended();
            life.Make();
            if (withId)
                life.Made(kHeld);
            break;
        case State::Refused:
            ended();
            life.Make();
            if (withId)
                life.Made(kHeld);
            life.NotMade(kBadTooMany);
            break;
    }
    return life;
}

TEST(SubscriptionLifeTest, EveryStateMeetsEveryEventAsTheTableSays) {
    struct Row {
        State from;
        Event event;
        uint32_t id;  // of Made and EndTold
        bool moves;
        State to;
    };
    const Row rows[] = {
        {State::Absent, Event::Make, 0, true, State::BeingMade},
        {State::Absent, Event::Made, kHeld, false, State::Absent},
        {State::Absent, Event::NotMade, 0, false, State::Absent},
        {State::Absent, Event::EndTold, kHeld, false, State::Absent},
        {State::Absent, Event::Remade, 0, false, State::Absent},
        {State::BeingMade, Event::Make, 0, false, State::BeingMade},
        {State::BeingMade, Event::Made, kHeld, true, State::Live},
        {State::BeingMade, Event::NotMade, 0, true, State::Absent},
        {State::BeingMade, Event::EndTold, kHeld, false, State::BeingMade},
        {State::Live, Event::Make, 0, false, State::Live},
        {State::Live, Event::Made, kOther, false, State::Live},
        {State::Live, Event::EndTold, kHeld, true, State::Ended},
        // An end still queued after another was made names the old id.
        {State::Live, Event::EndTold, kOther, false, State::Live},
        {State::Live, Event::Remade, 0, false, State::Live},
        {State::Ended, Event::Make, 0, true, State::BeingRemade},
        {State::Ended, Event::EndTold, kOther, false, State::Ended},
        {State::Ended, Event::Remade, 0, false, State::Ended},
        {State::BeingRemade, Event::Made, kHeld, true, State::BeingRemade},
        {State::BeingRemade, Event::NotMade, 0, true, State::Refused},
        // An end of the new one at any step of the remake: made again from
        // the subscription.
        {State::BeingRemade, Event::EndTold, kHeld, true, State::Ended},
        {State::BeingRemade, Event::EndTold, kOther, false, State::BeingRemade},
        {State::BeingRemade, Event::Remade, 0, true, State::Live},
        {State::Refused, Event::Make, 0, true, State::BeingRemade},
        {State::Refused, Event::EndTold, kHeld, true, State::Ended},
        {State::Refused, Event::Remade, 0, false, State::Refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(row.from) << " + " << static_cast<int>(row.event) << " "
                                        << row.id);
        SubscriptionLife life = LifeIn(row.from);
        EXPECT_EQ(life.On(row.event, row.id, kBadTooMany), row.moves);
        EXPECT_EQ(life.Now(), row.to);
    }
    // Deleted and a session loss end every state in Absent, with nothing
    // of a repair left.
    for (State from : {State::Absent, State::BeingMade, State::Live, State::Ended, State::BeingRemade, State::Refused})
        for (Event event : {Event::Deleted, Event::SessionLost}) {
            SubscriptionLife life = LifeIn(from);
            life.On(event);
            EXPECT_EQ(life.Now(), State::Absent);
            EXPECT_EQ(life.Id(), 0u);
            EXPECT_EQ(life.EndStatus(), 0u);
            EXPECT_TRUE(life.ToRemake().empty());
        }
}

// A remake without its new subscription yet has no id an end could name;
// one the server refused to make retries the subscription, one whose items
// it refused keeps the subscription it made for the retry.
TEST(SubscriptionLifeTest, ARemakeHoldsOnlyTheSubscriptionTheServerMade) {
    EXPECT_FALSE(LifeIn(State::BeingRemade, false).Holds());
    EXPECT_FALSE(LifeIn(State::BeingRemade, false).On(Event::EndTold, 0, kBadTimeout));
    EXPECT_FALSE(LifeIn(State::Refused, false).Holds());
    EXPECT_TRUE(LifeIn(State::Refused, true).Holds());
    EXPECT_FALSE(LifeIn(State::Ended).Holds());
    EXPECT_TRUE(LifeIn(State::Ended).HoldsServerItems());
}

// The status told of an end is the first of the repair, whatever ends come
// during it; refusals count until the remake succeeds.
TEST(SubscriptionLifeTest, TheEndToldIsTheFirstOfTheRepair) {
    SubscriptionLife life = LifeIn(State::BeingRemade);
    EXPECT_TRUE(life.EndTold(kHeld, 0x80280000));
    EXPECT_EQ(life.EndStatus(), kBadTimeout);
    life.Make();
    life.NotMade(kBadTooMany);
    life.Make();
    life.NotMade(kBadTooMany);
    EXPECT_EQ(life.Refusals(), 2u);
    EXPECT_EQ(life.RefusedStatus(), kBadTooMany);
    life.Make();
    life.Made(7);
    EXPECT_TRUE(life.Remade());
    EXPECT_EQ(life.EndStatus(), 0u);
    EXPECT_EQ(life.Refusals(), 0u);
    EXPECT_EQ(life.Id(), 7u);
}

}  // namespace
}  // namespace QvDAS
