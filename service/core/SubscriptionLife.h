// The life of one of the service's OPC UA subscriptions as the service
// sees it: whether the server holds it, under which id, whether the server
// ended it and it is being made again, and why a remake was refused. One
// owner (the service's CSubscription, under its object lock) moves it, one
// function per event; every other part of the subscription asks it, never
// a flag of its own.
//
// States:
//   Absent       no OPC UA subscription: at construction, after its deletion
//                and after a session loss
//   BeingMade    CreateSubscription is on its way (first make)
//   Live         the server holds it under Id()
//   Ended        the server ended it (told with its id, or a call named it
//                unknown): its items wait to be made again on a new one
//   BeingRemade  the new one is being made and the items made again on it;
//                Id() is the new one's once the server gave it
//   Refused      the server refused the remake (CreateSubscription failed,
//                or a call on the new one failed but not by its end, or it
//                made none of the items): the
//                host was told, a retry is due after the retry period; Id()
//                is the new one's when the server made it (the retry makes
//                only the items then), else 0
//
// Events and what they do (".": refused, the state stays; "=": ignored):
//
//   state \ event | Make        | Made(id)    | NotMade(s) | EndTold(id,s) | Remade | Deleted | SessionLost
//   --------------+-------------+-------------+------------+---------------+--------+---------+------------
//   Absent        | BeingMade   | .           | .          | =             | .      | Absent  | Absent
//   BeingMade     | .           | Live        | Absent     | =  (no id)    | .      | Absent  | Absent
//   Live          | .           | .           | .          | Ended (1)     | .      | Absent  | Absent
//   Ended         | BeingRemade | .           | .          | =             | .      | Absent  | Absent
//   BeingRemade   | .           | BeingRemade | Refused    | Ended (1)(2)  | Live   | Absent  | Absent
//   Refused       | BeingRemade | .           | .          | Ended (1)     | .      | Absent  | Absent
//
//   (1) only for the id held: an end still queued after another one was
//       made names an id no longer held and is ignored.
//   (2) an end sign at any step of a remake (the lifetime's modification,
//       the items' creation, the refresh) starts the remake again from the
//       subscription, never with items on an id the server refused.
//
// The status of the end being repaired stays from Ended to the Remade that
// repairs it (a second end meanwhile keeps the first's status: the host is
// told of the end it saw); Refused keeps the refusal's status and counts
// the refusals in a row, until Remade or Absent clears them.
#pragma once

#include <cstdint>
#include <set>

namespace QvDAS {

class SubscriptionLife {
public:
    enum class State { Absent, BeingMade, Live, Ended, BeingRemade, Refused };
    enum class Event { Make, Made, NotMade, EndTold, Remade, Deleted, SessionLost };

    // Each returns whether the event moved the life (the table's entry is
    // not "." or "=").
    bool Make();
    bool Made(uint32_t id);
    bool NotMade(uint32_t status);
    bool EndTold(uint32_t id, uint32_t status);
    bool Remade();
    bool Deleted();
    bool SessionLost();
    // Any event by its name, with its arguments (unused ones ignored).
    bool On(Event event, uint32_t id = 0, uint32_t status = 0);

    State Now() const { return m_state; }
    // The server holds (or held, and it is being made again) an OPC UA
    // subscription with the owner's items.
    bool HoldsServerItems() const { return m_state != State::Absent && m_state != State::BeingMade; }
    // A subscription the server holds now, under Id().
    bool Holds() const {
        return m_state == State::Live || ((m_state == State::BeingRemade || m_state == State::Refused) && m_id != 0);
    }
    bool Repairing() const {
        return m_state == State::Ended || m_state == State::BeingRemade || m_state == State::Refused;
    }
    uint32_t Id() const { return m_id; }
    // The server's status of the end being repaired; 0: none.
    uint32_t EndStatus() const { return m_endStatus; }
    // The last refusal's status and how many came in a row; 0: none.
    uint32_t RefusedStatus() const { return m_refusedStatus; }
    uint32_t Refusals() const { return m_refusals; }
    // The client handles of the items to make again on the new one.
    std::set<uint32_t>& ToRemake() { return m_toRemake; }

    static const wchar_t* Name(State state);

private:
    void Forget();

    State m_state = State::Absent;
    uint32_t m_id = 0;
    uint32_t m_endStatus = 0;
    uint32_t m_refusedStatus = 0;
    uint32_t m_refusals = 0;
    std::set<uint32_t> m_toRemake;
};

}  // namespace QvDAS
