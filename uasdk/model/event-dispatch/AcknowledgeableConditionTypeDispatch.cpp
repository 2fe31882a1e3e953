// AcknowledgeableConditionType's method dispatch, which every alarm type
// uses too: Acknowledge and Confirm of an acknowledgeable condition and of
// the type node; every other name goes to ConditionType's dispatch.
#include <memory>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/QualifiedName.h"
#include "uasdk/base/Variant.h"
#include "uasdk/model/child-operations/MethodDispatch.h"
#include "uasdk/model/generated/events/AcknowledgeableConditionType.h"
#include "uasdk/model/instances/AcknowledgeableCondition.h"

namespace Opc::Ua {

namespace {

// Acknowledge's and Confirm's two inputs, EventId and Comment, counted
// before they are read.
struct EventIdAndComment {
    explicit EventIdAndComment(const BuiltInArray<CVariant>& inputArguments)
        : eventId((Dispatch::RequireInputs(inputArguments, 2), inputArguments[0].GetByteString())),
          comment(inputArguments[1].GetLocalizedText()) {}
    const CByteString& eventId;
    const CLocalizedText& comment;
};

}  // namespace

void CAcknowledgeableConditionType::CallMethod(const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                                               const BuiltInArray<CVariant>& inputArguments,
                                               BuiltInArray<CVariant>& outputArguments) {
    const std::shared_ptr<CAcknowledgeableCondition> condition = Dispatch::ObjectAs<CAcknowledgeableCondition>(object);
    const bool acknowledge = Dispatch::Names(methodName, L"Acknowledge");
    if (!acknowledge && !Dispatch::Names(methodName, L"Confirm")) {
        CConditionType::CallMethod(object, methodName, inputArguments, outputArguments);
        return;
    }
    const EventIdAndComment in(inputArguments);
    if (acknowledge)
        condition->OnAcknowledgeCall(in.eventId, in.comment);
    else
        condition->OnConfirmCall(in.eventId, in.comment);
}

void CAcknowledgeableConditionType::CallTypeMethod(const CQualifiedName& methodName,
                                                   const BuiltInArray<CVariant>& inputArguments,
                                                   BuiltInArray<CVariant>& outputArguments) {
    const bool acknowledge = Dispatch::Names(methodName, L"Acknowledge");
    if (!acknowledge && !Dispatch::Names(methodName, L"Confirm")) {
        CConditionType::CallTypeMethod(methodName, inputArguments, outputArguments);
        return;
    }
    const EventIdAndComment in(inputArguments);
    if (acknowledge)
        OnAcknowledgeCall(in.eventId, in.comment);
    else
        OnConfirmCall(in.eventId, in.comment);
}

}  // namespace Opc::Ua
