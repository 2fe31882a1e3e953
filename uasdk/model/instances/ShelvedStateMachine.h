// CShelvedStateMachine: the node of a ShelvedStateMachineType instance. Its
// methods Unshelve, OneShotShelve and TimedShelve are the alarm's: each passes
// the call to the CAlarmCondition that owns the machine. The machine's
// states, transitions and the rest of its handling come later on this class.
#pragma once

#include <cstdint>
#include <memory>

#include "uasdk/model/generated/types/ShelvedStateMachineType.h"

namespace Opc::Ua {

class CAlarmCondition;

class CShelvedStateMachine : public CShelvedStateMachineGenerated {
public:
    explicit CShelvedStateMachine(const CAddNodesItem& item);
    ~CShelvedStateMachine() override;

    // The alarm whose ShelvingState the machine is, held weakly; the set-up
    // of the alarm gives it.
    void SetOwner(const std::shared_ptr<CAlarmCondition>& owner);

    // The owning alarm's operation of the same name, called without the
    // machine's lock; BadNotImplemented while no alarm owns the machine.
    void Unshelve() override;
    void OneShotShelve() override;
    // shelvingTime: a span of 100-ns ticks.
    void TimedShelve(int64_t shelvingTime) override;

private:
    std::shared_ptr<CAlarmCondition> OwningAlarm();

    std::weak_ptr<CAlarmCondition> m_owner;
};

}  // namespace Opc::Ua
