// ConditionType's method dispatch: Disable, Enable and AddComment of a
// condition, and the type-level methods of the type node. Names are
// compared whole and case-sensitively, the namespace of the browse name
// not at all; every other name goes on along the chain.
#include <memory>
#include <string>

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/QualifiedName.h"
#include "uasdk/model/event-dispatch/DispatchArguments.h"
#include "uasdk/model/events/ConditionType.h"
#include "uasdk/model/instances/Condition.h"
#include "uasdk/model/members/EventCallForwarders.h"

namespace Opc::Ua {

void CConditionType::CallMethod(const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                                const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments) {
    // The object is tested before any name: a method of another object is
    // refused, whatever its name.
    std::shared_ptr<CCondition> condition = std::dynamic_pointer_cast<CCondition>(object);
    if (!condition)
        ThrowStatusCode(OpcUa_BadTypeMismatch, "the object of a condition method is no condition");
    const std::wstring& name = methodName.GetName();
    if (name == L"Disable") {
        condition->Disable();
    } else if (name == L"Enable") {
        condition->Enable();
    } else if (name == L"AddComment") {
        EventCalls::RequireArguments(inputArguments, 2);
        const CByteString& eventId = inputArguments[0].GetByteString();
        const CLocalizedText& comment = inputArguments[1].GetLocalizedText();
        condition->OnAddCommentCall(eventId, comment);
    } else {
        EventCalls::ForwardCallMethod(*this, object, methodName, inputArguments, outputArguments);
    }
}

void CConditionType::CallTypeMethod(const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                                    BuiltInArray<CVariant>& outputArguments) {
    const std::wstring& name = methodName.GetName();
    if (name == L"Disable") {
        OnDisableCall();
    } else if (name == L"Enable") {
        OnEnableCall();
    } else if (name == L"AddComment") {
        EventCalls::RequireArguments(inputArguments, 2);
        const CByteString& eventId = inputArguments[0].GetByteString();
        const CLocalizedText& comment = inputArguments[1].GetLocalizedText();
        OnAddCommentCall(eventId, comment);
    } else if (name == L"ConditionRefresh") {
        EventCalls::RequireArguments(inputArguments, 1);
        OnConditionRefreshCall(inputArguments[0].GetUInt32());
    } else {
        EventCalls::ForwardCallTypeMethod(*this, methodName, inputArguments, outputArguments);
    }
}

}  // namespace Opc::Ua
