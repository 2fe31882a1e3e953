// The service's end of the alarm telegram protocol for one connection. The
// host writes requests as telegrams into the connection's telegram
// variable; the alarm manager serves them on a scheduler task, answers the
// connection-information and acknowledge requests itself and hands
// subscriptions and refreshes to the connection's event subscription.
// Answers travel back as data changes of the telegram variable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/SharedObject.h"
#include "service/core/KorvexConnection.h"
#include "service/core/IAlarmManager.h"
#include "service/texts/Telegram.h"

namespace QvDAS {

class CEventSubscription;

class CAlarmManager : public IAlarmManager, public utils::tshared_object<CAlarmManager> {
public:
    static std::shared_ptr<IAlarmManager> Create();

    void initialize(const CVariable& variable, const std::shared_ptr<CConnection>& connection,
                    const std::shared_ptr<CSubscription>& eventSubscription) override;
    // Nothing to release: the binding stays until the next initialize.
    void release() override {}

    DWORD GetClientHandle() const override { return m_clientHandle; }
    DWORD GetTransactionId() const override { return m_transactionId; }
    bool IsConnectionInfoAnswered() const override { return m_connectionInfoAnswered; }

    std::shared_ptr<OPCUAQDX::Telegram> OnStateChange(tagSTATEENUM state) override;

    void ScheduleTelegram(const std::shared_ptr<OPCUAQDX::Telegram>& telegram) override;
    // Serves the telegram's functions in list order; a failing one ends
    // only itself.
    void Process(const std::shared_ptr<OPCUAQDX::Telegram>& telegram);

    void QdaConnectionInfo(const std::shared_ptr<OPCUAQDX::Function>& function);
    void QdaSubscribe(const std::shared_ptr<OPCUAQDX::Function>& function);
    void QdaUnsubscribe(const std::shared_ptr<OPCUAQDX::Function>& function);
    void QdaUpdate(const std::shared_ptr<OPCUAQDX::Function>& function);
    void QdaAck(const std::shared_ptr<OPCUAQDX::Function>& function);

    // Throws "EventSubscription not found" when it has gone.
    std::shared_ptr<CEventSubscription> GetEventSubscription();

    // A telegram from a byte array (VT_ARRAY of VT_UI1 or VT_I1); empty for
    // any other value, for bytes that cannot be read and for an object of
    // the stream that is no telegram (the last two traced).
    static std::shared_ptr<OPCUAQDX::Telegram> DecodeQdaTelegram(const VARIANT& value);
    // The telegram as VT_ARRAY|VT_UI1 with lower bound 0; VT_EMPTY when
    // nothing was written. False (traced) when it cannot be encoded.
    static bool EncodeQdaTelegram(const std::shared_ptr<OPCUAQDX::Telegram>& telegram, VARIANT& value);

    std::shared_ptr<OPCUAQDX::Telegram> DecodeTelegram(const VARIANT& value) override {
        return DecodeQdaTelegram(value);
    }
    bool EncodeTelegram(const std::shared_ptr<OPCUAQDX::Telegram>& telegram, VARIANT& value) override {
        return EncodeQdaTelegram(telegram, value);
    }

private:
    // The connection while it lives, `hold` then keeping its final release
    // waiting until the caller has done with it: its count is COM's, which
    // the weak reference cannot hold. Empty when it has gone or is going
    // (traced under `user` once the manager was bound).
    std::shared_ptr<CConnection> LockConnection(CLifetimeHold& hold, const wchar_t* user);
    // Fires a telegram of the one response through the connection.
    // `errorCode`: the server's status of a failed response, which the
    // host's diagnostics name beside it.
    HRESULT FireResponse(CConnection& connection, const std::shared_ptr<OPCUAQDX::Response>& response,
                         HRESULT errorCode = S_OK);

    std::atomic<DWORD> m_clientHandle{0};
    std::atomic<DWORD> m_transactionId{0};
    std::atomic<bool> m_connectionInfoAnswered{false};
    // A new registration of the telegram variable rebinds while an earlier
    // telegram may still be served.
    std::mutex m_bindingLock;
    std::weak_ptr<CConnection> m_connection;
    std::shared_ptr<CLifetimeGuard> m_connectionGuard;
    std::weak_ptr<CSubscription> m_eventSubscription;
};

// Serves one telegram of the host on a scheduler thread, for an alarm
// manager that may be gone by then. It reaches the connection only through
// the manager's handlers, each of which holds the connection while it uses
// it.
class CAlarmTask : public CScheduledTask {
public:
    CAlarmTask(std::shared_ptr<OPCUAQDX::Telegram> telegram, std::weak_ptr<CAlarmManager> manager);

    void Execute() override;

private:
    std::shared_ptr<OPCUAQDX::Telegram> m_telegram;
    std::weak_ptr<CAlarmManager> m_manager;
};

}  // namespace QvDAS
