// An OPC UA alarm source for benchmarks, on our own stack endpoint: N
// conditions ns=1;s=Alarms.Load.0 .. N-1 under the notifier ns=1;s=Alarms
// (namespace "urn:PexolTestPeer", as the test peer names it) whose alarms
// come and go as fast as they are driven, so that what a client receives
// from it is bound by the client.
//
//   pexol-alarm-load-server [CONDITIONS]
//
// Changes are numbered from 1 across all conditions: change g toggles the
// active state of condition (g - 1) % N, and its event's Message is
// "change g", so a receiver sees a change lost, doubled or out of order
// without knowing the rate. Every event has an EventId of its own (16
// bytes: its number, its condition, "PXAL").
//
// Commands on standard input, one a line:
//   burst N        raises N changes at once
//   rate R S       raises R changes a second for S seconds
//   stats          prints "stats sent <notifications> discarded <events>
//                  unsent <notifications> republish <requests>": events sent,
//                  lost to a full queue, in messages whose send failed,
//                  and the Republish requests of clients that saw a gap
// Each raise ends with a line "raised FIRST LAST NS": the numbers of its
// first and last change and the steady-clock time (CLOCK_MONOTONIC, ns)
// when the last was raised, which a client on the same machine compares
// with its own arrival time. Prints "url <endpoint url>" once it listens;
// ends at the end of its input or on SIGTERM or SIGINT.
//
// Event items answer their filter's select clauses by browse path (the
// condition's ConditionId by its NodeId attribute), Null for a field the
// conditions do not have; where clauses are not evaluated. Items on the
// Server object get only what korvex's refresh marker item asks for: the
// refresh's start and end and a queue's overflow. ConditionRefresh sends
// a subscription's items the retained conditions' states between a
// RefreshStartEvent and a RefreshEndEvent; Acknowledge takes the EventId
// of a condition's last change (BadEventIdUnknown for any other) and raises
// the condition's acknowledged state.
//
// Raised events wait in one log that items read from, each at its own
// place, no further back than the largest queue an item may have: an item
// further behind than its queue loses the oldest or the newest (as it
// asked) and gets an EventQueueOverflowEvent in their place, counted as
// discarded. Notifications are written straight as the bytes of an
// EventNotificationList body.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "UaTestEndpoint.h"
#include "bench/load_server/LoadServerCore.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/base/Variant.h"
#include "uasdk/base/generated/StatusCodes.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/encoding/generated/BrowseRequest.h"
#include "uasdk/encoding/generated/BrowseResponse.h"
#include "uasdk/encoding/generated/CallRequest.h"
#include "uasdk/encoding/generated/CallResponse.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/EventNotificationList.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsRequest.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsResponse.h"

