/*
 * Adds active, suppressed and shelved states to an acknowledgeable condition. A change of the
 * active state also resets Retain, acknowledgement and confirmation. Shelving combines two parts:
 * a state machine, asked to change state through notify, and a scheduled countdown that unshelves
 * the alarm when its time is up. The shelve calls start the countdown under the node lock, release
 * the lock, request the state and then recompute SuppressedOrShelved. Ticks share the remaining
 * time and tick count with them, and m_countdown tells which countdown is current.
 */
#include "uasdk/model/instances/AlarmCondition.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/Clock.h"
#include "framework/ResourceMgt.h"
#include "framework/Task.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/encoding/Constants.h"
#include "uasdk/model/generated/events/TransitionEventType.h"
#include "uasdk/model/instances/ShelvedStateMachine.h"
#include "uasdk/model/instances/StateChangeParameter.h"
#include "uasdk/model/instances/TwoStateVariable.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {

// Positions in ConditionStateTexts.
constexpr int ActiveText = 1;
constexpr int InactiveText = 5;
constexpr int SuppressedText = 6;
constexpr int UnsuppressedText = 9;

constexpr uint32_t HasNotifierId = 48;
constexpr uint32_t HasConditionId = 9006;
constexpr int32_t ObjectNodeClass = 1;
// The severity of the ShelvingState's TransitionEvents.
constexpr uint32_t ShelvingTransitionSeverity = 201;

// The shelving states and methods by the identifiers of the standard nodes.
constexpr uint32_t UnshelvedState = 2930;
constexpr uint32_t TimedShelvedState = 2932;
constexpr uint32_t OneShotShelvedState = 2933;
// An entry pairs a current state with whether the method may run in it, and the zero entry closes
// the list. A shelved alarm can switch straight to the other kind of shelving, but cannot repeat
// its own kind, which matches the tests in OneShotShelve and TimedShelve.
constexpr StateMethodEntry UnshelveExecutable[] = {
    {UnshelvedState, false}, {TimedShelvedState, true}, {OneShotShelvedState, true}, {0, false}};
constexpr StateMethodEntry OneShotShelveExecutable[] = {
    {UnshelvedState, true}, {TimedShelvedState, true}, {OneShotShelvedState, false}, {0, false}};
constexpr StateMethodEntry TimedShelveExecutable[] = {
    {UnshelvedState, true}, {TimedShelvedState, false}, {OneShotShelvedState, true}, {0, false}};
constexpr StateMethodRow ShelvingMethods[] = {
    {2947, UnshelveExecutable}, {2948, OneShotShelveExecutable}, {2949, TimedShelveExecutable}, {0, nullptr}};

// The longest shelving without MaxTimeShelved: every tick count a signed
// 64-bit span holds, in milliseconds.
constexpr double LongestShelving =
    static_cast<double>(std::numeric_limits<int64_t>::max()) / utils::TicksPerMillisecond;
// The countdown's tick lies between these, so that it neither floods the
// scheduler nor leaves UnshelveTime standing for long.
constexpr double ShortestTick = 1000.0;
constexpr double LongestTick = 10000.0;

[[noreturn]] void ThrowAlarmMissing(const char* what) {
    ThrowStatusCode(StatusCodes::BadDataUnavailable, (std::string("CAlarmCondition missing ") + what).c_str());
}

// The largest shelving time a client may ask for, in 100-ns ticks: whole
// milliseconds of maxMs, held within the signed 64-bit range.
int64_t ShelvingLimit(double maxMs) {
    const double whole = std::trunc(maxMs);
    // NaN, negative limits and anything below one millisecond, such as 0.9, give 0, and
    // TimedShelve then refuses whatever time is asked for.
    if (std::isnan(whole) || whole <= 0.0)
        return 0;
    // Tested before the multiplication, because the product could overflow a signed 64-bit
    // integer.
    if (whole > static_cast<double>(std::numeric_limits<int64_t>::max() / utils::TicksPerMillisecond))
        return std::numeric_limits<int64_t>::max();
    // A limit of 1500.7 ms becomes 1500 ms, which is 15,000,000 ticks.
    return static_cast<int64_t>(whole) * utils::TicksPerMillisecond;
}

}  // namespace

// Ties a scheduled task to the one shelving it was started for. The object's address is its
// identity: ShelvingTick compares it with m_countdown, so a countdown that has been replaced or
// dropped can no longer affect the alarm. The weak pointer keeps a pending countdown from
// prolonging the alarm's life.
class CAlarmCondition::ShelvingCountdown {
public:
    ShelvingCountdown(std::weak_ptr<CAlarmCondition> alarm, bool oneShot)
        : m_alarm(std::move(alarm)), m_oneShot(oneShot) {}

