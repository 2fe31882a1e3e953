// CUaEventHandler: the event side of one OPC UA subscription's event
// monitored items. From a host monitored item it makes the select clauses of
// the event filter, the item's select-clause index, one compiled filter per
// host filter (in the emulated model's numbering, for the local test of each
// received event) and the where clause sent to the server (the Or of the
// compiled filters, in the session's numbering).
//
// It turns each received event into a host alarm record. The host knows
// alarms as state changes (came in, went out, acknowledged) while a
// condition reports its whole state with every event, so the handler
// remembers the last state of every condition it has seen and sends the
// change; an event of a condition it has not seen, and every alarm of a
// refresh, carries the event's own state instead. It also remembers the
// EventId the host holds of each condition: a condition that is still to be
// acknowledged or still active and gets a new event without a change of
// state (a limit alarm escalating from High to HighHigh before anyone
// acknowledged it) reaches the host all the same, since only the newest
// event can be acknowledged. The host's list shows conditions, one row
// each: the events of a condition's branches (former states kept apart by
// the server) neither reach it nor change what is remembered.
//
// It keeps no filter state of its own and has no lock: filter building, the
// local test and the conversion run under the event subscription's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/alarms/UaEvent.h"
#include "service/texts/Telegram.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/generated/ContentFilter.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"

namespace QvDAS {

// The part of a condition's state the conversion remembers, one word per
// condition.
class ConditionStateBits {
public:
    static constexpr uint32_t RetainPresent = 0x1;
    static constexpr uint32_t AckedPresent = 0x2;
    static constexpr uint32_t ActivePresent = 0x4;
    static constexpr uint32_t Retain = 0x8;
    static constexpr uint32_t Active = 0x10;
    static constexpr uint32_t Acked = 0x20;

    ConditionStateBits() = default;
    explicit ConditionStateBits(uint32_t bits) : m_bits(bits) {}
    static ConditionStateBits FromState(const CUaEvent::ConditionState& state);

    uint32_t GetBits() const { return m_bits; }
    bool HasRetain() const { return (m_bits & RetainPresent) != 0; }
    bool HasAcked() const { return (m_bits & AckedPresent) != 0; }
    bool HasActive() const { return (m_bits & ActivePresent) != 0; }
    bool IsRetain() const { return (m_bits & Retain) != 0; }
    bool IsActive() const { return (m_bits & Active) != 0; }
    bool IsAcked() const { return (m_bits & Acked) != 0; }
    // "/retain=1/acked=0/active=1" for the parts present, else "<no condition>".
    std::wstring ToText() const;

private:
    uint32_t m_bits = 0;
};

// Values of an alarm's dwState.
enum HostAlarmState : uint32_t {
    HostAlarmNoChange = 0,
    HostAlarmCameIn = 1,
    HostAlarmWentOut = 2,
    HostAlarmAcknowledged = 3,
    HostAlarmOwnState = 0x10000,     // the event's own state, not a change
    HostAlarmTimeFailed = 0x100000,  // the event has no Time that converts
};

// Host filter key to its compiled filter.
using CompiledFilters = std::map<uint32_t, Opc::Ua::CContentFilter>;

class CUaEventHandler {
public:
    using NamespaceTable = Opc::Ua::BuiltInArray<std::wstring>;
    using SelectClauses = Opc::Ua::CEncodeableArray<Opc::Ua::CSimpleAttributeOperand>;
    // Conditions of one field by their condition-map key.
    using FieldConditions = std::map<uint32_t, std::shared_ptr<OPCUAQDX::FilterCondition>>;

    explicit CUaEventHandler(const NamespaceTable& serverNamespaces);

    // The fourteen fixed clauses, then one per attribute-mapping field not
    // yet selected; traces the mapping.
    void SetSelectClauses(const OPCUAQDX::MonitoredItem& monitoredItem, Opc::Ua::CEventFilter& eventFilter);
    // One compiled filter for every host filter of the item, possibly empty.
    // A host operator without an OPC UA form throws std::exception.
    void ConvertFilters(const OPCUAQDX::MonitoredItem& monitoredItem, CompiledFilters& compiledFilters);
    static void IndexSelectClauses(const SelectClauses& selectClauses, SelectClauseIndex& selectClauseIndex);
    // The Or of the compiled filters, event types in the session's numbering;
    // unless it is empty, it also lets through the start and end of a
    // refresh and the server's news of its event queue's overflow.
    void BuildWhereClause(const CompiledFilters& compiledFilters, Opc::Ua::CEventFilter& eventFilter);
    // Or(OfType RefreshStartEventType, OfType RefreshEndEventType).
    static Opc::Ua::CContentFilter RefreshMarkersOnly();
    static void TraceWhereClause(const Opc::Ua::CContentFilter& contentFilter);
    static void TraceAttributeMapping(const OPCUAQDX::AttributeMapping& attributeMapping);
    // The local test of a received event against one compiled filter; the
    // evaluation's exceptions pass to the caller.
    static bool MatchesFilter(const std::shared_ptr<CUaEvent>& event, const Opc::Ua::CContentFilter& compiledFilter);

    static int32_t ConvertFilterOperator(uint32_t hostOperator);
    static std::wstring FilterOperatorName(int32_t filterOperator);

