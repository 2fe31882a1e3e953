// The connection's side of the alarm telegram protocol, as far as the
// connection itself needs it: the telegram variable's binding, the
// connection-state telegram, decoding and encoding of telegrams and the
// answer to the host's connection-information request. Alarm and event
// requests get no answer here: the event subscription it is bound to
// monitors no events yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "channel-interface/Ottwyn.h"
#include "framework/SharedObject.h"

namespace OPCUAQDX {
class Telegram;
}

namespace QvDAS {

using namespace Ottwyn;

class CConnection;
class CVariable;
class CEventSubscription;

class CAlarmManager : public utils::tshared_object<CAlarmManager> {
public:
    // Binds the manager to the telegram variable of the connection and its
    // event subscription, whose transaction id the telegrams carry; a new
    // binding replaces the old one.
    void initialize(const CVariable& variable, const std::shared_ptr<CConnection>& connection,
                    const std::shared_ptr<CEventSubscription>& eventSubscription);
    // Nothing to release: the binding stays until the next initialize.
    void release() {}

    DWORD GetClientHandle() const { return m_clientHandle; }
    DWORD GetTransactionId() const { return m_transactionId; }
    // Whether a ConnectionInfoReq of the host was answered.
    bool IsConnectionInfoAnswered() const { return m_answered; }

    // The ConnectionStateEvt telegram of the state (1 RUNNING, else 2);
    // empty while the manager is not bound.
    std::shared_ptr<OPCUAQDX::Telegram> OnStateChange(tagSTATEENUM state);

    // A telegram from a byte array (VT_ARRAY of VT_UI1 or VT_I1); empty for
    // any other value and bytes that are no telegram.
    static std::shared_ptr<OPCUAQDX::Telegram> DecodeQdaTelegram(const tagITEMVQT& item);
    // The telegram as VT_ARRAY|VT_UI1 (VT_EMPTY when nothing was written).
    static void EncodeQdaTelegram(const std::shared_ptr<OPCUAQDX::Telegram>& telegram, VARIANT& value);

    // Serves the telegram's requests on a scheduler task.
    void ScheduleTelegram(const std::shared_ptr<OPCUAQDX::Telegram>& telegram);
    void ProcessTelegram(const OPCUAQDX::Telegram& telegram);

private:
    std::atomic<DWORD> m_clientHandle{0};
    std::atomic<DWORD> m_transactionId{0};
    std::atomic<bool> m_answered{false};
    std::weak_ptr<CConnection> m_connection;
    std::weak_ptr<CEventSubscription> m_eventSubscription;
    std::mutex m_bindingLock;
};

}  // namespace QvDAS
