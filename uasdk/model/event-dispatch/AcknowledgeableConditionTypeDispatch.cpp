// AcknowledgeableConditionType's method dispatch, which every alarm type
// uses too: Acknowledge and Confirm of an acknowledgeable condition and of
// the type node; every other name goes to ConditionType's dispatch.
#include "uasdk/model/event-dispatch/ConditionMethodDispatch.h"

#include <memory>

#include "uasdk/base/QualifiedName.h"
#include "uasdk/model/instances/AcknowledgeableCondition.h"

namespace Opc::Ua {

void CAcknowledgeableConditionType::CallMethod(const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                                               const BuiltInArray<CVariant>& inputArguments,
                                               BuiltInArray<CVariant>& outputArguments) {
    // The cast comes before any name test, so an object that is no acknowledgeable condition is
    // turned away even for a name that would go on to ConditionType.
    const std::shared_ptr<CAcknowledgeableCondition> condition = Dispatch::ObjectAs<CAcknowledgeableCondition>(object);
    // Past the early return below, a false value can only mean Confirm, so the closing branch
    // needs no third name test. Unknown names are not refused here; that is left to the rest of
    // the chain.
    const bool acknowledge = Dispatch::Names(methodName, L"Acknowledge");
    if (!acknowledge && !Dispatch::Names(methodName, L"Confirm")) {
        CConditionType::CallMethod(object, methodName, inputArguments, outputArguments);
        return;
    }
    // This holds references into inputArguments, not copies, so the list has to stay unchanged
    // until the handler returns.
    const Dispatch::EventIdAndComment in(inputArguments);
    if (acknowledge)
        condition->OnAcknowledgeCall(in.eventId, in.comment);
    else
        condition->OnConfirmCall(in.eventId, in.comment);
}

// No condition object is involved: both names reach the type's own handlers, and the inputs are
// counted and read exactly as for an instance.
void CAcknowledgeableConditionType::CallTypeMethod(const CQualifiedName& methodName,
                                                   const BuiltInArray<CVariant>& inputArguments,
                                                   BuiltInArray<CVariant>& outputArguments) {
    const bool acknowledge = Dispatch::Names(methodName, L"Acknowledge");
    if (!acknowledge && !Dispatch::Names(methodName, L"Confirm")) {
        CConditionType::CallTypeMethod(methodName, inputArguments, outputArguments);
        return;
    }
    const Dispatch::EventIdAndComment in(inputArguments);
    if (acknowledge)
        OnAcknowledgeCall(in.eventId, in.comment);
    else
        OnConfirmCall(in.eventId, in.comment);
}

}  // namespace Opc::Ua
