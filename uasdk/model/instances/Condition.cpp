#include "uasdk/model/instances/Condition.h"

#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {

CCondition::CCondition(const CAddNodesItem& item) : CConditionGenerated(item) {}

CCondition::~CCondition() = default;

void CCondition::Disable() { RaiseNotImplemented(); }

void CCondition::Enable() { RaiseNotImplemented(); }

void CCondition::OnAddCommentCall(const CByteString&, const CLocalizedText&) { RaiseNotImplemented(); }

void CCondition::OnRespondCall(int32_t) { RaiseNotImplemented(); }

}  // namespace Opc::Ua