    // The conversion's steps.
    static void ConvertFilterGroup(const OPCUAQDX::MonitoredItemFilter& hostFilter,
                                   Opc::Ua::CContentFilter& compiledFilter);
    static void ConvertFilterCondition(const FieldConditions& conditions, int32_t joinOperator,
                                       Opc::Ua::CContentFilter& fieldFilter);
    static Opc::Ua::CVariant MakeLiteral(const OPCUAQDX::FilterCondition& condition);
    // Two numbers separated by a comma anywhere in the text; 0, 0 and false
    // when there are none.
    static bool ParseRange(const std::wstring& text, uint16_t& low, uint16_t& high);
    // And(F1, And(F2, ... And(Fn-1, Fn))); one filter is copied unchanged.
    static void JoinSubFilters(const std::vector<Opc::Ua::CContentFilter>& fieldFilters,
                               Opc::Ua::CContentFilter& compiledFilter);
    // The element with its element operands moved up by offset.
    static Opc::Ua::CContentFilterElement RebaseElement(const Opc::Ua::CContentFilterElement& element, uint32_t offset);

    // Conversion into host alarms. `event` has its condition state read;
    // `alarm` has its item handle set.

    // False when the event changes nothing the host can see (dropped): an
    // event of one of the condition's branches, which leaves the condition's
    // row and memory alone, or no change of state, and either the EventId
    // the host holds already or a condition inactive and acknowledged, with
    // nothing left to do.
    bool UaEventToPexol(const std::shared_ptr<CUaEvent>& event, const OPCUAQDX::AttributeMapping& attributeMapping,
                        const std::shared_ptr<OPCUAQDX::Alarm>& alarm);
    // By the event's own state; leaves the condition memory alone. Always true.
    bool UaRefreshEventToPexol(const std::shared_ptr<CUaEvent>& event,
                               const OPCUAQDX::AttributeMapping& attributeMapping,
                               const std::shared_ptr<OPCUAQDX::Alarm>& alarm);
    void RememberConditionState(const std::shared_ptr<CUaEvent>& event);
    bool FindConditionState(const Opc::Ua::CNodeId& conditionId, ConditionStateBits& bits) const;
    // The EventId of the condition's event the host was sent last; empty
    // when the condition is unknown or its events have none.
    Opc::Ua::CByteString HeldEventId(const Opc::Ua::CNodeId& conditionId) const;
    bool IsConditionKnown(const Opc::Ua::CNodeId& conditionId) const;
    void ClearConditionStates();

    // The conversion's steps.
    // An event of a branch of its condition: one with a BranchId that is not
    // the null NodeId.
    static bool IsBranchEvent(const CUaEvent& event);
    // The host alarm state of the change from `old`; HostAlarmOwnState
    // when no one change leaves the host's row as the event shows the
    // condition (it went out or came in and its acknowledgement changed
    // otherwise than that step implies).
    static uint32_t GetPexolAlarmState(const std::shared_ptr<CUaEvent>& event, ConditionStateBits old);
    // The event's EventId as the host gets it: empty when it has none or
    // one too long to pass on.
    static Opc::Ua::CByteString HostEventId(const std::shared_ptr<CUaEvent>& event);
    static bool GetRefreshAlarmState(const std::shared_ptr<CUaEvent>& event,
                                     const std::shared_ptr<OPCUAQDX::Alarm>& alarm);
    static void FillAlarmHeader(const std::shared_ptr<CUaEvent>& event, const std::shared_ptr<OPCUAQDX::Alarm>& alarm);
    static void FillProcessValues(const std::shared_ptr<CUaEvent>& event,
                                  const OPCUAQDX::AttributeMapping& attributeMapping,
                                  const std::shared_ptr<OPCUAQDX::Alarm>& alarm);
    // The text of the named field: for EventType the browse name of the
    // event's type; empty for an empty name or an unknown field.
    static std::wstring GetFieldText(const std::shared_ptr<CUaEvent>& event, const std::wstring& name);
    static void SetAlarmFlags(const std::shared_ptr<CUaEvent>& event, const std::shared_ptr<OPCUAQDX::Alarm>& alarm);
    static void TraceAlarm(const wchar_t* label, const std::shared_ptr<CUaEvent>& event, const OPCUAQDX::Alarm& alarm);
    // The text cut to what the host's alarm record holds.
    static std::shared_ptr<OPCUAQDX::AlarmProcessText> MakeProcessText(uint16_t index, const std::wstring& text);

    // The host's alarm system keeps at most this many characters (UTF-16
    // units) of each text of an alarm; the rest would only weigh on the
    // telegram.
    static constexpr size_t MaxHostTextLength = 255;
    static std::wstring CutToHostText(const std::wstring& text);
    // An EventId longer than this cannot be one a server means to be sent
    // back with an acknowledgement (servers use a few dozen bytes at most).
    static constexpr size_t MaxEventIdBytes = 1024;
    // Traces the refusal of an over-long EventId, once per process.
    static void RefuseEventId(size_t length);

private:
    struct RememberedCondition {
        ConditionStateBits bits;       // the state its last event showed, sent or not
        Opc::Ua::CByteString eventId;  // the EventId of the last event sent to the host
    };
    // What the host is sent of a new event (new EventId) of a condition
    // whose state did not change: HostAlarmCameIn, HostAlarmOwnState (the
    // alarm converted by the event's own state) or HostAlarmNoChange.
    static uint32_t NewEventOfUnchangedState(const CUaEvent::ConditionState& now);
    // Traces a branch's event the host is not sent, one line per event.
    static void PassOverBranch(const CUaEvent& event);

    const NamespaceTable& m_serverNamespaces;
    // Every condition seen, by ConditionId; the null NodeId is the key of
    // events without one.
    std::map<Opc::Ua::CNodeId, RememberedCondition> m_conditionStates;
};

}  // namespace QvDAS
