/*
 * Passes method calls up the type hierarchy and gives the classes that declare methods their
 * common checks. A forwarder hands the caller's own output list to the class that answers, so
 * results and exceptions come back through it untouched. Object calls and type calls run in
 * parallel chains that differ only in the object argument. The helpers in Dispatch keep no state;
 * a method checks its inputs before reading them and sizes its outputs before writing them.
 */
#include "uasdk/model/child-operations/MethodDispatch.h"

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/QualifiedName.h"
#include "uasdk/base/Variant.h"
#include "uasdk/model/generated/events/AcknowledgeableConditionType.h"
#include "uasdk/nodes/BaseObjectType.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

void ForwardCallMethod(CBaseObjectType& type, const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                       const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments) {
    // The class name in front of CallMethod bypasses overrides. A plain virtual call on a type
    // whose CallMethod is this forwarder would come straight back here and never end.
    type.CBaseObjectType::CallMethod(object, methodName, inputArguments, outputArguments);
}

void ForwardCallTypeMethod(CBaseObjectType& type, const CQualifiedName& methodName,
                           const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments) {
    type.CBaseObjectType::CallTypeMethod(methodName, inputArguments, outputArguments);
}

void ForwardCallMethodNested(CBaseObjectType& type, const std::shared_ptr<INode>& object,
                             const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                             BuiltInArray<CVariant>& outputArguments) {
    ForwardCallMethod(type, object, methodName, inputArguments, outputArguments);
}

void ForwardCallTypeMethodNested(CBaseObjectType& type, const CQualifiedName& methodName,
                                 const BuiltInArray<CVariant>& inputArguments,
                                 BuiltInArray<CVariant>& outputArguments) {
    ForwardCallTypeMethod(type, methodName, inputArguments, outputArguments);
}

// The call passes through ForwardCallMethodNested and ForwardCallMethod before it reaches
// CBaseObjectType::CallMethod.
void ForwardCallMethodDeep(CBaseObjectType& type, const std::shared_ptr<INode>& object,
                           const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                           BuiltInArray<CVariant>& outputArguments) {
    ForwardCallMethodNested(type, object, methodName, inputArguments, outputArguments);
}

void ForwardCallTypeMethodDeep(CBaseObjectType& type, const CQualifiedName& methodName,
                               const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments) {
    ForwardCallTypeMethodNested(type, methodName, inputArguments, outputArguments);
}

void ForwardCallMethodToAcknowledgeable(CAcknowledgeableConditionType& type, const std::shared_ptr<INode>& object,
                                        const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                                        BuiltInArray<CVariant>& outputArguments) {
    // Dispatch starts at this class whatever the dynamic type of the object passed as type, so an
    // override in a derived type is not entered again.
    type.CAcknowledgeableConditionType::CallMethod(object, methodName, inputArguments, outputArguments);
}

void ForwardCallTypeMethodToAcknowledgeable(CAcknowledgeableConditionType& type, const CQualifiedName& methodName,
                                            const BuiltInArray<CVariant>& inputArguments,
                                            BuiltInArray<CVariant>& outputArguments) {
    type.CAcknowledgeableConditionType::CallTypeMethod(methodName, inputArguments, outputArguments);
}

namespace Dispatch {

bool Names(const CQualifiedName& methodName, const wchar_t* method) { return methodName.GetName() == method; }

void RequireInputs(const BuiltInArray<CVariant>& inputArguments, std::size_t count) {
    // Only a shortage is refused: with a count of 2, one input throws and three pass, the third
    // being left to the method.
    if (inputArguments.size() < count)
        ThrowStatusCode(StatusCodes::BadArgumentsMissing);
}

void SizeOutputs(BuiltInArray<CVariant>& outputArguments, std::size_t count) {
    // Grows the list but never shrinks it: with a count of 2, an empty list becomes two entries,
    // while a list of three keeps its third entry as it was.
    if (outputArguments.size() < count)
        outputArguments.resize(count);
}

// ObjectAs also ends here for a null object, because the dynamic cast of a null pointer gives
// null.
void RefuseObject() { ThrowStatusCode(OpcUa_BadTypeMismatch); }

}  // namespace Dispatch

}  // namespace Opc::Ua
