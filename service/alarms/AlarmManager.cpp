#include "service/alarms/AlarmManager.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "framework/Base64.h"
#include "framework/ResourceMgt.h"
#include "framework/ServicePrint.h"
#include "platform/com/SafeArray.h"
#include "service/alarms/EventSubscription.h"
#include "service/alarms/Telegrams.h"
#include "service/core/ValueConversion.h"
#include "service/texts/ObjectStream.h"
#include "service/texts/TagMapper.h"
#include "service/texts/Telegram.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/Variant.h"

namespace QvDAS {
namespace {

// Acknowledge of AcknowledgeableConditionType.
constexpr uint32_t kAcknowledgeMethod = 9111;

bool IsGood(uint32_t status) { return (status & 0xC0000000u) == 0; }

bool IsBad(uint32_t status) { return (status & 0x80000000u) != 0; }

// An acknowledge or a refresh: the function waits on a method call.
// The lane of the connection's queue a telegram that calls the server's
// methods waits in; none for one that calls none. One telegram's functions
// run in order on one task, so a telegram that acknowledges waits among the
// acknowledges even when it refreshes too; a refresh alone overtakes them.
std::optional<CRequestTask::Lane> CallLaneOf(const OPCUAQDX::Telegram& telegram) {
    const auto holds = [&](uint32_t typeId) {
        return std::any_of(telegram.Functions.begin(), telegram.Functions.end(),
                           [typeId](const auto& function) { return function && function->TypeId == typeId; });
    };
    if (holds(OPCUAQDX::AckReq::kTypeId))
        return CRequestTask::Lane::Methods;
    if (holds(OPCUAQDX::UpdateReq::kTypeId))
        return CRequestTask::Lane::Refresh;
    return std::nullopt;
}

uint32_t HostState(tagSTATEENUM state) {
    return state == RUNNING ? OPCUAQDX::ConnectionStateUp : OPCUAQDX::ConnectionStateDown;
}

// The request of the class its type id named; the factory makes it so, but
// a telegram built in this process need not have come through it.
template <class RequestClass>
std::shared_ptr<RequestClass> RequestOf(const std::shared_ptr<OPCUAQDX::Function>& function, const char* invalid) {
    std::shared_ptr<RequestClass> request = std::dynamic_pointer_cast<RequestClass>(function);
    if (!request)
        throw std::runtime_error(invalid);
    return request;
}

}  // namespace

// ---- CAlarmTask ----------------------------------------------------------------

CAlarmTask::CAlarmTask(std::shared_ptr<OPCUAQDX::Telegram> telegram, std::weak_ptr<CAlarmManager> manager)
    : CScheduledTask(utils::task_state_once), m_telegram(std::move(telegram)), m_manager(std::move(manager)) {}

void CAlarmTask::Execute() {
    m_state = utils::task_state_done;
    try {
        if (std::shared_ptr<CAlarmManager> manager = m_manager.lock())
            manager->Process(m_telegram);
    } catch (const Opc::Ua::CStatusCodeException& e) {
        TraceWarning(L"CAlarmTask: an OPC UA exception was caught!: StatusCode=0x%lx ", e.GetStatusCode());
    } catch (...) {
        TraceErrorPrintf(L"CAlarmTask: an exception was caught!");
    }
}

// ---- CAlarmManager: binding ----------------------------------------------------

std::shared_ptr<IAlarmManager> CAlarmManager::Create() { return (new CAlarmManager())->SharedFromThis(); }

void CAlarmManager::initialize(const CVariable& variable, const std::shared_ptr<CConnection>& connection,
                               const std::shared_ptr<CSubscription>& eventSubscription) {
    const DWORD transactionId = eventSubscription ? eventSubscription->TransactionId() : 0;
    {
        std::lock_guard lock(m_bindingLock);
        m_clientHandle = variable.m_dwHandle;
        m_transactionId = transactionId;
        m_connection = connection;
        m_connectionGuard = connection ? connection->LifetimeGuard() : nullptr;
        m_eventSubscription = eventSubscription;
    }
    TracePrint(L"CAlarmManager::initialize: protocol tag=%hs  clientHdl=%lu  TID=0x%lx", variable.m_address.c_str(),
               variable.m_dwHandle, transactionId);
}

std::shared_ptr<CConnection> CAlarmManager::LockConnection(CLifetimeHold& hold, const wchar_t* user) {
    std::weak_ptr<CConnection> bound;
    std::shared_ptr<CLifetimeGuard> guard;
    {
        std::lock_guard lock(m_bindingLock);
        bound = m_connection;
        guard = m_connectionGuard;
    }
    std::shared_ptr<CConnection> connection = LockWhileAlive(bound, guard, hold);
    if (!connection && guard)
        TracePrint(L"%ls: the connection is gone or going, nothing is sent", user);
    return connection;
}

std::shared_ptr<CEventSubscription> CAlarmManager::GetEventSubscription() {
    std::shared_ptr<CSubscription> subscription;
    {
        std::lock_guard lock(m_bindingLock);
        subscription = m_eventSubscription.lock();
    }
    auto events = std::dynamic_pointer_cast<CEventSubscription>(subscription);
    if (!events)
        throw std::runtime_error("EventSubscription not found");
    return events;
}

HRESULT CAlarmManager::FireResponse(CConnection& connection, const std::shared_ptr<OPCUAQDX::Response>& response,
                                    HRESULT errorCode) {
    return connection.Fire_QdaTelegram(m_transactionId, TelegramOf(response), errorCode);
}

// ---- CAlarmManager: connection state -------------------------------------------

std::shared_ptr<OPCUAQDX::Telegram> CAlarmManager::OnStateChange(tagSTATEENUM state) {
    {
        CLifetimeHold hold;
        std::shared_ptr<CConnection> connection = LockConnection(hold, L"CAlarmManager::OnStateChange");
        if (!connection)
            return {};
        // The host's own local server is never reported up on this road:
        // the host learns of its own server's alarms elsewhere.
        if (connection->IsOwnLocalServer())
            state = SUSPENDED;
    }
    auto event = std::make_shared<OPCUAQDX::ConnectionStateEvt>();
    event->ConnectionState = HostState(state);
    TracePrint(L"CAlarmManager::OnStateChange: DAS state=%d (%ls)  Quenda connState=%d", state,
               StateEnumName(state).c_str(), event->ConnectionState);
    return TelegramOf(event);
}

// ---- CAlarmManager: telegrams --------------------------------------------------

void CAlarmManager::ScheduleTelegram(const std::shared_ptr<OPCUAQDX::Telegram>& telegram) {
    auto task = std::make_shared<CAlarmTask>(telegram, WeakFromThis());
    // A telegram that calls the server's methods waits for its turn in its
    // lane of the connection's calls, holding no thread: an operator's
    // acknowledge of a thousand alarms on a slow server leaves the pool to
    // the other connections, and the connection's reads, writes and
    // refreshes to themselves. Its functions stay in order on the one task.
    const std::optional<CRequestTask::Lane> lane = telegram ? CallLaneOf(*telegram) : std::nullopt;
    if (lane) {
        CLifetimeHold hold;
        if (std::shared_ptr<CConnection> connection = LockConnection(hold, L"CAlarmManager::ScheduleTelegram")) {
            connection->ScheduleCall(std::make_shared<CQueuedCallTask>(task, *lane));
            return;
        }
    }
    utils::GetResourceMgt()->schedule_task(task);
}

void CAlarmManager::Process(const std::shared_ptr<OPCUAQDX::Telegram>& telegram) {
    if (!telegram)
        return;
    for (const std::shared_ptr<OPCUAQDX::Function>& function : telegram->Functions) {
        try {
            // An empty entry is a request of no known kind: it is traced
            // like one and the other requests are served.
            const uint32_t typeId = function ? function->TypeId : 0;
            switch (typeId) {
                case OPCUAQDX::ConnectionInfoReq::kTypeId:
                    QdaConnectionInfo(function);
                    break;
                case OPCUAQDX::SubscribeReq::kTypeId:
                    QdaSubscribe(function);
                    break;
                case OPCUAQDX::UnsubscribeReq::kTypeId:
                    QdaUnsubscribe(function);
                    break;
                case OPCUAQDX::UpdateReq::kTypeId:
                    QdaUpdate(function);
                    break;
                case OPCUAQDX::AckReq::kTypeId:
                    QdaAck(function);
                    break;
                case OPCUAQDX::LockReq::kTypeId:
                    TraceErrorPrintf(L"CAlarmManager::Process: Lock/Unlock is not supported yet!");
                    break;
                default:
                    TraceErrorPrintf(L"CAlarmManager::Process: unexpected Quenda request (%u)", typeId);
                    break;
            }
        } catch (const std::exception& e) {
            TraceErrorPrintf(L"CAlarmManager::Process: %hs", e.what());
        } catch (...) {
            TraceErrorPrintf(L"CAlarmManager::Process: unexpected exception was caught!");
        }
    }
}

void CAlarmManager::QdaConnectionInfo(const std::shared_ptr<OPCUAQDX::Function>& function) {
    TracePrint(L"CAlarmManager::QdaConnectionInfo: ");
    CLifetimeHold hold;
    std::shared_ptr<CConnection> connection = LockConnection(hold, L"CAlarmManager::QdaConnectionInfo");
    if (!connection)
        return;
    ConnectionState state{};
    // Not through the vtable: the final release runs inside the object's
    // destructor, which has rewritten the vtable pointer by the time it
    // waits for this task.
    connection->CConnection::GetState(&state);
    auto response = std::make_shared<OPCUAQDX::ConnectionInfoRsp>();
    if (const auto* request = dynamic_cast<const OPCUAQDX::Request*>(function.get()))
        response->RequestId = request->RequestId;
    response->Result = 0;
    response->ConnectionState = HostState(state.eConnState);
    const HRESULT hr = FireResponse(*connection, response);
    m_connectionInfoAnswered = true;
    TraceInfoPrintf(L"CAlarmManager::QdaConnectionInfo: state=%d (%ls)  hr=0x%02x", state.eConnState,
                    StateEnumName(state.eConnState).c_str(), hr);
}

void CAlarmManager::QdaSubscribe(const std::shared_ptr<OPCUAQDX::Function>& function) {
    TracePrint(L"CAlarmManager::QdaSubscribe: ");
    auto request = RequestOf<OPCUAQDX::SubscribeReq>(function, "invalid Subscribe request");
    GetEventSubscription()->AddSubscribeRequest(request);
}

void CAlarmManager::QdaUnsubscribe(const std::shared_ptr<OPCUAQDX::Function>& function) {
    TracePrint(L"CAlarmManager::QdaUnsubscribe: ");
    auto request = RequestOf<OPCUAQDX::UnsubscribeReq>(function, "invalid Unsubscribe request");
    std::shared_ptr<CEventSubscription> events = GetEventSubscription();
    if (events->IsCreated()) {
        events->AddUnsubscribeRequest(request);
        return;
    }
    // Without an OPC UA subscription there is nothing to delete, now or
    // later: the host may forget its items at once.
    TracePrint(L"  . discard UnsubscribeRequest because session is inactive.");
    CLifetimeHold hold;
    std::shared_ptr<CConnection> connection = LockConnection(hold, L"CAlarmManager::QdaUnsubscribe");
    if (!connection)
        return;
    auto response = std::make_shared<OPCUAQDX::UnsubscribeRsp>();
    response->RequestId = request->RequestId;
    response->Result = 0;
    FireResponse(*connection, response);
}

void CAlarmManager::QdaUpdate(const std::shared_ptr<OPCUAQDX::Function>& function) {
    TracePrint(L"CAlarmManager::QdaUpdate: ");
    auto request = RequestOf<OPCUAQDX::UpdateReq>(function, "invalid Update request");
    GetEventSubscription()->ConditionRefresh(request->RequestId);
}

void CAlarmManager::QdaAck(const std::shared_ptr<OPCUAQDX::Function>& function) {
    TracePrint(L"CAlarmManager::QdaAck: ");
    auto request = RequestOf<OPCUAQDX::AckReq>(function, "invalid Ack request");
    TracePrint(L"    . ConditionId: %ls   EventId: %ls", request->ConditionId.c_str(), request->EventId.c_str());
    Opc::Ua::CNodeId conditionId;
    QvTagMapper::ParseItemName(request->ConditionId, conditionId);
    std::vector<uint8_t> eventId;
    Base64Decode(request->EventId, eventId);
    std::vector<Opc::Ua::CVariant> arguments(2);
    arguments[0].SetByteString(Opc::Ua::CByteString(eventId.begin(), eventId.end()));
    arguments[1].SetLocalizedText(Opc::Ua::CLocalizedText(L"", L""));
    // Held over the call, however long the server takes, and the answer.
    CLifetimeHold hold;
    std::shared_ptr<CConnection> connection = LockConnection(hold, L"CAlarmManager::QdaAck");
    if (!connection)
        return;
    const uint32_t status = connection->Call(conditionId, Opc::Ua::CNodeId(0, kAcknowledgeMethod), arguments);
    if (IsBad(status))
        TraceErrorPrintf(L"CAlarmManager::QdaAck: cannot acknowledge condition! (StatusCode=0x%lx) ", status);
    auto response = std::make_shared<OPCUAQDX::AckRsp>();
    response->RequestId = request->RequestId;
    response->Result = IsGood(status) ? 0 : OPCUAQDX::Response::kFailed;
    // The server's status travels with the answer, an Uncertain one too:
    // the host tells an alarm that changed since the operator saw it (a new
    // acknowledge is wanted) from one the server may have acknowledged.
    FireResponse(*connection, response, IsGood(status) ? S_OK : static_cast<HRESULT>(status));
}

// ---- CAlarmManager: the telegram variable's value ------------------------------

bool CAlarmManager::EncodeQdaTelegram(const std::shared_ptr<OPCUAQDX::Telegram>& telegram, VARIANT& value) {
    VariantInit(&value);
    try {
        CObjectStream stream;
        stream.WriteObject(telegram);
        const std::vector<uint8_t>& bytes = stream.GetBytes();
        if (bytes.empty())
            return true;
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        if (array == nullptr)
            throw std::bad_alloc();
        std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(array->pvData));
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = array;
        return true;
    } catch (const std::exception& e) {
        TraceErrorPrintf(L"CAlarmManager::EncodeQdaTelegram: cannot encode telegram (%hs)\n", e.what());
    } catch (...) {
        TraceErrorPrintf(L"CAlarmManager::EncodeQdaTelegram: unexpected exception was caught!\n");
    }
    return false;
}

std::shared_ptr<OPCUAQDX::Telegram> CAlarmManager::DecodeQdaTelegram(const VARIANT& value) {
    if ((value.vt != (VT_ARRAY | VT_UI1) && value.vt != (VT_ARRAY | VT_I1)) || value.parray == nullptr)
        return {};
    try {
        LONG lower = 0;
        LONG upper = -1;
        if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(value.parray, 1, &upper)))
            return {};
        const size_t size = upper >= lower ? static_cast<size_t>(int64_t{upper} - lower + 1) : 0;
        OPCUAQDX::DefaultObjectFactory factory;
        CObjectStream stream(&factory, value.parray->pvData, size);
        // Any other object of the stream is refused here: it must not be
        // read as a telegram.
        std::shared_ptr<OPCUAQDX::Telegram> telegram;
        stream.ReadObject(telegram);
        return telegram;
    } catch (const std::exception& e) {
        TraceErrorPrintf(L"CAlarmManager::DecodeQdaTelegram: cannot decode telegram (%hs)\n", e.what());
    } catch (...) {
        TraceErrorPrintf(L"CAlarmManager::DecodeQdaTelegram: unexpected exception was caught!\n");
    }
    return {};
}

}  // namespace QvDAS