namespace {

using namespace Opc::Ua;
using pexol::bench::BodyWriter;
using pexol::bench::LoadServerCore;
using utils::UaServiceId;

constexpr uint32_t kTickMs = 5;
// The largest event queue an item gets, and so how far back the log goes.
constexpr uint32_t kMaxQueue = 1u << 20;
// Events in one message: a message of megabytes costs a client's decoder
// as much as it saves in round trips.
constexpr uint32_t kMaxEventsPerMessage = 1000;
constexpr uint32_t kEventNotifierAttribute = 12;
constexpr uint32_t kNodeIdAttribute = 1;
constexpr uint32_t kServerObject = 2253;
constexpr uint32_t kConditionType = 2782;
constexpr uint32_t kConditionRefresh = 3875;
constexpr uint32_t kAcknowledge = 9111;
constexpr uint32_t kAlarmConditionType = 2915;
constexpr uint32_t kRefreshStartEventType = 2787;
constexpr uint32_t kRefreshEndEventType = 2788;
constexpr uint32_t kEventQueueOverflowEventType = 3035;
constexpr uint16_t kSeverity = 500;
constexpr uint32_t kEventIdMark = 0x4C415850;  // "PXAL"
const std::wstring kNotifier = L"Alarms";
const std::wstring kConditionPrefix = L"Alarms.Load.";

std::atomic<bool> g_stop{false};

// What an item watches.
enum Watch : uint32_t { kAlarms = 1, kServer = 2 };

// What a select clause asks for.
enum Field : uint8_t {
    kNull,
    kEventId,
    kEventType,
    kSourceNode,
    kSourceName,
    kTime,
    kReceiveTime,
    kMessage,
    kSeverityField,
    kConditionId,
    kConditionName,
    kBranchId,
    kRetain,
    kEnabledState,
    kEnabledStateId,
    kActiveState,
    kActiveStateId,
    kAckedState,
    kAckedStateId,
    kQuality,
    kLastSeverity,
};

Field FieldOf(const CSimpleAttributeOperand& clause) {
    if (clause.BrowsePath.size() == 0)
        return clause.AttributeId == kNodeIdAttribute ? kConditionId : kNull;
    if (clause.AttributeId != AttributeIds::Value)
        return kNull;
    std::wstring path;
    for (const CQualifiedName& name : clause.BrowsePath)
        path += (path.empty() ? L"" : L"/") + name.GetName();
    static const std::pair<const wchar_t*, Field> kFields[] = {
        {L"EventId", kEventId},
        {L"EventType", kEventType},
        {L"SourceNode", kSourceNode},
        {L"SourceName", kSourceName},
        {L"Time", kTime},
        {L"ReceiveTime", kReceiveTime},
        {L"Message", kMessage},
        {L"Severity", kSeverityField},
        {L"ConditionName", kConditionName},
        {L"BranchId", kBranchId},
        {L"Retain", kRetain},
        {L"EnabledState", kEnabledState},
        {L"EnabledState/Id", kEnabledStateId},
        {L"ActiveState", kActiveState},
        {L"ActiveState/Id", kActiveStateId},
        {L"AckedState", kAckedState},
        {L"AckedState/Id", kAckedStateId},
        {L"Quality", kQuality},
        {L"LastSeverity", kLastSeverity},
    };
    for (const auto& [name, field] : kFields)
        if (path == name)
            return field;
    return kNull;
}

// A NodeId as the binary encoding writes it, in its shortest form.
std::string EncodedNodeId(uint16_t ns, uint32_t number) {
    BodyWriter out;
    if (ns == 0 && number < 256) {
        out.Put(uint8_t{0});
        out.Put(static_cast<uint8_t>(number));
    } else if (ns < 256 && number < 65536) {
        out.Put(uint8_t{1});
        out.Put(static_cast<uint8_t>(ns));
        out.Put(static_cast<uint16_t>(number));
    } else {
        out.Put(uint8_t{2});
        out.Put(ns);
        out.Put(number);
    }
    const CExtensionObject done = out.Finish(CEventNotificationList::TypeRecord);
    return std::string(done.GetBinaryBody()->begin(), done.GetBinaryBody()->end());
}

std::string EncodedNodeId(uint16_t ns, const std::string& text) {
    BodyWriter out;
    out.Put(uint8_t{3});
    out.Put(ns);
    out.PutText(text);
    const CExtensionObject done = out.Finish(CEventNotificationList::TypeRecord);
    return std::string(done.GetBinaryBody()->begin(), done.GetBinaryBody()->end());
}

// Variants written in place.
struct VariantWriter {
    BodyWriter& out;

