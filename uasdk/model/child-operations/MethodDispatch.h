// Method calls by browse name. CMethod::Call hands a call on an object to
// CallMethod of the object's type class, a call on a type node to that
// type's CallTypeMethod. A class compares the name with the methods it
// declares and passes every other name to its base class by a direct call;
// the chain ends in CBaseObjectType, which answers BadNotImplemented.
//
// The classes that declare no method share one of the forwarding bodies
// below as their CallMethod and CallTypeMethod, chosen by how far they are
// from the class that answers:
// - ForwardCallMethod / ForwardCallTypeMethod: straight to CBaseObjectType;
// - …Nested: through ForwardCallMethod (a class two levels down);
// - …Deep: through the Nested bodies (three levels down);
// - …ToAcknowledgeable: to CAcknowledgeableConditionType's dispatch (the
//   alarm types), which goes on into ConditionType's.
// Each forwarder passes its arguments on unchanged and does nothing else.
//
// The Dispatch helpers serve the classes with methods of their own.
#pragma once

#include <cstddef>
#include <memory>

namespace Opc::Ua {

class CAcknowledgeableConditionType;
class CBaseObjectType;
class CQualifiedName;
class CVariant;
class INode;
template <class T>
class BuiltInArray;

void ForwardCallMethod(CBaseObjectType& type, const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                       const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments);
void ForwardCallTypeMethod(CBaseObjectType& type, const CQualifiedName& methodName,
                           const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments);

void ForwardCallMethodNested(CBaseObjectType& type, const std::shared_ptr<INode>& object,
                             const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                             BuiltInArray<CVariant>& outputArguments);
void ForwardCallTypeMethodNested(CBaseObjectType& type, const CQualifiedName& methodName,
                                 const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments);

void ForwardCallMethodDeep(CBaseObjectType& type, const std::shared_ptr<INode>& object,
                           const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                           BuiltInArray<CVariant>& outputArguments);
void ForwardCallTypeMethodDeep(CBaseObjectType& type, const CQualifiedName& methodName,
                               const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments);

void ForwardCallMethodToAcknowledgeable(CAcknowledgeableConditionType& type, const std::shared_ptr<INode>& object,
                                        const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                                        BuiltInArray<CVariant>& outputArguments);
void ForwardCallTypeMethodToAcknowledgeable(CAcknowledgeableConditionType& type, const CQualifiedName& methodName,
                                            const BuiltInArray<CVariant>& inputArguments,
                                            BuiltInArray<CVariant>& outputArguments);

namespace Dispatch {

// Whether the call names this method: the browse name's text, exactly and
// case-sensitively; its namespace index plays no part.
bool Names(const CQualifiedName& methodName, const wchar_t* method);

// A method reads its inputs and writes its outputs by position. Before it
// reads any input: fewer inputs than it takes give BadArgumentsMissing.
void RequireInputs(const BuiltInArray<CVariant>& inputArguments, std::size_t count);
// Before it writes its outputs, once its operation has returned: an output
// list shorter than what it returns is lengthened, so nothing is written
// past the list and a failure leaves the list as the caller gave it.
void SizeOutputs(BuiltInArray<CVariant>& outputArguments, std::size_t count);

// BadTypeMismatch: the object is not of the instance class of the type
// that declares the method.
[[noreturn]] void RefuseObject();

// The object as the instance class of the type that declares the method;
// BadTypeMismatch for an object of another class.
template <class Instance>
std::shared_ptr<Instance> ObjectAs(const std::shared_ptr<INode>& object) {
    std::shared_ptr<Instance> instance = std::dynamic_pointer_cast<Instance>(object);
    if (!instance)
        RefuseObject();
    return instance;
}

}  // namespace Dispatch

}  // namespace Opc::Ua
