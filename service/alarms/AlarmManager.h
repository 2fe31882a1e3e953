// The connection's side of the alarm telegram protocol, as far as the
// connection itself needs it: the telegram variable's binding, the
// connection-state telegram, decoding and encoding of telegrams and the
// answer to the host's connection-information request. Alarm and event
// requests get no answer here yet: nothing hands them to the event
// subscription it is bound to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/SharedObject.h"
#include "service/core/IAlarmManager.h"

namespace QvDAS {

class CAlarmManager : public IAlarmManager, public utils::tshared_object<CAlarmManager> {
public:
    void initialize(const CVariable& variable, const std::shared_ptr<CConnection>& connection,
                    const std::shared_ptr<CSubscription>& eventSubscription) override;
    // Nothing to release: the binding stays until the next initialize.
    void release() override {}

    DWORD GetClientHandle() const override { return m_clientHandle; }
    DWORD GetTransactionId() const override { return m_transactionId; }
    bool IsConnectionInfoAnswered() const override { return m_answered; }

    std::shared_ptr<OPCUAQDX::Telegram> OnStateChange(tagSTATEENUM state) override;

    void ScheduleTelegram(const std::shared_ptr<OPCUAQDX::Telegram>& telegram) override;
    void ProcessTelegram(const OPCUAQDX::Telegram& telegram);

private:
    std::atomic<DWORD> m_clientHandle{0};
    std::atomic<DWORD> m_transactionId{0};
    std::atomic<bool> m_answered{false};
    std::weak_ptr<CConnection> m_connection;
    std::weak_ptr<CSubscription> m_eventSubscription;
    std::mutex m_bindingLock;
};

}  // namespace QvDAS