    void Null() { out.Put(uint8_t{0}); }
    void Boolean(bool value) {
        out.Put(uint8_t{1});
        out.Put(static_cast<uint8_t>(value ? 1 : 0));
    }
    void UInt16(uint16_t value) {
        out.Put(uint8_t{5});
        out.Put(value);
    }
    void Time(int64_t wireTicks) {
        out.Put(uint8_t{13});
        out.Put(wireTicks);
    }
    void String(const std::string& text) {
        out.Put(uint8_t{12});
        out.PutText(text);
    }
    void Bytes(const void* bytes, size_t size) {
        out.Put(uint8_t{15});
        out.Put(static_cast<int32_t>(size));
        out.PutBytes(bytes, size);
    }
    void NodeId(const std::string& encoded) {
        out.Put(uint8_t{17});
        out.PutBytes(encoded.data(), encoded.size());
    }
    void Text(const std::string& text) {
        out.Put(uint8_t{21});
        out.Put(uint8_t{0x02});  // text only
        out.PutText(text);
    }
    void Status(uint32_t code) {
        out.Put(uint8_t{19});
        out.Put(code);
    }
};

class AlarmLoadServer : public LoadServerCore {
public:
    explicit AlarmLoadServer(uint32_t conditions)
        : LoadServerCore(kTickMs, L"urn:pexol:AlarmLoadServer"), conditions_(conditions) {
        for (uint32_t c = 0; c < conditions; ++c) {
            const std::string name = "Alarms.Load." + std::to_string(c);
            Condition& condition = conditions_[c];
            condition.node = EncodedNodeId(1, name);
            condition.source = EncodedNodeId(1, name + ".Input");
            condition.sourceName = "Load." + std::to_string(c);
        }
        eventTypes_[kChange] = EncodedNodeId(0, kAlarmConditionType);
        eventTypes_[kAcknowledged] = eventTypes_[kChange];
        eventTypes_[kState] = eventTypes_[kChange];
        eventTypes_[kRefreshStart] = EncodedNodeId(0, kRefreshStartEventType);
        eventTypes_[kRefreshEnd] = EncodedNodeId(0, kRefreshEndEventType);
        eventTypes_[kOverflow] = EncodedNodeId(0, kEventQueueOverflowEventType);
        server_ = EncodedNodeId(0, kServerObject);
    }

    // The publishing cycles, until the server stops.
    void Run() {
        LoadServerCore::Run(g_stop, [this] { Trim(); });
    }

    // Raises `count` changes; the number of the last.
    uint64_t Raise(uint64_t count) {
        std::lock_guard lock(mutex_);
        const int64_t now = DateTimeToWireTicks(DateTimeNow());
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t change = ++changes_;
            const uint32_t c = static_cast<uint32_t>((change - 1) % conditions_.size());
            Condition& condition = conditions_[c];
            condition.active = !condition.active;
            if (condition.active)
                condition.acked = false;
            condition.change = change;
            condition.time = now;
            Log(Raised{++events_, c, kChange, 0, change, now});
        }
        return changes_;
    }

    uint64_t changes() {
        std::lock_guard lock(mutex_);
        return changes_;
    }

private:
    enum Kind : uint8_t { kChange, kAcknowledged, kState, kRefreshStart, kRefreshEnd, kOverflow, kKinds };

    struct Condition {
        std::string node;  // encoded NodeIds
        std::string source;
        std::string sourceName;
        bool active = false;
        bool acked = true;
        uint64_t event = 0;        // the last event's number, its EventId
        uint64_t changeEvent = 0;  // the last change's: what an acknowledgement names
        uint64_t change = 0;       // the last change's number
        int64_t time = 0;
        bool retained() const { return active || !acked; }
    };

    // An event as raised; what it says of its condition is what the
    // condition was then.
    struct Raised {
        uint64_t event = 0;
        uint32_t condition = 0;
        Kind kind = kChange;
        uint32_t subscription = 0;  // a refresh's own subscription; 0: every one
        uint64_t change = 0;
        int64_t time = 0;
        bool active = false;
        bool acked = false;
    };

