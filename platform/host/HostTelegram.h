// The alarm telegrams as the host's alarm system speaks them over a
// connection's raw tag: plain records and their byte form. The host keeps a
// codec of its own, so what it sends and reads is checked against the
// channel's and the service's codec rather than shared with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

// The type identifiers of the telegram's objects.
enum class TelegramType : uint32_t {
    kTelegram = 1,
    kAlarmEvt = 2,
    kConnectionInfoReq = 3,
    kConnectionInfoRsp = 4,
    kConnectionStateEvt = 5,
    kSubscribeReq = 6,
    kSubscribeRsp = 7,
    kUnsubscribeReq = 8,
    kUnsubscribeRsp = 9,
    kUpdateReq = 10,
    kUpdateRsp = 11,
    kAckReq = 12,
    kAckRsp = 13,
    kLockReq = 14,
    kLockRsp = 15,
    kHideReq = 16,
    kHideRsp = 17,
    kAlarm = 18,
    kAlarmProcessValue = 19,
    kAlarmProcessText = 20,
    kMonitoredItem = 21,
    kMonitoredItemFilter = 22,
    kFilterCondition = 23,
    kAttributeMapping = 24,
};

// The class name of a type identifier ("AlarmEvt"), "?" for an unknown one.
const char* TelegramTypeName(uint32_t type);

constexpr uint32_t kTelegramFailed = 0xFFFFFFFF;  // a response's Result, an item's result
constexpr uint32_t kTelegramStateUp = 1;          // ConnectionState
constexpr uint32_t kTelegramStateDown = 2;

// dwState: the low word is the change, flags above it.
constexpr uint32_t kAlarmCame = 1;
constexpr uint32_t kAlarmWent = 2;
constexpr uint32_t kAlarmAcknowledged = 3;
// The state is the event's own state (an answer to a refresh, a condition
// seen first, an event that is no condition), not a change against the last.
constexpr uint32_t kAlarmOwnState = 0x10000;
constexpr uint32_t kAlarmTimeUnknown = 0x100000;

struct TelegramProcessValue {
    uint16_t index = 0;
    uint64_t value = 0;  // 8 bytes as they travel
};

struct TelegramProcessText {
    uint16_t index = 0;  // 0: the event's message; 1 to 9: PV2 to PV10
    std::wstring text;
};

struct TelegramAlarm {
    uint16_t time[8] = {};  // SYSTEMTIME (UTC): year, month, weekday, day, hour, minute, second, ms
    uint32_t filterId = 0;
    std::wstring instance;  // the condition as an item name; empty for a plain event
    std::wstring eventId;   // base64
    uint32_t state = 0;     // dwState
    uint32_t flags = 0;     // dwFlags
    uint64_t value64 = 0;
    uint32_t ackType = 0;
    std::vector<TelegramProcessValue> processValues;
    std::vector<TelegramProcessText> processTexts;
};

struct TelegramFilterCondition {
    uint32_t param1 = 0;
    uint32_t param2 = 0;
    std::wstring fieldName;  // EventType, SourceName, ConditionName, Severity
    uint32_t op = 0;         // 0 = 1 != 2 > 3 < 4 >= 5 <= 6 like 7 range
    std::wstring value;
    uint32_t param6 = 0;
    uint32_t param7 = 0;
};

struct TelegramFilter {
    uint32_t param1 = 0;
    uint32_t param2 = 0;
    uint32_t order = 0;
    uint32_t filterId = 0;
    std::map<uint32_t, TelegramFilterCondition> conditions;
};

struct TelegramMapping {
    uint32_t param1 = 0;
    std::wstring name;
    std::wstring pv[9];  // PV2 .. PV10
    uint32_t param2 = 0;
};

struct TelegramItem {
    uint32_t itemId = 0;
    uint32_t param2 = 0;
    uint32_t param3 = 0;
    uint32_t namespaceIndex = 0;
    std::wstring notifierNode;
    std::wstring text2;
    uint32_t param5 = 0;
    std::map<uint32_t, TelegramFilter> filters;
    std::optional<TelegramMapping> mapping;  // none travels as an empty object
};

// One function of a telegram; which fields travel depends on its type.
struct TelegramFunction {
    TelegramType type = TelegramType::kConnectionInfoReq;
    uint32_t requestId = 0;             // requests and responses
    uint32_t result = 0;                // responses
    uint32_t connectionState = 0;       // ConnectionInfoRsp, ConnectionStateEvt
    std::vector<TelegramAlarm> alarms;  // AlarmEvt, UpdateRsp
    std::vector<TelegramItem> items;    // SubscribeReq
    std::vector<uint32_t> numbers;      // SubscribeRsp's ItemResults, UnsubscribeReq's ItemIds
    uint32_t alarmRef = 0;              // AckReq, LockReq, HideReq
    std::wstring target;                // AckReq's ConditionId, LockReq's and HideReq's Target
    std::wstring eventId;               // AckReq
    uint8_t flag = 0;                   // LockReq, HideReq
};

struct Telegram {
    uint32_t marker = 1;
    std::vector<TelegramFunction> functions;
};

// Why bytes do not read as a telegram, or a telegram cannot be written.
class TelegramError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<uint8_t> EncodeTelegram(const Telegram& telegram);
// Empty function entries are skipped; bytes after the telegram are ignored.
// TelegramError for anything else that is not a whole telegram.
Telegram DecodeTelegram(const uint8_t* bytes, size_t size);

}  // namespace host
