// CAcknowledgeableCondition: the node of an AcknowledgeableConditionType
// instance. Acknowledging and confirming come later on this class; until
// then the operations the method dispatch calls raise BadNotImplemented.
#pragma once

#include "uasdk/model/generated/events/AcknowledgeableConditionType.h"

namespace Opc::Ua {

class CAcknowledgeableCondition : public CAcknowledgeableConditionGenerated {
public:
    explicit CAcknowledgeableCondition(const CAddNodesItem& item);
    ~CAcknowledgeableCondition() override;

    // BadNotImplemented until acknowledging comes.
    virtual void OnAcknowledgeCall(const CByteString& eventId, const CLocalizedText& comment);
    // BadNotImplemented until confirming comes.
    virtual void OnConfirmCall(const CByteString& eventId, const CLocalizedText& comment);
};

}  // namespace Opc::Ua