    // Under the lock.
    void Log(Raised raised) {
        if (raised.kind == kChange || raised.kind == kAcknowledged || raised.kind == kState) {
            const Condition& condition = conditions_[raised.condition];
            raised.active = condition.active;
            raised.acked = condition.acked;
            if (raised.kind != kState)
                conditions_[raised.condition].event = raised.event;
            if (raised.kind == kChange)
                conditions_[raised.condition].changeEvent = raised.event;
        }
        log_.push_back(raised);
        // The oldest go once no queue can hold them any more.
        while (log_.size() > kMaxQueue + conditions_.size() + 2) {
            log_.pop_front();
            ++logBase_;
        }
    }

    // Under the lock: what every item has taken is let go.
    void Trim() {
        int64_t keep = logBase_ + static_cast<int64_t>(log_.size());
        ForEachSubscription([&](Subscription& subscription) {
            for (const Item& item : subscription.items)
                keep = std::min(keep, item.reported + 1);
        });
        while (logBase_ < keep && !log_.empty()) {
            log_.pop_front();
            ++logBase_;
        }
    }

    void AcceptItem(const CMonitoredItemCreateRequest& create, Item& item,
                    CMonitoredItemCreateResult& result) override {
        const CNodeId& node = create.ItemToMonitor.NodeId;
        if (node == CNodeId(0, kServerObject)) {
            item.kind = kServer;
        } else if (node.GetNamespaceIndex() == 1 && node.GetIdentifierType() == CNodeId::IdentifierString &&
                   node.GetString() == kNotifier) {
            item.kind = kAlarms;
        } else {
            result.StatusCode = StatusCodes::BadNodeIdUnknown;
            return;
        }
        if (create.ItemToMonitor.AttributeId != kEventNotifierAttribute) {
            result.StatusCode = StatusCodes::BadAttributeIdInvalid;
            return;
        }
        std::shared_ptr<CEventFilter> filter;
        if (!create.RequestedParameters.Filter.GetTypeId().GetNodeId().IsNull()) {
            try {
                filter = std::dynamic_pointer_cast<CEventFilter>(create.RequestedParameters.Filter.GetEncodeable());
            } catch (const CStatusCodeException&) {
            }
        }
        if (!filter || filter->SelectClauses.size() == 0) {
            result.StatusCode = StatusCodes::BadMonitoredItemFilterUnsupported;
            return;
        }
        for (const CSimpleAttributeOperand& clause : filter->SelectClauses)
            item.fields.push_back(FieldOf(clause));
        item.queueSize = std::min(item.queueSize, kMaxQueue);
        item.samplingTicks = 1;
        // Only what is raised from now on.
        item.reported = logBase_ + static_cast<int64_t>(log_.size()) - 1;
    }

    bool For(const Item& item, const Subscription& subscription, const Raised& raised) const {
        if (raised.subscription != 0 && raised.subscription != subscription.id)
            return false;
        return item.kind == kAlarms || raised.kind == kRefreshStart || raised.kind == kRefreshEnd ||
               raised.kind == kOverflow;
    }

    void Sample(Subscription& subscription) override {
        const uint32_t perMessage = subscription.maxPerPublish == 0
                                        ? kMaxEventsPerMessage
                                        : std::min(subscription.maxPerPublish, kMaxEventsPerMessage);
        Messages messages(*this, subscription, CEventNotificationList::TypeRecord, perMessage, false, 64 * 1024);
        auto add = [&](const Item& item, const Raised& raised) {
            Write(messages.body(), item, raised);
            messages.Added();
        };
        const int64_t end = logBase_ + static_cast<int64_t>(log_.size());
        for (Item& item : subscription.items) {
            if (!item.reporting || item.kind == 0)
                continue;
            // What the log let go before the item took it is lost to it.
            const int64_t from = std::max(item.reported + 1, logBase_);
            const uint64_t lostToLog = static_cast<uint64_t>(from - (item.reported + 1));
            uint64_t waiting = lostToLog;
            for (int64_t at = from; at < end; ++at)
                waiting += For(item, subscription, log_[static_cast<size_t>(at - logBase_)]) ? 1 : 0;
            item.reported = end - 1;
            if (waiting == 0)
                continue;
            const uint64_t kept = waiting <= item.queueSize ? waiting : item.queueSize - 1;
            const uint64_t dropped = waiting - kept;
            discarded_ += dropped;
            Raised overflow;
            if (dropped > 0)
                overflow = Raised{++events_, 0, kOverflow, 0, 0, DateTimeToWireTicks(DateTimeNow())};
            if (dropped > 0 && item.discardOldest)
                add(item, overflow);
            // Keeping the oldest skips the newest; keeping the newest skips
            // the oldest that are still in the log.
            uint64_t skip = item.discardOldest ? dropped - std::min(dropped, lostToLog) : 0;
            uint64_t left = kept;
            for (int64_t at = from; at < end && left > 0; ++at) {
                const Raised& raised = log_[static_cast<size_t>(at - logBase_)];
                if (!For(item, subscription, raised))
                    continue;
                if (skip > 0) {
                    --skip;
                    continue;
                }
                add(item, raised);
                --left;
            }
            if (dropped > 0 && !item.discardOldest)
                add(item, overflow);
        }
        messages.Finish();
    }

