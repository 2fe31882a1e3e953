#include "channel/src/AlarmRoadWords.h"

#include <cstdint>
#include <memory>

#include "platform/com/SafeArray.h"
#include "service/texts/Telegram.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace sarvel {

namespace {

constexpr auto kEventsLost = static_cast<HRESULT>(Opc::Ua::StatusCodes::BadDataLost);
constexpr auto kNoSubscription = static_cast<HRESULT>(Opc::Ua::StatusCodes::BadNoSubscription);
constexpr auto kRefreshNotEnded = static_cast<HRESULT>(Opc::Ua::StatusCodes::BadTimeout);

// An OPC UA status (its low word holds no code of its own), not a failure
// of the COM road.
bool IsServerStatus(HRESULT error) { return (static_cast<uint32_t>(error) & 0xFFFFu) == 0; }

}  // namespace

AlarmRefreshAnswer RefreshAnswerOf(const VARIANT& telegram) {
    if (telegram.vt != (VT_ARRAY | VT_UI1) || !telegram.parray)
        return AlarmRefreshAnswer::kNone;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(telegram.parray, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(telegram.parray, 1, &upper)) || upper < lower)
        return AlarmRefreshAnswer::kNone;
    try {
        OPCUAQDX::DefaultObjectFactory factory;
        CObjectStream stream(&factory, telegram.parray->pvData, static_cast<size_t>(int64_t{upper} - lower + 1));
        std::shared_ptr<OPCUAQDX::Telegram> decoded;
        stream.ReadObject(decoded);
        if (!decoded)
            return AlarmRefreshAnswer::kNone;
        bool noAlarms = !decoded->Functions.empty();
        for (const std::shared_ptr<OPCUAQDX::Function>& function : decoded->Functions) {
            if (auto answer = std::dynamic_pointer_cast<OPCUAQDX::UpdateRsp>(function))
                return answer->Result == OPCUAQDX::Response::kFailed ? AlarmRefreshAnswer::kFailed
                                                                     : AlarmRefreshAnswer::kMade;
            auto subscribed = std::dynamic_pointer_cast<OPCUAQDX::SubscribeRsp>(function);
            auto unsubscribed = std::dynamic_pointer_cast<OPCUAQDX::UnsubscribeRsp>(function);
            if ((subscribed && subscribed->Result == OPCUAQDX::Response::kFailed) ||
                (unsubscribed && unsubscribed->Result == OPCUAQDX::Response::kFailed))
                return AlarmRefreshAnswer::kRequestRefused;
            auto events = std::dynamic_pointer_cast<OPCUAQDX::AlarmEvt>(function);
            noAlarms = noAlarms && events && events->Alarms.empty();
        }
        if (noAlarms)
            return AlarmRefreshAnswer::kNoAlarms;
    } catch (const std::exception&) {
        // Not a telegram: the failure is told without a refresh.
    }
    return AlarmRefreshAnswer::kNone;
}

std::string AlarmRoadLineStart(const std::string& connection) { return "alarms of connection " + connection; }

std::string AlarmRoadFailureText(const std::string& connection, HRESULT error, AlarmRefreshAnswer refresh,
                                 const std::string& reason) {
    const std::string alarms = AlarmRoadLineStart(connection);
    // A refresh's failure comes with the server's own status, whatever it is.
    if (refresh == AlarmRefreshAnswer::kFailed && error == kNoSubscription)
        return alarms + " were not refreshed: the alarm subscription is gone: " + reason;
    if (refresh == AlarmRefreshAnswer::kFailed)
        return alarms + " were not refreshed: the server refused the refresh: " + reason;
    // An overflow of the server's queue and messages korvex gave up waiting
    // for come with one status: the telegram cannot tell them apart.
    if (error == kEventsLost)
        return alarms + " were lost: the server's event queue overflowed or its messages never came (BadDataLost)";
    if (refresh == AlarmRefreshAnswer::kMade && error == kRefreshNotEnded)
        return alarms +
               " were refreshed in part: the refresh did not end in time, the image holds what the server sent";
    // The server ended the alarm subscription and refuses to make it
    // again: korvex says so with a telegram of no alarms, and refuses the
    // host's requests meanwhile, each with the server's status.
    if (refresh == AlarmRefreshAnswer::kRequestRefused)
        return alarms +
               ": a subscribe or unsubscribe request was refused, the server has not made the alarm "
               "subscription again: " +
               reason;
    if (refresh == AlarmRefreshAnswer::kNoAlarms && IsServerStatus(error))
        return alarms + " are not received: the server has not made the alarm subscription again: " + reason;
    return alarms + ": the alarm telegram came with a failure: " + reason;
}

}  // namespace sarvel
