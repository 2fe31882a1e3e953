#include "service/alarms/AlarmManager.h"

#include <exception>

#include "framework/ResourceMgt.h"
#include "platform/com/SafeArray.h"
#include "service/core/Connection.h"
#include "framework/ServicePrint.h"
#include "service/core/Subscription.h"
#include "service/core/texts/Telegram.h"
#include "uasdk/base/Exceptions.h"

namespace QvDAS {
namespace {

// Runs one telegram of the host for a manager that may be gone by then.
class CAlarmTask : public CScheduledTask {
public:
    CAlarmTask(std::shared_ptr<OPCUAQDX::Telegram> telegram, std::weak_ptr<CAlarmManager> manager)
        : CScheduledTask(utils::task_state_once), m_telegram(std::move(telegram)), m_manager(std::move(manager)) {}

    void Execute() override {
        m_state = utils::task_state_done;
        try {
            if (std::shared_ptr<CAlarmManager> manager = m_manager.lock())
                manager->ProcessTelegram(*m_telegram);
        } catch (const Opc::Ua::CStatusCodeException& e) {
            TraceErrorPrintf(L"CAlarmTask: an OPC UA exception was caught! (StatusCode=0x%lx)", e.GetStatusCode());
        } catch (...) {
            TraceErrorPrintf(L"CAlarmTask: an exception was caught!");
        }
    }

private:
    std::shared_ptr<OPCUAQDX::Telegram> m_telegram;
    std::weak_ptr<CAlarmManager> m_manager;
};

}  // namespace

void CAlarmManager::initialize(const CVariable& variable, const std::shared_ptr<CConnection>& connection,
                               const std::shared_ptr<CSubscription>& eventSubscription) {
    std::lock_guard lock(m_bindingLock);
    const DWORD transactionId = eventSubscription->TransactionId();
    m_clientHandle = variable.m_dwHandle;
    m_transactionId = transactionId;
    m_connection = connection;
    m_eventSubscription = eventSubscription;
    TracePrint(L"CAlarmManager::initialize: protocol tag=%s  clientHdl=%lu  TID=0x%lx", variable.m_address.c_str(),
               variable.m_dwHandle, transactionId);
}

std::shared_ptr<OPCUAQDX::Telegram> CAlarmManager::OnStateChange(tagSTATEENUM state) {
    {
        std::lock_guard lock(m_bindingLock);
        if (m_connection.expired())
            return {};
    }
    auto event = std::make_shared<OPCUAQDX::ConnectionStateEvt>();
    event->ConnectionState = state == RUNNING ? OPCUAQDX::ConnectionStateUp : OPCUAQDX::ConnectionStateDown;
    auto telegram = std::make_shared<OPCUAQDX::Telegram>();
    telegram->Marker = 1;
    telegram->Functions.push_back(event);
    return telegram;
}

void CAlarmManager::ScheduleTelegram(const std::shared_ptr<OPCUAQDX::Telegram>& telegram) {
    utils::GetResourceMgt()->schedule_task(std::make_shared<CAlarmTask>(telegram, WeakFromThis()));
}

void CAlarmManager::ProcessTelegram(const OPCUAQDX::Telegram& telegram) {
    for (const std::shared_ptr<OPCUAQDX::Function>& function : telegram.Functions) {
        if (!function)
            continue;
        try {
            if (function->TypeId == OPCUAQDX::ConnectionInfoReq().TypeId) {
                std::shared_ptr<CConnection> connection;
                {
                    std::lock_guard lock(m_bindingLock);
                    connection = m_connection.lock();
                }
                if (!connection)
                    continue;
                ConnectionState state{};
                connection->GetState(&state);
                auto answer = std::make_shared<OPCUAQDX::ConnectionInfoRsp>();
                if (const auto* request = dynamic_cast<const OPCUAQDX::Request*>(function.get()))
                    answer->RequestId = request->RequestId;
                answer->Result = 0;
                answer->ConnectionState =
                    state.eConnState == RUNNING ? OPCUAQDX::ConnectionStateUp : OPCUAQDX::ConnectionStateDown;
                auto reply = std::make_shared<OPCUAQDX::Telegram>();
                reply->Marker = 1;
                reply->Functions.push_back(answer);
                connection->Fire_QdaTelegram(m_transactionId, reply);
                m_answered = true;
            } else if (function->TypeId == OPCUAQDX::LockReq().TypeId) {
                TraceWarning(L"CAlarmManager: LockReq is not supported.");
            } else {
                // Alarm and event requests need the event subscription,
                // which this service does not run yet.
                TraceWarning(L"CAlarmManager: request %u is not served.", function->TypeId);
            }
        } catch (...) {
            TraceErrorPrintf(L"CAlarmManager: an exception was caught while serving request %u!", function->TypeId);
        }
    }
}

}  // namespace QvDAS