    bool Tick() {
        const std::shared_ptr<CAlarmCondition> alarm = m_alarm.lock();
        return alarm && alarm->ShelvingTick(m_oneShot, this);
    }

private:
    std::weak_ptr<CAlarmCondition> m_alarm;
    bool m_oneShot;
};

CAlarmCondition::CAlarmCondition(const CAddNodesItem& item) : CAlarmConditionGenerated(item) {}

CAlarmCondition::~CAlarmCondition() = default;

void CAlarmCondition::Initialize(const std::shared_ptr<INodeMgt>& nodeMgt, const std::shared_ptr<INode>& source,
                                 uint16_t severity, const std::shared_ptr<INode>& conditionClass,
                                 const CNodeId& inputNode, int64_t maxTimeShelved) {
    // The references tie the alarm to its source: without one the alarm
    // would be set up half and found by nobody.
    if (!source)
        ThrowStatusCode(StatusCodes::BadInvalidArgument, "CAlarmCondition needs a source");
    NodeMutexGuard guard(this);
    CAcknowledgeableCondition::Initialize(source, severity, conditionClass);

    if (!m_ActiveState)
        ThrowAlarmMissing("ActiveState");
    MakeReadOnly(m_ActiveState);
    m_ActiveState->Initialize(false, *TextActive(), *TextInactive());

    RequireChild(m_InputNode, "CAlarmCondition", "InputNode");
    MakeReadOnly(m_InputNode);
    SetInputNode(inputNode);

    if (m_SuppressedState) {
        MakeReadOnly(m_SuppressedState);
        m_SuppressedState->Initialize(false, *TextSuppressed(), *TextUnsuppressed());
    }

    if (m_ShelvingState) {
        m_ShelvingState->Initialize(nodeMgt, ShelvingMethods, CTransitionEventType::CurrentInstance(),
                                    ShelvingTransitionSeverity);
        RequestShelvingState(UnshelvedState);
        // A source that is no object, such as a variable, gets no notifier reference, but still
        // gets the condition reference below.
        if (source->get_NodeClass() == ObjectNodeClass)
            source->AddReference(CNodeId(0, HasNotifierId), false, CExpandedNodeId(get_NodeId()));
    }

    RequireChild(m_SuppressedOrShelved, "CAlarmCondition", "SuppressedOrShelved");
    MakeReadOnly(m_SuppressedOrShelved);
    SetChildValue(m_SuppressedOrShelved, false);

    // Ticks go in and milliseconds are stored: 36,000,000,000 ticks become 3,600,000 ms, one hour.
    // Without a MaxTimeShelved child the value is dropped and LongestShelving applies.
    SetMaxTimeShelved(static_cast<double>(maxTimeShelved) / utils::TicksPerMillisecond);

    const CNodeId hasCondition(0, HasConditionId);
    source->AddReference(hasCondition, false, CExpandedNodeId(get_NodeId()));
    AddReference(hasCondition, true, CExpandedNodeId(source->get_NodeId()));
}

bool CAlarmCondition::GetActiveStateValue() {
    NodeMutexGuard guard(this);
    return TwoStateValue(m_ActiveState);
}

void CAlarmCondition::SetActiveState(bool active, bool report) {
    NodeMutexGuard guard(this);
    if (!m_ActiveState)
        ThrowAlarmMissing("ActiveState");
    if (GetActiveStateValue() == active)
        return;
    // Written before the acknowledgement because SetAckedState reads it back to choose Confirm's
    // flag. On activation the alarm becomes unacknowledged and unconfirmed, so Acknowledge opens
    // while Confirm stays closed until the alarm is acknowledged.
    m_ActiveState->SetState(active ? *TextActive() : *TextInactive(), active);
    SetRetainValue(active);
    SetAckedState(!active, false);
    SetConfirmedState(!active, false);
    // A new activation starts without the comment left from the previous one.
    if (active)
        SetComment(CLocalizedText(), false);
    if (!report)
        return;
    guard.unlock();
    ReportEvent();
}

void CAlarmCondition::SetInputNode(const CNodeId& nodeId) {
    NodeMutexGuard guard(this);
    SetChildValue(m_InputNode, nodeId);
}

bool CAlarmCondition::GetSuppressedStateValue() {
    NodeMutexGuard guard(this);
    return m_SuppressedState && m_SuppressedState->GetState();
}

void CAlarmCondition::SetSuppressedState(bool suppressed) {
    NodeMutexGuard guard(this);
    if (m_SuppressedState)
        m_SuppressedState->SetState(suppressed ? *TextSuppressed() : *TextUnsuppressed(), suppressed);
    UpdateSuppressedOrShelved();
}

bool CAlarmCondition::GetSuppressedOrShelvedValue() {
    NodeMutexGuard guard(this);
    return GetVariableValue<bool>(m_SuppressedOrShelved);
}

