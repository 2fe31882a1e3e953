// The life of a type singleton: the one node per process of a type class,
// held in a static shared pointer of its class from the first Instance call
// until ReleaseInstance. The root and framework types keep theirs with these
// helpers; the model's type classes do the same through their class
// template.
//
// Nothing here locks: the singletons are made and released on the one
// thread that builds or tears down a namespace's types.
#pragma once

#include <memory>
#include <utility>

#include "uasdk/nodes/INodeMgt.h"
#include "uasdk/nodes/IType.h"

namespace Opc::Ua {
class CAddNodesItem;
}

namespace Opc::Ua::TypeSingleton {

// Initialize of a new singleton. When it throws, what it did is undone
// before the exception passes on: the declarations it made are unregistered
// and unlinked, the node's links into the hierarchy are removed and the
// node is unregistered; a later Instance starts afresh.
void Initialize(const std::shared_ptr<IType>& node, const std::shared_ptr<INodeMgt>& ns);

// An instance made by a singleton as it is (the typed creators that never
// make their type): BadInvalidState while the singleton does not exist.
std::shared_ptr<INode> CreateInstance(const std::shared_ptr<IType>& type, const CAddNodesItem& record,
                                      const std::shared_ptr<INodeMgt>& ns, bool declaration);

// A new node of T, owned from the start by its own block.
template <class T>
std::shared_ptr<T> Construct() {
    T* node = new T();
    return node->template SharedFromThisAs<T>();
}

// Keeps `made` as the singleton and initialises it; a failed Initialize
// leaves the singleton empty.
template <class Stored>
std::shared_ptr<Stored> Install(std::shared_ptr<Stored>& singleton, std::shared_ptr<Stored> made,
                                const std::shared_ptr<INodeMgt>& ns) {
    singleton = std::move(made);
    try {
        Initialize(singleton, ns);
    } catch (...) {
        singleton.reset();
        throw;
    }
    return singleton;
}

// Uninitialize, then the singleton is emptied before the node's reference
// is dropped (the node lives on while somebody else holds it). Nothing
// happens while it is empty. False when there was nothing to release. An
// exception of Uninitialize passes on and leaves the singleton set.
template <class Stored>
bool Release(std::shared_ptr<Stored>& singleton, const std::shared_ptr<INodeMgt>& ns) {
    if (!singleton)
        return false;
    singleton->Uninitialize(ns);
    std::shared_ptr<Stored> released = std::move(singleton);
    singleton.reset();
    return true;
}

}  // namespace Opc::Ua::TypeSingleton
