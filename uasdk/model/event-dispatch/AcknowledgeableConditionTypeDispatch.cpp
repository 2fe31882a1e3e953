// AcknowledgeableConditionType's method dispatch, which every alarm type
// uses too: Acknowledge and Confirm of an acknowledgeable condition and of
// the type node; every other name goes to ConditionType's dispatch.
#include <memory>
#include <string>

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/QualifiedName.h"
#include "uasdk/model/event-dispatch/DispatchArguments.h"
#include "uasdk/model/events/AcknowledgeableConditionType.h"
#include "uasdk/model/instances/AcknowledgeableCondition.h"

namespace Opc::Ua {

void CAcknowledgeableConditionType::CallMethod(const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                                               const BuiltInArray<CVariant>& inputArguments,
                                               BuiltInArray<CVariant>& outputArguments) {
    std::shared_ptr<CAcknowledgeableCondition> condition = std::dynamic_pointer_cast<CAcknowledgeableCondition>(object);
    if (!condition)
        ThrowStatusCode(OpcUa_BadTypeMismatch, "the object of a condition method is no acknowledgeable condition");
    const std::wstring& name = methodName.GetName();
    const bool acknowledge = name == L"Acknowledge";
    if (!acknowledge && name != L"Confirm") {
        CConditionType::CallMethod(object, methodName, inputArguments, outputArguments);
        return;
    }
    EventCalls::RequireArguments(inputArguments, 2);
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
    const std::wstring& name = methodName.GetName();
    const bool acknowledge = name == L"Acknowledge";
    if (!acknowledge && name != L"Confirm") {
        CConditionType::CallTypeMethod(methodName, inputArguments, outputArguments);
        return;
    }
    EventCalls::RequireArguments(inputArguments, 2);
    const CByteString& eventId = inputArguments[0].GetByteString();
    const CLocalizedText& comment = inputArguments[1].GetLocalizedText();
    if (acknowledge)
        OnAcknowledgeCall(eventId, comment);
    else
        OnConfirmCall(eventId, comment);
}

}  // namespace Opc::Ua
