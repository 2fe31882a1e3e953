// The method-call bodies of the event, condition and alarm type classes
// that answer no method of their own. Each passes the call unchanged one
// step up its chain and adds nothing; the depth names where the class
// stands below BaseObjectType, so every chain ends in BaseObjectType's
// BadNotImplemented, and the alarm types end in the acknowledgeable
// condition's dispatch.
#pragma once

#include <memory>

#include "uasdk/base/BuiltInContainer.h"

namespace Opc::Ua {

class CAcknowledgeableConditionType;
class CBaseObjectType;
class CQualifiedName;
class CVariant;
class INode;

namespace EventCalls {

// A class whose parent is BaseObjectType.
void ForwardCallMethod(CBaseObjectType& type, const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                       const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments);
void ForwardCallTypeMethod(CBaseObjectType& type, const CQualifiedName& methodName,
                           const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments);

// Two levels below BaseObjectType.
void ForwardCallMethodNested(CBaseObjectType& type, const std::shared_ptr<INode>& object,
                             const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                             BuiltInArray<CVariant>& outputArguments);
void ForwardCallTypeMethodNested(CBaseObjectType& type, const CQualifiedName& methodName,
                                 const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments);

// Three levels below BaseObjectType.
void ForwardCallMethodDeep(CBaseObjectType& type, const std::shared_ptr<INode>& object,
                           const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                           BuiltInArray<CVariant>& outputArguments);
void ForwardCallTypeMethodDeep(CBaseObjectType& type, const CQualifiedName& methodName,
                               const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments);

// AlarmConditionType and every alarm type below it: the acknowledgeable
// condition's dispatch on the same type object.
void ForwardCallMethodToAcknowledgeable(CAcknowledgeableConditionType& type, const std::shared_ptr<INode>& object,
                                        const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                                        BuiltInArray<CVariant>& outputArguments);
void ForwardCallTypeMethodToAcknowledgeable(CAcknowledgeableConditionType& type, const CQualifiedName& methodName,
                                            const BuiltInArray<CVariant>& inputArguments,
                                            BuiltInArray<CVariant>& outputArguments);

}  // namespace EventCalls

}  // namespace Opc::Ua
