// CPublishWatch: the watch a session's subscription manager keeps over
// its Publish answers as a whole. The server holds the Publish requests it
// has and answers one at the latest when a subscription's keep-alive is
// due; answers lost on their way leave their requests counted as out here
// while the server holds none: nothing more comes until they time out,
// the slowest keep-alive time later. So a session that
// hears no Publish answer at all for the shortest keep-alive time of the
// subscriptions that monitor and a margin, while rounds are open, sends
// one fresh request beside those out; the server answers it, and the
// channel ends every earlier one still waiting. The watch decides when a
// fresh request is due and how the quiet period before the next grows; it
// also keeps the round trips of the calls the server answers at once, of
// which the shortest is the margin a server's answer gets beyond its
// promise.
//
// One function per event; the owner (CSubscriptionMgt) calls them under its
// lock, sends the fresh request the watch found due, and tells the watch
// when it went (Sent). Times are utils::now() ticks.
//
//   state \ event | Opened     | Answered,  | Look            | TimedOut           | Sent          | RoundTrip
//                 |            | Faulted    |                 |                    |               |
//   --------------+------------+------------+-----------------+--------------------+---------------+----------
//   Unwatched     | quiet from | Unwatched, | Watching (b),   | Watching (b),      | -             | heard (e)
//                 | now (c)    | quiet from | fresh if quiet  | fresh if quiet (d) |               |
//                 |            | now        | (d)             |                    |               |
//   Watching      | quiet from | Unwatched, | Watching (f),   | Watching (f),      | Watching,     | heard (e)
//                 | now (c)    | quiet from | fresh if quiet  | fresh if heard (f) | period        |
//                 |            | now        | (d)             | or quiet (d)       | doubled (g)   |
//
// Unwatched: no quiet period is set (the period 0): none was needed since
//   the last answer. Watching: a quiet period is set.
// Answered: a Publish answer came; Faulted: the server refused a Publish
//   (any fault but a time-out, which the server did not send): the server
//   is heard, the quiet counts from now.
// Look: the keep-alive task's look; TimedOut: the fresh request before
//   timed out, its answer lost as well. Both (a): while no round is open
//   (or the target is 0) they reset the watch to Unwatched and find nothing
//   due: the server cannot answer what it was not asked for; while no
//   subscription monitors they decide nothing.
// (b) the quiet period starts at the shortest keep-alive time and its
//   margin (a keep-alive a server's timer sends late is no loss).
// (c) called only when no round was open: the server's silence counts from
//   the time it has requests.
// (d) a fresh request is due once the quiet since the last answer or the
//   last fresh request passes the period.
// (e) the call's round trip is kept (the shortest of the last
//   kRoundTripsKept is Margin), and when its answer came as the server
//   heard.
// (f) the server was heard (a call answered, by the session or measured
//   here) since the last fresh request: the way to it is open, only Publish
//   answers are lost; the period starts again at (b), and TimedOut finds
//   the next fresh request due at once.
// (g) the fresh request found due went out now; the period doubles, up to
//   the longest keep-alive time of the subscriptions (never below what it
//   was), so that while nothing comes from the server at all (a network
//   stall) no pile of requests waits for the network to come back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace Opc::Ua::Sdk::Client {

class CPublishWatch {
public:
    // What the owner knows at a decision beside the time.
    struct Figures {
        bool roundsOpen = false;  // Publish rounds are open and the target is not 0
        int64_t shortest = 0;     // the shortest keep-alive time of the subscriptions that monitor (0: none)
        int64_t margin = 0;       // that subscription's margin beyond it
        int64_t longest = 0;      // the longest keep-alive time of those subscriptions
        int64_t heardAt = 0;      // when the session last had an answer to any call (0: never)
    };
    static constexpr size_t kRoundTripsKept = 8;

    // A Publish round opened while none was.
    void Opened(int64_t now) { m_lastAnswerAt = std::max(m_lastAnswerAt, now); }
    // A Publish answer came.
    void Answered(int64_t now) {
        Heard(now);
        ++m_answers;
    }
    // The server refused a Publish (a fault other than a time-out).
    void Faulted(int64_t now) { Heard(now); }
    // The keep-alive task's look at `now`: whether a fresh request is due.
    bool Look(int64_t now, const Figures& figures) { return Decide(now, figures, false); }
    // The fresh request before timed out, its answer lost as well: whether
    // the next is due.
    bool TimedOut(int64_t now, const Figures& figures) { return Decide(now, figures, true); }
    // The fresh request found due went out.
    void Sent(int64_t now, const Figures& figures) {
        m_freshAt = now;
        m_freshPeriod = std::max(m_freshPeriod, std::min(figures.longest, m_freshPeriod * 2));
    }
    // A call the server answers at once, asked at `asked`, had its answer
    // at `answered`.
    void RoundTrip(int64_t asked, int64_t answered) {
        m_heardAt = std::max(m_heardAt, answered);
        if (m_roundTrips.size() >= kRoundTripsKept)
            m_roundTrips.erase(m_roundTrips.begin());
        m_roundTrips.push_back(std::max<int64_t>(answered - asked, 0));
    }
    // The shortest round trip of late; nothing measured yet: the most a
    // margin may be (the callers cap it at one keep-alive time).
    int64_t Margin() const {
        if (m_roundTrips.empty())
            return std::numeric_limits<int64_t>::max();
        return *std::min_element(m_roundTrips.begin(), m_roundTrips.end());
    }
    // Whether a Publish answer came since the last call: the keep-alive
    // task asks once per look.
    bool AnsweredSinceLook() {
        const bool answered = m_answers != m_answersLooked;
        m_answersLooked = m_answers;
        return answered;
    }
    // When a Publish answer (or a server's fault) last came, or a round
    // opened while none was.
    int64_t LastAnswerAt() const { return m_lastAnswerAt; }
    // The quiet period; 0: Unwatched.
    int64_t FreshPeriod() const { return m_freshPeriod; }

private:
    void Heard(int64_t now) {
        m_lastAnswerAt = now;
        m_freshPeriod = 0;
    }
    bool Decide(int64_t now, const Figures& figures, bool timedOut) {
        if (!figures.roundsOpen) {
            m_freshPeriod = 0;
            return false;
        }
        if (figures.shortest == 0)
            return false;
        const int64_t quiet = figures.shortest + figures.margin;
        const bool heard = m_freshAt != 0 && std::max(figures.heardAt, m_heardAt) >= m_freshAt;
        if (m_freshPeriod == 0 || heard)
            m_freshPeriod = quiet;
        // The one before still out: the next goes as it times out, at once
        // when the server answered meanwhile.
        return (timedOut && heard) || now - std::max(m_lastAnswerAt, m_freshAt) > m_freshPeriod;
    }

    int64_t m_lastAnswerAt = 0;
    int64_t m_freshPeriod = 0;
    int64_t m_freshAt = 0;
    // When a call measured here last had its answer.
    int64_t m_heardAt = 0;
    std::vector<int64_t> m_roundTrips;
    uint64_t m_answers = 0;
    uint64_t m_answersLooked = 0;
};

}  // namespace Opc::Ua::Sdk::Client
