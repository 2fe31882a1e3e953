// CCondition: the node of a ConditionType instance. The condition runtime
// (Initialize, the field setters, enabling and comments) comes later on
// this class; until then the operations the method dispatch calls raise
// BadNotImplemented.
#pragma once

#include <cstdint>

#include "uasdk/model/generated/events/ConditionType.h"

namespace Opc::Ua {

class CByteString;
class CLocalizedText;

class CCondition : public CConditionGenerated {
public:
    explicit CCondition(const CAddNodesItem& item);
    ~CCondition() override;

    // BadNotImplemented until the condition runtime comes.
    virtual void Disable();
    // BadNotImplemented until the condition runtime comes.
    virtual void Enable();
    // BadNotImplemented until the condition runtime comes.
    virtual void OnAddCommentCall(const CByteString& eventId, const CLocalizedText& comment);
    // The dialog conditions' Respond; BadNotImplemented (a dialog condition
    // never answers it otherwise).
    virtual void OnRespondCall(int32_t selectedResponse);

    // A disabled condition is not reported: the state of EnabledState.
    bool IsReportable() override;
    // Under the node mutex, the Boolean Id of the EnabledState child;
    // BadArgumentsMissing while the child or its Id is not made.
    bool GetEnabledStateValue();
};

}  // namespace Opc::Ua