    // One EventFieldList: the item's client handle, then a value per select
    // clause.
    void Write(BodyWriter& body, const Item& item, const Raised& raised) const {
        body.Put(item.clientHandle);
        body.Put(static_cast<int32_t>(item.fields.size()));
        VariantWriter out{body};
        const bool ofCondition = raised.kind == kChange || raised.kind == kAcknowledged || raised.kind == kState;
        const Condition* condition = ofCondition ? &conditions_[raised.condition] : nullptr;
        for (uint8_t field : item.fields) {
            switch (field) {
                case kEventId: {
                    uint8_t id[16];
                    std::memcpy(id, &raised.event, 8);
                    std::memcpy(id + 8, &raised.condition, 4);
                    std::memcpy(id + 12, &kEventIdMark, 4);
                    out.Bytes(id, sizeof id);
                    break;
                }
                case kEventType:
                    out.NodeId(eventTypes_[raised.kind]);
                    break;
                case kSourceNode:
                    out.NodeId(condition ? condition->source : server_);
                    break;
                case kSourceName:
                    out.String(condition ? condition->sourceName : std::string("Server"));
                    break;
                case kTime:
                case kReceiveTime:
                    out.Time(raised.time);
                    break;
                case kMessage:
                    out.Text(MessageOf(raised));
                    break;
                case kSeverityField:
                case kLastSeverity:
                    out.UInt16(kSeverity);
                    break;
                default:
                    if (!condition)
                        out.Null();
                    else
                        WriteState(out, static_cast<Field>(field), *condition, raised);
                    break;
            }
        }
    }

    static void WriteState(VariantWriter& out, Field field, const Condition& condition, const Raised& raised) {
        switch (field) {
            case kConditionId:
                out.NodeId(condition.node);
                break;
            case kConditionName:
                out.String(condition.sourceName);
                break;
            case kRetain:
                out.Boolean(raised.active || !raised.acked);
                break;
            case kEnabledState:
                out.Text("Enabled");
                break;
            case kEnabledStateId:
                out.Boolean(true);
                break;
            case kActiveState:
                out.Text(raised.active ? "Active" : "Inactive");
                break;
            case kActiveStateId:
                out.Boolean(raised.active);
                break;
            case kAckedState:
                out.Text(raised.acked ? "Acknowledged" : "Unacknowledged");
                break;
            case kAckedStateId:
                out.Boolean(raised.acked);
                break;
            case kQuality:
                out.Status(0);
                break;
            default:  // BranchId (the conditions have no branches) and what they do not have
                out.Null();
                break;
        }
    }

    static std::string MessageOf(const Raised& raised) {
        switch (raised.kind) {
            case kChange:
            case kState:
                return "change " + std::to_string(raised.change);
            case kAcknowledged:
                return "acknowledged";
            case kRefreshStart:
                return "refresh start";
            case kRefreshEnd:
                return "refresh end";
            default:
                return "events were discarded from the queue";
        }
    }

