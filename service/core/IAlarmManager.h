// What a connection needs of its alarm side, and the point where the
// service program says which alarm manager its connections get. The alarm
// manager lives above the data-access core (it drives connections and their
// event subscriptions), so the core knows it only through this interface and
// needs no alarm code at link time.
#pragma once

#include <memory>

#include "channel-interface/Ottwyn.h"

namespace OPCUAQDX {
class Telegram;
}

namespace QvDAS {

using namespace Ottwyn;

class CConnection;
class CVariable;
class CSubscription;

class IAlarmManager {
public:
    virtual ~IAlarmManager() = default;

    // Binds the manager to the telegram variable of the connection and its
    // event subscription (made through MakeEventSubscription), whose
    // transaction id the telegrams carry; a new binding replaces the old one.
    virtual void initialize(const CVariable& variable, const std::shared_ptr<CConnection>& connection,
                            const std::shared_ptr<CSubscription>& eventSubscription) = 0;
    virtual void release() = 0;

    virtual DWORD GetClientHandle() const = 0;
    virtual DWORD GetTransactionId() const = 0;
    // Whether a ConnectionInfoReq of the host was answered.
    virtual bool IsConnectionInfoAnswered() const = 0;

    // The ConnectionStateEvt telegram of the state (1 RUNNING, else 2);
    // empty while the manager is not bound.
    virtual std::shared_ptr<OPCUAQDX::Telegram> OnStateChange(tagSTATEENUM state) = 0;

    // Serves the telegram's requests on a scheduler task.
    virtual void ScheduleTelegram(const std::shared_ptr<OPCUAQDX::Telegram>& telegram) = 0;

    // The telegram a value written to the telegram variable holds; empty
    // for any other value (the write is completed all the same).
    virtual std::shared_ptr<OPCUAQDX::Telegram> DecodeTelegram(const VARIANT& value) = 0;
    // The telegram as the telegram variable's value; false (the value left
    // empty) when it cannot be written.
    virtual bool EncodeTelegram(const std::shared_ptr<OPCUAQDX::Telegram>& telegram, VARIANT& value) = 0;
};

// Makes the alarm manager of a new connection. The service program sets it
// once, before its class objects are registered. While none is set (a test
// of the core alone), connections have no alarm side: the telegram variable
// registers with a warning and its telegrams go unanswered.
using AlarmManagerCreator = std::shared_ptr<IAlarmManager> (*)();
void SetAlarmManagerCreator(AlarmManagerCreator creator);
std::shared_ptr<IAlarmManager> CreateAlarmManager();

}  // namespace QvDAS
