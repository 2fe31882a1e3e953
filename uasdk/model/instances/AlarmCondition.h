// CAlarmCondition: the node of an AlarmConditionType instance. Activation,
// suppression and shelving come later on this class; until then the
// shelving operations its ShelvingState calls raise BadNotImplemented.
#pragma once

#include <cstdint>

#include "uasdk/model/generated/events/AlarmConditionType.h"

namespace Opc::Ua {

class CAlarmCondition : public CAlarmConditionGenerated {
public:
    explicit CAlarmCondition(const CAddNodesItem& item);
    ~CAlarmCondition() override;

    // BadNotImplemented until shelving comes.
    virtual void Unshelve();
    // BadNotImplemented until shelving comes.
    virtual void OneShotShelve();
    // shelvingTime: a span of 100-ns ticks. BadNotImplemented until
    // shelving comes.
    virtual void TimedShelve(int64_t shelvingTime);
};

}  // namespace Opc::Ua
