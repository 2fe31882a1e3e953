#include "uasdk/model/instances/ShelvedStateMachine.h"

#include "uasdk/base/Exceptions.h"
#include "uasdk/model/instances/AlarmCondition.h"

namespace Opc::Ua {

CShelvedStateMachine::CShelvedStateMachine(const CAddNodesItem& item) : CShelvedStateMachineGenerated(item) {}

CShelvedStateMachine::~CShelvedStateMachine() = default;

void CShelvedStateMachine::SetOwner(const std::shared_ptr<CAlarmCondition>& owner) {
    NodeMutexGuard guard(this);
    m_owner = owner;
}

std::shared_ptr<CAlarmCondition> CShelvedStateMachine::OwningAlarm() {
    NodeMutexGuard guard(this);
    std::shared_ptr<CAlarmCondition> alarm = m_owner.lock();
    if (!alarm)
        RaiseNotImplemented();
    return alarm;
}

void CShelvedStateMachine::Unshelve() { OwningAlarm()->Unshelve(); }

void CShelvedStateMachine::OneShotShelve() { OwningAlarm()->OneShotShelve(); }

void CShelvedStateMachine::TimedShelve(int64_t shelvingTime) { OwningAlarm()->TimedShelve(shelvingTime); }

}  // namespace Opc::Ua
