// CreateProperty<V> and CreateDataVariable<V>: how every Property and every
// plain data variable of the information model is made. V is the variable
// class that holds the value (a typed variable class or CVariable); the type
// definition, PropertyType or BaseDataVariableType, registers the new node
// in the namespace, gives it its HasTypeDefinition and links it under the
// parent the record names. Both types are made on first use.
//
// The declaration flag is handed to the type's InitializeInstance; neither
// type has children, so the node comes out the same either way.
#pragma once

#include <memory>

#include "uasdk/nodes/INodeMgt.h"
#include "uasdk/nodes/IType.h"

namespace Opc::Ua {

class CAddNodesItem;

namespace VariableCreation {

// The singletons, made in ns on first use.
std::shared_ptr<IType> PropertyType(const std::shared_ptr<INodeMgt>& ns);
std::shared_ptr<IType> DataVariableType(const std::shared_ptr<INodeMgt>& ns);

// A V from the record, set up as an instance of type. A record the
// constructor refuses ("Invalid type" for a value of another type) leaves
// nothing behind; a failing set-up drops the node and passes on.
template <class V>
std::shared_ptr<V> Create(const std::shared_ptr<IType>& type, const CAddNodesItem& record,
                          const std::shared_ptr<INodeMgt>& ns, bool declaration) {
    V* made = new V(record);
    std::shared_ptr<V> result = made->template SharedFromThisAs<V>();
    type->InitializeInstance(result, record, ns, declaration);
    return result;
}

}  // namespace VariableCreation

template <class V>
std::shared_ptr<V> CreateProperty(const CAddNodesItem& record, const std::shared_ptr<INodeMgt>& ns, bool declaration) {
    return VariableCreation::Create<V>(VariableCreation::PropertyType(ns), record, ns, declaration);
}

template <class V>
std::shared_ptr<V> CreateDataVariable(const CAddNodesItem& record, const std::shared_ptr<INodeMgt>& ns,
                                      bool declaration) {
    return VariableCreation::Create<V>(VariableCreation::DataVariableType(ns), record, ns, declaration);
}

}  // namespace Opc::Ua