    std::unique_ptr<IEncodeable> HandleOther(UaServiceId service, const IEncodeable& received) override {
        switch (service) {
            case UaServiceId::Browse: {
                // No types or nodes of its own to show: every node has no
                // references, which leaves a client with the standard types.
                const auto& request = dynamic_cast<const CBrowseRequest&>(received);
                auto response = pexol::test::UaTestEndpoint::ResponseTo<CBrowseResponse>(request);
                for (int32_t i = 0; i < request.NodesToBrowse.size(); ++i)
                    response->Results.push_back(CBrowseResult());
                return response;
            }
            case UaServiceId::TranslateBrowsePathsToNodeIds: {
                const auto& request = dynamic_cast<const CTranslateBrowsePathsToNodeIdsRequest&>(received);
                auto response =
                    pexol::test::UaTestEndpoint::ResponseTo<CTranslateBrowsePathsToNodeIdsResponse>(request);
                for (int32_t i = 0; i < request.BrowsePaths.size(); ++i) {
                    CBrowsePathResult result;
                    result.StatusCode = StatusCodes::BadNoMatch;
                    response->Results.push_back(result);
                }
                return response;
            }
            case UaServiceId::Call:
                return Call(dynamic_cast<const CCallRequest&>(received));
            default:
                return LoadServerCore::HandleOther(service, received);
        }
    }

    std::unique_ptr<IEncodeable> Call(const CCallRequest& request) {
        if (request.MethodsToCall.size() == 0)
            throw CStatusCodeException(StatusCodes::BadNothingToDo);
        auto response = pexol::test::UaTestEndpoint::ResponseTo<CCallResponse>(request);
        std::lock_guard lock(mutex_);
        for (const CCallMethodRequest& call : request.MethodsToCall) {
            CCallMethodResult result;
            if (call.ObjectId == CNodeId(0, kConditionType) && call.MethodId == CNodeId(0, kConditionRefresh))
                result.StatusCode = Refresh(request.RequestHeader, call.InputArguments);
            else if (call.MethodId == CNodeId(0, kAcknowledge))
                result.StatusCode = Acknowledge(call.ObjectId, call.InputArguments);
            else
                result.StatusCode = StatusCodes::BadMethodInvalid;
            response->Results.push_back(result);
        }
        return response;
    }

    // Under the lock.
    uint32_t Refresh(const CRequestHeader& header, const BuiltInArray<CVariant>& arguments) {
        if (arguments.size() < 1)
            return StatusCodes::BadArgumentsMissing;
        if (arguments[0].GetBuiltInType() != BuiltInType_UInt32 || arguments[0].GetArrayType() != 0)
            return StatusCodes::BadTypeMismatch;
        const uint32_t id = arguments[0].GetUInt32();
        if (!FindSubscription(header, id))
            return StatusCodes::BadSubscriptionIdInvalid;
        const int64_t now = DateTimeToWireTicks(DateTimeNow());
        Log(Raised{++events_, 0, kRefreshStart, id, 0, now});
        for (uint32_t c = 0; c < conditions_.size(); ++c) {
            const Condition& condition = conditions_[c];
            if (condition.retained())
                Log(Raised{condition.event, c, kState, id, condition.change, condition.time});
        }
        Log(Raised{++events_, 0, kRefreshEnd, id, 0, now});
        return 0;
    }

