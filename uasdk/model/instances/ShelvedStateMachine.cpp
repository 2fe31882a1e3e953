/*
 * Connects the shelving state of an alarm with the alarm itself. Method calls go out to the alarm
 * through OwningAlarm, while the state queries read the current state's Id through
 * CurrentStateNumber and compare it with the constants below. Initialize requires the UnshelveTime
 * and TimedShelve children, whereas SetUnshelveTime tolerates a missing UnshelveTime.
 */
#include "uasdk/model/instances/ShelvedStateMachine.h"

#include <optional>

#include "uasdk/base/Exceptions.h"
#include "uasdk/model/instances/AlarmCondition.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/TypedValue.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {

constexpr uint8_t CurrentWrite = 0x02;

// The StateNumbers of the shelving states.
constexpr uint32_t Unshelved = 100;
constexpr uint32_t TimedShelved = 200;
constexpr uint32_t OneShotShelved = 300;

}  // namespace

CShelvedStateMachine::CShelvedStateMachine(const CAddNodesItem& item) : CShelvedStateMachineGenerated(item) {}

CShelvedStateMachine::~CShelvedStateMachine() = default;

void CShelvedStateMachine::Initialize(const std::shared_ptr<INodeMgt>& nodeMgt, const StateMethodRow* table,
                                      const std::shared_ptr<CBaseObjectType>& eventType, uint32_t severity) {
    NodeMutexGuard guard(this);
    if (!m_UnshelveTime)
        ThrowStatusCode(StatusCodes::BadDataUnavailable, "CShelvedStateMachine missing UnshelveTime");
    SetChildValue<double>(m_UnshelveTime, 0.0);
    ClearAccessLevelBits(m_UnshelveTime, CurrentWrite);
    // Tested after UnshelveTime was changed: when TimedShelve is missing, UnshelveTime is already
    // 0 and read-only, but the base set-up has not run.
    if (!m_TimedShelve)
        ThrowStatusCode(StatusCodes::BadDataUnavailable, "CShelvedStateMachine missing method TimedShelve");
    m_TimedShelve->MakeArgumentsReadOnly();
    CFiniteStateMachine::Initialize(nodeMgt, table, eventType, severity);
}

void CShelvedStateMachine::SetOwner(const std::shared_ptr<CAlarmCondition>& owner) { SetOwnerObject(owner); }

// The cast gives null both without an owner and for an owner that is no alarm, so either case
// raises. The returned shared pointer keeps the alarm alive until the forwarded call is over.
std::shared_ptr<CAlarmCondition> CShelvedStateMachine::OwningAlarm() {
    std::shared_ptr<CAlarmCondition> alarm = std::dynamic_pointer_cast<CAlarmCondition>(GetOwner());
    if (!alarm)
        RaiseNotImplemented();
    return alarm;
}

void CShelvedStateMachine::Unshelve() { OwningAlarm()->Unshelve(); }

void CShelvedStateMachine::OneShotShelve() { OwningAlarm()->OneShotShelve(); }

void CShelvedStateMachine::TimedShelve(int64_t shelvingTime) { OwningAlarm()->TimedShelve(shelvingTime); }

std::optional<uint32_t> CShelvedStateMachine::CurrentStateNumber() {
    CVariant id;
    GetCurrentStateId(id);
    // Tested before the type, because an empty Variant holds no uint32 and must mean "no state
    // yet" rather than "Invalid type".
    if (id.IsEmpty())
        return std::nullopt;
    if (!TypedValue::IsScalarOf<uint32_t>(id))
        ThrowInvalidType();
    uint32_t number = 0;
    TypedValue::Take(id, number);
    return number;
}

bool CShelvedStateMachine::IsUnshelved() {
    const std::optional<uint32_t> number = CurrentStateNumber();
    return !number || *number == Unshelved;
}

// An empty optional equals no number, so before the first state this is false and only IsUnshelved
// is true. An Id of 200 makes only this query true; a number outside the three constants, say 150,
// makes all three false.
bool CShelvedStateMachine::IsTimedShelved() { return CurrentStateNumber() == TimedShelved; }

bool CShelvedStateMachine::IsOneShotShelved() { return CurrentStateNumber() == OneShotShelved; }

void CShelvedStateMachine::SetUnshelveTime(double milliseconds) {
    NodeMutexGuard guard(this);
    if (m_UnshelveTime)
        SetChildValue<double>(m_UnshelveTime, milliseconds);
}

}  // namespace Opc::Ua