void CAlarmCondition::UpdateSuppressedOrShelved() {
    NodeMutexGuard guard(this);
    // An alarm without a ShelvingState counts as unshelved, so suppression alone decides.
    const bool value = GetSuppressedStateValue() || (m_ShelvingState && !m_ShelvingState->IsUnshelved());
    if (value != GetSuppressedOrShelvedValue())
        SetChildValue(m_SuppressedOrShelved, value);
}

void CAlarmCondition::SetMaxTimeShelved(double milliseconds) {
    NodeMutexGuard guard(this);
    if (m_MaxTimeShelved)
        SetChildValue(m_MaxTimeShelved, milliseconds);
}

const CLocalizedText* CAlarmCondition::TextActive() { return &ConditionStateTexts[ActiveText]; }

const CLocalizedText* CAlarmCondition::TextInactive() { return &ConditionStateTexts[InactiveText]; }

const CLocalizedText* CAlarmCondition::TextSuppressed() { return &ConditionStateTexts[SuppressedText]; }

const CLocalizedText* CAlarmCondition::TextUnsuppressed() { return &ConditionStateTexts[UnsuppressedText]; }

// Needs an alarm already owned by a shared pointer, so it cannot be used from the constructor.
void CAlarmCondition::RequestShelvingState(uint32_t targetState) {
    notify(CStateChangeParameter(SharedFromThisAs<CAlarmCondition>(), targetState));
}

void CAlarmCondition::Unshelve() {
    NodeMutexGuard guard(this);
    if (!m_ShelvingState)
        RaiseNotImplemented();
    if (m_ShelvingState->IsUnshelved())
        ThrowStatusCode(StatusCodes::BadConditionNotShelved);
    EndShelving(guard);
}

// Expects the node locked through guard and m_ShelvingState present. The lock is gone on return,
// so callers must not touch guarded state afterwards. Dropping m_countdown while still locked
// makes a tick that is already waiting for the lock fail its identity test.
void CAlarmCondition::EndShelving(NodeMutexGuard& guard) {
    m_ShelvingState->SetUnshelveTime(0.0);
    m_countdown.reset();
    guard.unlock();
    RequestShelvingState(UnshelvedState);
    UpdateSuppressedOrShelved();
}

void CAlarmCondition::OneShotShelve() {
    NodeMutexGuard guard(this);
    // Tested before the ShelvingState, so an inactive alarm gets BadStateNotActive even where it
    // does not support shelving at all.
    if (!GetActiveStateValue())
        ThrowStatusCode(StatusCodes::BadStateNotActive);
    if (!m_ShelvingState)
        RaiseNotImplemented();
    if (m_ShelvingState->IsOneShotShelved())
        ThrowStatusCode(StatusCodes::BadConditionAlreadyShelved);
    // A one-shot shelving is limited in time as well: it ends at MaxTimeShelved if the alarm stays
    // active that long.
    StartCountdown(m_MaxTimeShelved ? GetVariableValue<double>(m_MaxTimeShelved) : LongestShelving, true);
    guard.unlock();
    RequestShelvingState(OneShotShelvedState);
    UpdateSuppressedOrShelved();
}

void CAlarmCondition::TimedShelve(int64_t shelvingTime) {
    NodeMutexGuard guard(this);
    if (!m_ShelvingState)
        RaiseNotImplemented();
    if (m_ShelvingState->IsTimedShelved())
        ThrowStatusCode(StatusCodes::BadConditionAlreadyShelved);
    const double maxMs = m_MaxTimeShelved ? GetVariableValue<double>(m_MaxTimeShelved) : LongestShelving;
    // A shelving of no time would have nothing to count down.
    if (shelvingTime <= 0 || shelvingTime > ShelvingLimit(maxMs))
        ThrowStatusCode(StatusCodes::BadShelvingTimeOutOfRange);
    StartCountdown(static_cast<double>(shelvingTime) / utils::TicksPerMillisecond, false);
    guard.unlock();
    RequestShelvingState(TimedShelvedState);
    UpdateSuppressedOrShelved();
}