    // Under the lock.
    uint32_t Acknowledge(const CNodeId& object, const BuiltInArray<CVariant>& arguments) {
        const int64_t c = ConditionOf(object);
        if (c < 0)
            return StatusCodes::BadNodeIdUnknown;
        if (arguments.size() < 2)
            return StatusCodes::BadArgumentsMissing;
        if (arguments[0].GetBuiltInType() != BuiltInType_ByteString ||
            arguments[1].GetBuiltInType() != BuiltInType_LocalizedText)
            return StatusCodes::BadTypeMismatch;
        const CByteString& id = arguments[0].GetByteString();
        uint64_t event = 0;
        uint32_t of = 0, mark = 0;
        if (id.size() == 16) {
            std::memcpy(&event, id.data(), 8);
            std::memcpy(&of, id.data() + 8, 4);
            std::memcpy(&mark, id.data() + 12, 4);
        }
        Condition& condition = conditions_[static_cast<size_t>(c)];
        if (mark != kEventIdMark || of != c || event == 0 || event != condition.changeEvent)
            return StatusCodes::BadEventIdUnknown;
        if (condition.acked)
            return StatusCodes::BadConditionBranchAlreadyAcked;
        condition.acked = true;
        Log(Raised{++events_, static_cast<uint32_t>(c), kAcknowledged, 0, condition.change,
                   DateTimeToWireTicks(DateTimeNow())});
        return 0;
    }

    // The condition a node names, or -1.
    int64_t ConditionOf(const CNodeId& node) const {
        return pexol::bench::NodeNumber(node, kConditionPrefix, static_cast<int64_t>(conditions_.size()));
    }

    std::vector<Condition> conditions_;
    std::string eventTypes_[kKinds];
    std::string server_;
    std::deque<Raised> log_;
    int64_t logBase_ = 0;  // the place of log_'s first event
    uint64_t changes_ = 0;
    uint64_t events_ = 0;
};

long long SteadyNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Raises `perSecond` changes a second for `seconds`, each millisecond
// those due by then.
void RaiseAtRate(AlarmLoadServer& server, uint64_t perSecond, double seconds) {
    const uint64_t total = static_cast<uint64_t>(std::llround(perSecond * seconds));
    const auto start = std::chrono::steady_clock::now();
    uint64_t raised = 0;
    auto next = start;
    while (raised < total && !g_stop.load()) {
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const uint64_t due = std::min(total, static_cast<uint64_t>(elapsed * static_cast<double>(perSecond)));
        if (due > raised) {
            server.Raise(due - raised);
            raised = due;
        }
    }
}

void OnSignal(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
    const long conditions = argc > 1 ? std::atol(argv[1]) : 100;
    if (argc > 2 || conditions < 1 || conditions > 1000000) {
        std::fprintf(stderr, "usage: pexol-alarm-load-server [CONDITIONS (1..1000000)]\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    for (int signal : {SIGTERM, SIGINT})
        sigaction(signal, &action, nullptr);
    auto server = std::make_shared<AlarmLoadServer>(static_cast<uint32_t>(conditions));
    return pexol::bench::ServeOnLoopback("pexol-alarm-load-server", L"AlarmLoadServer", server, [&] {
        std::thread cycles([&] { server->Run(); });
        std::string line;
        while (!g_stop.load() && std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string command;
            words >> command;
            if (command == "burst" || command == "rate") {
                uint64_t count = 0;
                double seconds = 0;
                words >> count >> seconds;
                const uint64_t first = server->changes() + 1;
                if (command == "burst")
                    server->Raise(count);
                else
                    RaiseAtRate(*server, count, seconds);
                const uint64_t last = server->changes();
                std::printf("raised %llu %llu %lld\n", static_cast<unsigned long long>(first),
                            static_cast<unsigned long long>(last), SteadyNs());
            } else if (command == "stats") {
                std::printf("stats sent %llu discarded %llu unsent %llu republish %llu\n",
                            static_cast<unsigned long long>(server->sent()),
                            static_cast<unsigned long long>(server->discarded()),
                            static_cast<unsigned long long>(server->unsent()),
                            static_cast<unsigned long long>(server->republished()));
            } else if (!command.empty()) {
                std::fprintf(stderr, "pexol-alarm-load-server: unknown command %s\n", command.c_str());
            }
            std::fflush(stdout);
        }
        g_stop = true;
        cycles.join();
    });
}
