// ConditionType's method dispatch: Disable, Enable and AddComment of a
// condition, and the type-level methods of the type node. Every other name
// goes on along the chain.
#include "uasdk/model/event-dispatch/ConditionMethodDispatch.h"

#include <memory>

#include "uasdk/base/QualifiedName.h"
#include "uasdk/model/instances/Condition.h"

namespace Opc::Ua {

void CConditionType::CallMethod(const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                                const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments) {
    // The object is tested before any name: a method of another object is
    // refused, whatever its name.
    const std::shared_ptr<CCondition> condition = Dispatch::ObjectAs<CCondition>(object);
    if (Dispatch::Names(methodName, L"Disable")) {
        condition->Disable();
    } else if (Dispatch::Names(methodName, L"Enable")) {
        condition->Enable();
    } else if (Dispatch::Names(methodName, L"AddComment")) {
        const Dispatch::EventIdAndComment in(inputArguments);
        condition->OnAddCommentCall(in.eventId, in.comment);
    } else {
        ForwardCallMethod(*this, object, methodName, inputArguments, outputArguments);
    }
}

void CConditionType::CallTypeMethod(const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                                    BuiltInArray<CVariant>& outputArguments) {
    if (Dispatch::Names(methodName, L"Disable")) {
        OnDisableCall();
    } else if (Dispatch::Names(methodName, L"Enable")) {
        OnEnableCall();
    } else if (Dispatch::Names(methodName, L"AddComment")) {
        const Dispatch::EventIdAndComment in(inputArguments);
        OnAddCommentCall(in.eventId, in.comment);
    } else if (Dispatch::Names(methodName, L"ConditionRefresh")) {
        Dispatch::RequireInputs(inputArguments, 1);
        OnConditionRefreshCall(inputArguments[0].GetUInt32());
    } else {
        ForwardCallTypeMethod(*this, methodName, inputArguments, outputArguments);
    }
}

}  // namespace Opc::Ua