void CAlarmCondition::StartCountdown(double total, bool oneShot) {
    NodeMutexGuard guard(this);
    m_remainingShelvingTime = total;
    // Aims at a thousand ticks within the bounds. One hour, 3,600,000 ms, gives a step of 3600 ms
    // and 1000 ticks; 5000 ms gives a step of 1000 ms and 5 ticks.
    const double step = std::clamp(total / 1000.0, ShortestTick, LongestTick);
    // A shelving shorter than a step passes in a single tick.
    const double ticks = std::max(1.0, std::trunc(total / step));
    // Dividing by the whole tick count stretches the step so that the ticks add up to the total:
    // 2500 ms gives 2 ticks of 1250 ms, and 500 ms a single tick of 500 ms.
    m_unshelveTickPeriod = total / ticks;
    m_unshelveTicksLeft = static_cast<int64_t>(ticks);
    m_ShelvingState->SetUnshelveTime(total);

    // The earlier shelving's countdown ends here, whatever its task does.
    m_countdown.reset();
    const std::shared_ptr<utils::IResourceMgt> resources = utils::resource_mgt();
    // Without a resource manager UnshelveTime is shown but nothing counts it down here, and
    // m_countdown stays empty.
    if (!resources)
        return;
    m_countdown = std::make_shared<ShelvingCountdown>(SharedFromThisAs<CAlarmCondition>(), oneShot);
    // The cast cuts off fractions, so a shelving of one 100-ns tick would get a period of 0 ms; it
    // is raised to 1.
    const auto periodMs = std::max<int64_t>(1, static_cast<int64_t>(m_unshelveTickPeriod));
    resources->schedule_task(std::make_shared<utils::tmem_fun_scheduled_task<bool, ShelvingCountdown>>(
        m_countdown, &ShelvingCountdown::Tick, periodMs, false));
}

// A null countdown skips the identity test, so such a tick counts against whichever timed shelving
// is current.
bool CAlarmCondition::OnTimedShelveTick() { return ShelvingTick(false, nullptr); }

bool CAlarmCondition::OnOneShotShelveTick() { return ShelvingTick(true, nullptr); }

bool CAlarmCondition::ShelvingTick(bool oneShot, const ShelvingCountdown* countdown) {
    NodeMutexGuard guard(this);
    // A tick from an earlier shelving stops here; otherwise it would shorten the one that replaced
    // it.
    if (countdown && countdown != m_countdown.get())
        return false;
    // The kind has to match too, so a timed tick does nothing to a one-shot shelving or to an
    // alarm already unshelved.
    if (!m_ShelvingState || !(oneShot ? m_ShelvingState->IsOneShotShelved() : m_ShelvingState->IsTimedShelved()))
        return false;
    // Counted in whole ticks, so that the last one leaves exactly nothing
    // where subtracting the period would leave a rounding rest.
    m_unshelveTicksLeft = std::max<int64_t>(0, m_unshelveTicksLeft - 1);
    // For 5000 ms in 5 ticks, the third tick leaves 2 times 1000, so 2000 ms.
    m_remainingShelvingTime = static_cast<double>(m_unshelveTicksLeft) * m_unshelveTickPeriod;
    // A timed shelving runs its full time whether or not the alarm is active; a one-shot shelving
    // ends at the first tick that finds the alarm inactive.
    if (m_remainingShelvingTime > 0.0 && (!oneShot || GetActiveStateValue())) {
        m_ShelvingState->SetUnshelveTime(m_remainingShelvingTime);
        return true;
    }
    // An unshelved alarm has no time left, also when it returned to normal
    // before its one-shot shelving ran out.
    EndShelving(guard);
    return false;
}

void CAlarmCondition::ReportEvent() {
    {
        // Tested and ended under one lock: an unshelving on another thread
        // meanwhile cannot make the report fail.
        NodeMutexGuard guard(this);
        // An alarm that returns to normal with a report thus loses its one-shot shelving at once,
        // without waiting for the next tick.
        if (!GetActiveStateValue() && m_ShelvingState && m_ShelvingState->IsOneShotShelved())
            EndShelving(guard);
    }
    CAcknowledgeableCondition::ReportEvent();
}

// Shelving plays no part here: a shelved alarm passes as long as it is enabled and not suppressed.
bool CAlarmCondition::IsReportable() { return GetEnabledStateValue() && !GetSuppressedStateValue(); }

void CAlarmCondition::SetEnabledState(bool enabled, bool report) {
    NodeMutexGuard guard(this);
    if (GetEnabledStateValue() == enabled)
        return;
    // The change itself is passed on with report set to true whatever the caller asked; the report
    // parameter governs only the further event of an alarm that is active when enabled.
    CAcknowledgeableCondition::SetEnabledState(enabled, true);
    if (!enabled || !GetActiveStateValue())
        return;
    SetRetainValue(true);
    if (!report)
        return;
    guard.unlock();
    ReportEvent();
}

void CAlarmCondition::SetAckedState(bool acked, bool report) {
    NodeMutexGuard guard(this);
    // Stricter than the base class: acknowledging opens Confirm only while the alarm is active.
    const bool confirmExecutable = acked && GetActiveStateValue();
    // Released first because ApplyAckedState may report, and its own unlock would not give up this
    // hold.
    guard.unlock();
    ApplyAckedState(acked, report, confirmExecutable);
}

}  // namespace Opc::Ua
