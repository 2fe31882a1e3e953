// CSubscriptionLife: what the client knows of one subscription's life at
// its server, and the watch that keeps that knowledge honest. The server
// promises a message or a keep-alive of the subscription at least once per
// keep-alive time (its revised interval times its revised keep-alive
// count); some servers end a subscription without a word (no
// StatusChangeNotification, no BadNoSubscription while the session holds
// another). So a subscription quiet beyond its keep-alive time and a margin
// while Publish requests were at the server is never presumed alive: the
// server is asked about it (a Republish of its next message number, which
// is cheap), and its answer decides.
//
// A server that cannot answer the question (Republish is optional: it
// answers BadServiceUnsupported, BadNotImplemented, or nothing while it
// answers the other calls) may still end a subscription without a word. So
// a question whose answer did not show the subscription held leaves it
// Live but unconfirmed, and an unconfirmed subscription that stays quiet
// while the server goes on answering Publish requests for the others is
// taken as ended once that quiet passes `endAfter`. Only the looks at which
// the server answered a Publish count toward that quiet: a network stall
// (no answer at all) never ends a subscription.
//
// One function per event; the owner (CSubscription) calls them under its
// lock and acts on what they return outside it.
//
//   state \ event | Monitored   | Answer      | Check (quiet)      | Alive (held) | Unconfirmed   | Ended
//   --------------+-------------+-------------+--------------------+--------------+---------------+------
//   Idle          | Live, watch | Idle        | -                  | -            | -             | Ended
//   Live          | Live, watch | Live, watch | Asked, ask (a)     | -            | -             | Ended
//                 |             |             | end (c)            |              |               |
//   Asked         | Asked       | Live, watch | end (c)            | Live, watch  | Live, watch,  | Ended
//                 |             |             |                    |              | unconfirmed   |
//   Ended         | -           | -           | -                  | -            | -             | - (b)
//
// Idle: no Publish goes out for it yet (no monitored item): nothing to
//   watch. Live: the server answers for it. Asked: quiet too long; the
//   question is out (one at a time: only Live asks). Ended: the server no
//   longer holds it; nothing more.
// watch: the quiet is counted from now. Answer and Alive also clear
//   `unconfirmed` and the quiet heard.
// (a) once the quiet since the watch started passes `askAfter`; while no
//   Publish request was at the server the quiet counts from now instead
//   (the server cannot answer what it was not asked for).
// Alive: the question's answer showed the subscription held (its message
//   came, or BadMessageNotAvailable). Unconfirmed: any other outcome of the
//   question (a refusal, a time-out): asked again one quiet period later.
//   The answer BadSubscriptionIdInvalid, and every other sign of an end, is
//   Ended.
// (b) Ended says whether this call ended it: the end is told once.
// (c) when unconfirmed and the quiet heard (the time between looks at
//   which a Publish answer came while requests were at the server, since
//   its last answer) passes `endAfter`: the owner ends it (Ended). Said
//   once: it is no longer unconfirmed.
//
// Beside the state, whether the subscriber was told the server is silent
// (OnKeepAliveMissing): in Live and Asked, a Check finding no answer for
// longer than `reportAfter` tells it once, whatever question is out; the
// next Answer tells the end of the silence. Ended tells neither.
#pragma once

#include <algorithm>
#include <cstdint>

namespace Opc::Ua::Sdk::Client {

class CSubscriptionLife {
public:
    enum class State { Idle, Live, Asked, Ended };
    struct Verdict {
        bool ask = false;         // ask the server whether it still holds it
        bool tellSilent = false;  // tell the subscriber the server is silent
        bool end = false;         // take it as ended
    };
    // What a look at `now` knows beyond the time.
    struct Look {
        bool requestsAtServer = false;  // Publish requests were out since the last look
        bool answered = false;          // a Publish answer came since the last look
        int64_t askAfter = 0;
        int64_t reportAfter = 0;
        int64_t endAfter = 0;
    };

    State state() const { return m_state; }

    // Its first items are monitored: Publish requests go out for it now.
    void Monitored(int64_t now) {
        if (m_state == State::Ended || m_state == State::Asked)
            return;
        m_state = State::Live;
        m_watchFrom = now;
        m_lastAnswer = now;
        Proven(now);
    }
    // A Publish answer for it came. True: tell the subscriber the server
    // answers again.
    bool Answer(int64_t now) {
        if (m_state == State::Ended)
            return false;
        if (m_state == State::Asked)
            m_state = State::Live;
        m_watchFrom = now;
        m_lastAnswer = now;
        Proven(now);
        const bool told = m_toldSilent;
        m_toldSilent = false;
        return told;
    }
    // The periodic look at `now`.
    Verdict Check(int64_t now, const Look& look) {
        Verdict verdict;
        if (m_state != State::Live && m_state != State::Asked)
            return verdict;
        if (look.reportAfter > 0 && !m_toldSilent && now - m_lastAnswer > look.reportAfter) {
            m_toldSilent = true;
            verdict.tellSilent = true;
        }
        if (look.requestsAtServer && look.answered)
            m_heardQuiet += std::max<int64_t>(now - m_lookedAt, 0);
        m_lookedAt = now;
        if (m_unconfirmed && look.endAfter > 0 && m_heardQuiet > look.endAfter) {
            // Said once: the owner's end may take a while.
            m_unconfirmed = false;
            verdict.end = true;
            return verdict;
        }
        if (m_state == State::Live) {
            if (!look.requestsAtServer)
                m_watchFrom = now;
            else if (look.askAfter > 0 && now - m_watchFrom > look.askAfter) {
                m_state = State::Asked;
                verdict.ask = true;
            }
        }
        return verdict;
    }
    // The question's answer says the server holds it.
    void Alive(int64_t now) {
        if (m_state != State::Asked)
            return;
        m_state = State::Live;
        m_watchFrom = now;
        Proven(now);
    }
    // The question's answer (or its lack) did not show it held.
    void Unconfirmed(int64_t now) {
        if (m_state != State::Asked)
            return;
        m_state = State::Live;
        m_watchFrom = now;
        m_unconfirmed = true;
    }
    // The server no longer holds it. True for the call that ended it.
    bool End() {
        if (m_state == State::Ended)
            return false;
        m_state = State::Ended;
        return true;
    }

private:
    void Proven(int64_t now) {
        m_unconfirmed = false;
        m_heardQuiet = 0;
        m_lookedAt = now;
    }

    State m_state = State::Idle;
    int64_t m_watchFrom = 0;
    int64_t m_lastAnswer = 0;
    bool m_toldSilent = false;
    bool m_unconfirmed = false;
    int64_t m_heardQuiet = 0;
    int64_t m_lookedAt = 0;
};

}  // namespace Opc::Ua::Sdk::Client
