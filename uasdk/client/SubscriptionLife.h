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
// One function per event; the owner (CSubscription) calls them under its
// lock and acts on what they return outside it.
//
//   state \ event | Monitored   | Answer          | Check (quiet)                  | Alive       | Ended
//   --------------+-------------+-----------------+--------------------------------+-------------+------
//   Idle          | Live, watch | Idle            | -                              | -           | Ended
//   Live          | Live, watch | Live, watch     | Asked, ask (a)                 | -           | Ended
//   Asked         | Asked       | Live, watch     | -                              | Live, watch | Ended
//   Ended         | -           | -               | -                              | -           | - (b)
//
// Idle: no Publish goes out for it yet (no monitored item): nothing to
//   watch. Live: the server answers for it. Asked: quiet too long; the
//   question is out. Ended: the server no longer holds it; nothing more.
// watch: the quiet is counted from now.
// (a) once the quiet since the watch started passes `askAfter`; while no
//   Publish request was at the server the quiet counts from now instead
//   (the server cannot answer what it was not asked for).
// Alive: the question's answer showed the subscription held (its message
//   came, or BadMessageNotAvailable); any other failure of the question
//   counts the same: it is asked again one quiet period later. The answer
//   BadSubscriptionIdInvalid, and every other sign of an end, is Ended.
// (b) Ended says whether this call ended it: the end is told once.
//
// Beside the state, whether the subscriber was told the server is silent
// (OnKeepAliveMissing): in Live and Asked, a Check finding no answer for
// longer than `reportAfter` tells it once; the next Answer tells the end
// of the silence. Ended tells neither.
#pragma once

#include <cstdint>

namespace Opc::Ua::Sdk::Client {

class CSubscriptionLife {
public:
    enum class State { Idle, Live, Asked, Ended };
    struct Verdict {
        bool ask = false;         // ask the server whether it still holds it
        bool tellSilent = false;  // tell the subscriber the server is silent
    };

    State state() const { return m_state; }

    // Its first items are monitored: Publish requests go out for it now.
    void Monitored(int64_t now) {
        if (m_state == State::Ended || m_state == State::Asked)
            return;
        m_state = State::Live;
        m_watchFrom = now;
        m_lastAnswer = now;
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
        const bool told = m_toldSilent;
        m_toldSilent = false;
        return told;
    }
    // The periodic look at `now`: `requestsAtServer`, whether Publish
    // requests were out since the last look.
    Verdict Check(int64_t now, bool requestsAtServer, int64_t askAfter, int64_t reportAfter) {
        Verdict verdict;
        if (m_state != State::Live && m_state != State::Asked)
            return verdict;
        if (reportAfter > 0 && !m_toldSilent && now - m_lastAnswer > reportAfter) {
            m_toldSilent = true;
            verdict.tellSilent = true;
        }
        if (m_state == State::Live) {
            if (!requestsAtServer)
                m_watchFrom = now;
            else if (askAfter > 0 && now - m_watchFrom > askAfter) {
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
    }
    // The server no longer holds it. True for the call that ended it.
    bool End() {
        if (m_state == State::Ended)
            return false;
        m_state = State::Ended;
        return true;
    }

private:
    State m_state = State::Idle;
    int64_t m_watchFrom = 0;
    int64_t m_lastAnswer = 0;
    bool m_toldSilent = false;
};

}  // namespace Opc::Ua::Sdk::Client
