// tInstanceClass<Self, BaseInstance, TypeClass>: what every instance class
// of the namespace-0 model is built on. BaseInstance is the instance class
// of the super type or the framework class the node's value is kept in
// (CObject, CVariable, CStructVariable, a typed variable class); TypeClass
// is the type class whose instances Self's nodes are. The instance class
// adds one shared-pointer member per child of its type and an accessor for
// each, which the type class's ChildAccessorMap names.
//
// The event instance classes answer IEvent::get_Type with
// GetTypeDefinition: one body in the event root serves every event class,
// since the call reaches the most derived class's type.
#pragma once

#include <memory>
#include <string>

#include "uasdk/model/library/TypeClass.h"

namespace Opc::Ua {

namespace InstanceClassCore {

// The child the accessor of that browse name gives; empty for a name that
// is no child of the class, or a child not made.
template <class Map, class Instance>
std::shared_ptr<INode> Child(const Map& accessors, Instance& instance, const std::wstring& browseName) {
    auto found = accessors.find(browseName.c_str());
    if (found == accessors.end())
        return {};
    return found->second(instance);
}

}  // namespace InstanceClassCore

template <class Self, class BaseInstance, class TypeClass>
class tInstanceClass : public BaseInstance {
public:
    using BaseInstance::BaseInstance;

    // The type's singleton as it is: empty once it is released.
    std::shared_ptr<IType> GetTypeDefinition() override { return TypeClass::CurrentInstance(); }
    std::shared_ptr<INode> GetChild(const std::wstring& browseName) override {
        return InstanceClassCore::Child(TypeClass::ChildAccessorMap, static_cast<Self&>(*this), browseName);
    }
};

}  // namespace Opc::Ua
