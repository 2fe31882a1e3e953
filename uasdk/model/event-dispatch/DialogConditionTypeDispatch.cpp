// DialogConditionType's method dispatch: Respond on a dialog condition and
// on the type node; every other name goes to ConditionType's dispatch.
// Neither answers a response: once SelectedResponse has passed its check,
// both end in BadNotImplemented.
#include "uasdk/model/event-dispatch/ConditionMethodDispatch.h"

#include <memory>

#include "uasdk/base/QualifiedName.h"

namespace Opc::Ua {

namespace {

// Respond's one input, SelectedResponse. A call that does not come through
// the method node (which compares the inputs with InputArguments first) may
// carry none: it is counted before it is read. Anything but a scalar Int32
// is "Invalid type".
int32_t SelectedResponse(const BuiltInArray<CVariant>& inputArguments) {
    Dispatch::RequireInputs(inputArguments, 1);
    return inputArguments[0].GetInt32();
}

}  // namespace

void CDialogConditionType::CallMethod(const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                                      const BuiltInArray<CVariant>& inputArguments,
                                      BuiltInArray<CVariant>& outputArguments) {
    // The object is tested before any name, ConditionType's methods included.
    const std::shared_ptr<CDialogCondition> dialog = Dispatch::ObjectAs<CDialogCondition>(object);
    if (!Dispatch::Names(methodName, L"Respond")) {
        CConditionType::CallMethod(object, methodName, inputArguments, outputArguments);
        return;
    }
    dialog->OnRespondCall(SelectedResponse(inputArguments));
}

void CDialogConditionType::CallTypeMethod(const CQualifiedName& methodName,
                                          const BuiltInArray<CVariant>& inputArguments,
                                          BuiltInArray<CVariant>& outputArguments) {
    if (!Dispatch::Names(methodName, L"Respond")) {
        CConditionType::CallTypeMethod(methodName, inputArguments, outputArguments);
        return;
    }
    OnRespondCall(SelectedResponse(inputArguments));
}

}  // namespace Opc::Ua
