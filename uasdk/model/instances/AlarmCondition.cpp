#include "uasdk/model/instances/AlarmCondition.h"

#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {

CAlarmCondition::CAlarmCondition(const CAddNodesItem& item) : CAlarmConditionGenerated(item) {}

CAlarmCondition::~CAlarmCondition() = default;

void CAlarmCondition::Unshelve() { RaiseNotImplemented(); }

void CAlarmCondition::OneShotShelve() { RaiseNotImplemented(); }

void CAlarmCondition::TimedShelve(int64_t) { RaiseNotImplemented(); }

}  // namespace Opc::Ua
