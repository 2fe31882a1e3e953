// AcknowledgeableConditionType's method dispatch, which every alarm type
// uses too: Acknowledge and Confirm of an acknowledgeable condition and of
// the type node; every other name goes to ConditionType's dispatch.
#include <memory>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/QualifiedName.h"
#include "uasdk/base/Variant.h"
#include "uasdk/model/children-second-half/MethodDispatch.h"
#include "uasdk/model/events/AcknowledgeableConditionType.h"
#include "uasdk/model/instances/AcknowledgeableCondition.h"

namespace Opc::Ua {

void CAcknowledgeableConditionType::CallMethod(const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                                               const BuiltInArray<CVariant>& inputArguments,
                                               BuiltInArray<CVariant>& outputArguments) {
    const std::shared_ptr<CAcknowledgeableCondition> condition = Dispatch::ObjectAs<CAcknowledgeableCondition>(object);
    const bool acknowledge = Dispatch::Names(methodName, L"Acknowledge");
    if (!acknowledge && !Dispatch::Names(methodName, L"Confirm")) {
        CConditionType::CallMethod(object, methodName, inputArguments, outputArguments);
        return;
    }
    Dispatch::RequireInputs(inputArguments, 2);
    const CByteString& eventId = inputArguments[0].GetByteString();
    const CLocalizedText& comment = inputArguments[1].GetLocalizedText();
    if (acknowledge)
        condition->OnAcknowledgeCall(eventId, comment);
    else
        condition->OnConfirmCall(eventId, comment);
}

void CAcknowledgeableConditionType::CallTypeMethod(const CQualifiedName& methodName,
                                                   const BuiltInArray<CVariant>& inputArguments,
                                                   BuiltInArray<CVariant>& outputArguments) {
    const bool acknowledge = Dispatch::Names(methodName, L"Acknowledge");
    if (!acknowledge && !Dispatch::Names(methodName, L"Confirm")) {
        CConditionType::CallTypeMethod(methodName, inputArguments, outputArguments);
        return;
    }
    Dispatch::RequireInputs(inputArguments, 2);
    const CByteString& eventId = inputArguments[0].GetByteString();
    const CLocalizedText& comment = inputArguments[1].GetLocalizedText();
    if (acknowledge)
        OnAcknowledgeCall(eventId, comment);
    else
        OnConfirmCall(eventId, comment);
}

}  // namespace Opc::Ua
