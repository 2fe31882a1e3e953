// CShelvedStateMachine: the node of a ShelvedStateMachineType instance, the
// ShelvingState of an alarm. Its methods Unshelve, OneShotShelve and
// TimedShelve are the alarm's: each passes the call to the CAlarmCondition
// that owns the machine, which then asks the machine for the new state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "uasdk/model/generated/types/ShelvedStateMachineType.h"

namespace Opc::Ua {

class CAlarmCondition;

class CShelvedStateMachine : public CShelvedStateMachineGenerated {
public:
    explicit CShelvedStateMachine(const CAddNodesItem& item);
    ~CShelvedStateMachine() override;

    // UnshelveTime 0 and read-only, TimedShelve's arguments read-only, then
    // the finite state machine's set-up. BadDataUnavailable
    // "CShelvedStateMachine missing UnshelveTime" (or "... missing method
    // TimedShelve") before anything else is set up.
    void Initialize(const std::shared_ptr<INodeMgt>& nodeMgt, const StateMethodRow* table,
                    const std::shared_ptr<CBaseObjectType>& eventType, uint32_t severity) override;

    // The alarm whose ShelvingState the machine is, before Initialize finds
    // it (which replaces it).
    void SetOwner(const std::shared_ptr<CAlarmCondition>& owner);

    // The owning alarm's operation of the same name, called without the
    // machine's lock; BadNotImplemented while the owner the set-up found is
    // no alarm.
    void Unshelve() override;
    void OneShotShelve() override;
    // shelvingTime: a span of 100-ns ticks.
    void TimedShelve(int64_t shelvingTime) override;

    // By CurrentState's Id (100, 200, 300); a machine that never entered a
    // state counts as unshelved. "Invalid type" for an Id of another type.
    virtual bool IsUnshelved();
    virtual bool IsTimedShelved();
    virtual bool IsOneShotShelved();
    // Milliseconds left of a shelving; nothing without UnshelveTime.
    virtual void SetUnshelveTime(double milliseconds);

private:
    std::shared_ptr<CAlarmCondition> OwningAlarm();
    // CurrentState's Id; none before the first state.
    std::optional<uint32_t> CurrentStateNumber();
};

}  // namespace Opc::Ua
