#include "uasdk/model/instances/AcknowledgeableCondition.h"

#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {

CAcknowledgeableCondition::CAcknowledgeableCondition(const CAddNodesItem& item)
    : CAcknowledgeableConditionGenerated(item) {}

CAcknowledgeableCondition::~CAcknowledgeableCondition() = default;

void CAcknowledgeableCondition::OnAcknowledgeCall(const CByteString&, const CLocalizedText&) { RaiseNotImplemented(); }

void CAcknowledgeableCondition::OnConfirmCall(const CByteString&, const CLocalizedText&) { RaiseNotImplemented(); }

}  // namespace Opc::Ua
