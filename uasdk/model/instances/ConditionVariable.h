// CConditionVariable: the node of a ConditionVariableType instance, a
// condition's Quality, LastSeverity or Comment. Its SourceTimestamp child
// tells when the value last changed, so the two are always written
// together.
#pragma once

#include "uasdk/base/Variant.h"
#include "uasdk/model/generated/events/ConditionVariableType.h"

namespace Opc::Ua {

class CConditionVariable : public CConditionVariableGenerated {
public:
    explicit CConditionVariable(const CAddNodesItem& item);
    ~CConditionVariable() override;

    // Clients keep reading SourceTimestamp but can no longer write it;
    // BadDataUnavailable "CConditionVariable missing SourceTimestamp"
    // without the child.
    virtual void MakeSourceTimestampReadOnly();
    // value with status Good and the node clock's present as both
    // timestamps, then that present as SourceTimestamp's value and stamps.
    // Without SourceTimestamp the value stays written and the same
    // BadDataUnavailable follows.
    virtual void SetValueAndSourceTimestamp(const CVariant& value);
};

}  // namespace Opc::Ua
