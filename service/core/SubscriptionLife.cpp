#include "service/core/SubscriptionLife.h"

#include "uasdk/base/generated/StatusCodes.h"

namespace QvDAS {

bool SubscriptionLife::Make() {
    switch (m_state) {
        case State::Absent:
            m_state = State::BeingMade;
            return true;
        case State::Ended:
        case State::Refused:
            m_state = State::BeingRemade;
            return true;
        default:
            return false;
    }
}

bool SubscriptionLife::Made(uint32_t id) {
    if (id == 0)
        return false;
    switch (m_state) {
        case State::BeingMade:
            m_state = State::Live;
            m_id = id;
            return true;
        case State::BeingRemade:
            m_id = id;
            return true;
        default:
            return false;
    }
}

bool SubscriptionLife::NotMade(uint32_t status) {
    switch (m_state) {
        case State::BeingMade:
            Forget();
            return true;
        case State::BeingRemade:
            m_state = State::Refused;
            // A status of 0 would read as no refusal.
            m_refusedStatus = status != 0 ? status : Opc::Ua::StatusCodes::BadInternalError;
            ++m_refusals;
            return true;
        default:
            return false;
    }
}

bool SubscriptionLife::EndTold(uint32_t id, uint32_t status) {
    if (!Holds() || id != m_id)
        return false;
    m_state = State::Ended;
    m_id = 0;
    // The end the host is told of is the first of a repair.
    if (m_endStatus == 0)
        m_endStatus = status != 0 ? status : Opc::Ua::StatusCodes::BadNoSubscription;
    return true;
}

bool SubscriptionLife::Remade() {
    if (m_state != State::BeingRemade || m_id == 0)
        return false;
    m_state = State::Live;
    m_endStatus = 0;
    m_refusedStatus = 0;
    m_refusals = 0;
    m_toRemake.clear();
    return true;
}

bool SubscriptionLife::Deleted() {
    Forget();
    return true;
}

bool SubscriptionLife::SessionLost() {
    Forget();
    return true;
}

bool SubscriptionLife::On(Event event, uint32_t id, uint32_t status) {
    switch (event) {
        case Event::Make:
            return Make();
        case Event::Made:
            return Made(id);
        case Event::NotMade:
            return NotMade(status);
        case Event::EndTold:
            return EndTold(id, status);
        case Event::Remade:
            return Remade();
        case Event::Deleted:
            return Deleted();
        case Event::SessionLost:
            return SessionLost();
    }
    return false;
}

void SubscriptionLife::Forget() {
    m_state = State::Absent;
    m_id = 0;
    m_endStatus = 0;
    m_refusedStatus = 0;
    m_refusals = 0;
    m_toRemake.clear();
}

const wchar_t* SubscriptionLife::Name(State state) {
    switch (state) {
        case State::Absent:
            return L"absent";
        case State::BeingMade:
            return L"being made";
        case State::Live:
            return L"live";
        case State::Ended:
            return L"ended";
        case State::BeingRemade:
            return L"being made again";
        case State::Refused:
            return L"refused";
    }
    return L"?";
}

}  // namespace QvDAS
