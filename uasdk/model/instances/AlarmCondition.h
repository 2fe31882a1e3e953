// CAlarmCondition: the node of an AlarmConditionType instance, and the
// runtime of every alarm type below it. It is active or inactive, may be
// suppressed, and, with a ShelvingState, can be shelved by an operator for
// a time (timed) or until it returns to normal (one-shot) and unshelved
// again; SuppressedOrShelved sums suppression and shelving up.
//
// A shelving counts its time down in ticks of a scheduled task of the
// process's resource management. The task holds the countdown only weakly
// and the alarm keeps only the countdown of its latest shelving, so a task
// never keeps an alarm alive and a task of an earlier shelving ends at its
// next tick without touching the alarm.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/model/generated/events/AlarmConditionType.h"

namespace Opc::Ua {

class CNodeId;
class INodeMgt;

class CAlarmCondition : public CAlarmConditionGenerated {
public:
    // One countdown of one shelving, what its task calls.
    class ShelvingCountdown;

    explicit CAlarmCondition(const CAddNodesItem& item);
    ~CAlarmCondition() override;

    // The acknowledgeable condition's set-up, then inactive, the input
    // node, unsuppressed, the ShelvingState set up on nodeMgt and Unshelved,
    // not SuppressedOrShelved, MaxTimeShelved (maxTimeShelved: 100-ns
    // ticks), and the source tied to the alarm by HasCondition (and, for an
    // object source, HasNotifier). Without a source BadInvalidArgument and
    // nothing changes; a missing child BadDataUnavailable "CAlarmCondition
    // missing <child>".
    virtual void Initialize(const std::shared_ptr<INodeMgt>& nodeMgt, const std::shared_ptr<INode>& source,
                            uint16_t severity, const std::shared_ptr<INode>& conditionClass, const CNodeId& inputNode,
                            int64_t maxTimeShelved);
    using CAcknowledgeableCondition::Initialize;

    virtual bool GetActiveStateValue();
    // Nothing when the state does not change. Becoming active retains the
    // alarm, unacknowledges and unconfirms it and clears the comment;
    // becoming inactive releases it, acknowledged and confirmed. With
    // report, reported.
    virtual void SetActiveState(bool active, bool report);
    virtual void SetInputNode(const CNodeId& nodeId);
    virtual bool GetSuppressedStateValue();
    // Never reports.
    virtual void SetSuppressedState(bool suppressed);
    virtual bool GetSuppressedOrShelvedValue();
    // Suppressed or not Unshelved; written only when it changes.
    virtual void UpdateSuppressedOrShelved();
    // Nothing without MaxTimeShelved.
    virtual void SetMaxTimeShelved(double milliseconds);

    virtual const CLocalizedText* TextActive();
    virtual const CLocalizedText* TextInactive();
    virtual const CLocalizedText* TextSuppressed();
    virtual const CLocalizedText* TextUnsuppressed();

    // BadNotImplemented without ShelvingState, BadConditionNotShelved when
    // not shelved; UnshelveTime becomes 0.
    virtual void Unshelve();
    // Until the alarm returns to normal, at most MaxTimeShelved.
    // BadStateNotActive for an inactive alarm, BadNotImplemented without
    // ShelvingState, BadConditionAlreadyShelved when one-shot shelved.
    virtual void OneShotShelve();
    // shelvingTime: a span of 100-ns ticks, above zero and at most
    // MaxTimeShelved, else BadShelvingTimeOutOfRange. BadNotImplemented
    // without ShelvingState, BadConditionAlreadyShelved when timed
    // shelved. The alarm's active state does not matter.
    virtual void TimedShelve(int64_t shelvingTime);
    // One tick of the current countdown; true while it goes on. A one-shot
    // shelving ends at the first tick that finds the alarm inactive.
    virtual bool OnTimedShelveTick();
    virtual bool OnOneShotShelveTick();

    // An inactive one-shot-shelved alarm is unshelved before it is
    // reported.
    void ReportEvent() override;
    // Enabled and not suppressed.
    bool IsReportable() override;
    // Nothing when the state does not change; enabling an active alarm
    // retains it again and, with report, reports it.
    void SetEnabledState(bool enabled, bool report) override;
    // Confirm becomes executable only for an alarm acknowledged while
    // active.
    void SetAckedState(bool acked, bool report) override;

private:
    // The ShelvingState's request for a new state, sent to the observers.
    void RequestShelvingState(uint32_t targetState);
    // remaining and tick period for a shelving of total milliseconds, the
    // UnshelveTime, and a new countdown ticking into tick.
    void StartCountdown(double total, bool oneShot);
    // Unshelved with no time left and no countdown; releases guard before
    // the state machine is asked.
    void EndShelving(NodeMutexGuard& guard);
    // A tick of the countdown given (any countdown: nullptr).
    bool ShelvingTick(bool oneShot, const ShelvingCountdown* countdown);

    double m_remainingShelvingTime = 0.0;
    double m_unshelveTickPeriod = 0.0;
    int64_t m_unshelveTicksLeft = 0;
    std::shared_ptr<ShelvingCountdown> m_countdown;
};

}  // namespace Opc::Ua
