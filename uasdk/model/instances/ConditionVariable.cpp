/*
 * Writes a condition variable together with its SourceTimestamp child under the node's mutex, so
 * that both tell of the same instant.
 */
#include "uasdk/model/instances/ConditionVariable.h"

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/ValueUpdateScope.h"

namespace Opc::Ua {

namespace {

constexpr uint8_t ConditionVariableCurrentWrite = 0x02;

}  // namespace

CConditionVariable::CConditionVariable(const CAddNodesItem& item) : CConditionVariableGenerated(item) {}

CConditionVariable::~CConditionVariable() = default;

void CConditionVariable::MakeSourceTimestampReadOnly() {
    NodeMutexGuard guard(this);
    ClearAccessLevelBits(get_SourceTimestamp(), ConditionVariableCurrentWrite);
}

void CConditionVariable::SetValueAndSourceTimestamp(const CVariant& value) {
    NodeMutexGuard guard(this);
    // The clock is read once; the child's value and all the stamps below use this reading and so
    // compare equal.
    const DateTime now = NodeCore::Now();
    {
        // The inner block ends the update of the variable itself before the one on the child
        // begins, so a wrong child leaves the new value in place.
        auto scope = BeginValueUpdate();
        scope.Value() = value;
        scope.SetStatusCode(OpcUa_Good);
        scope.SetSourceTimestamp(now);
        scope.SetServerTimestamp(now);
    }
    const auto timestamp = std::dynamic_pointer_cast<CSimpleVariable<DateTime>>(get_SourceTimestamp());
    if (!timestamp)
        ThrowInvalidType();
    auto scope = timestamp->BeginValueUpdate();
    scope.Value() = now;
    scope.SetStatusCode(OpcUa_Good);
    scope.SetSourceTimestamp(now);
    scope.SetServerTimestamp(now);
}

}  // namespace Opc::Ua
