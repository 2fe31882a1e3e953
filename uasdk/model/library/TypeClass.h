// tTypeClass<Self, BaseType, InstanceClass>: what every type class of the
// namespace-0 model is built on. Self is the type class, BaseType the class
// of its super type (CBaseObjectType, CBaseDataVariableType or another model
// class), InstanceClass the class of the nodes its instances are (void for a
// type without instances). It keeps the class's static data and the life of
// its singleton:
//
// - TypeInstance: the type node, empty until Instance makes it and again
//   after ReleaseInstance;
// - TypeFactoryHook: a replacement factory for the node, null unless set;
// - SymbolicNameMap: the standard NodeIds of the type's instance
//   declarations by symbolic name, handed to the namespace while the type
//   creates them;
// - ChildAccessorMap: the accessor of each child of the instance class by
//   browse name, read by the instance class's GetChild.
//
// A model class supplies, as members of its own that hide the defaults here:
// - static FillSymbolicNameMap() and FillChildAccessorMap(), run by every
//   first Instance; they assign the same keys again after a release;
// - the default constructor (its NodeId and browse name) and, when other
//   classes derive from it, the pass-through constructor, inherited here;
// - CreateTypeMembers, its declarations made under its registration
//   position and kept in its own-child members;
// - AddChildren(ns, instance, item): its own child adders in the order of
//   its children, each with the child's mandatory flag. Optional children
//   are made only where the child creator's rule says so (the flag set, or
//   the type's own declaration of the child referring to Mandatory, i=78):
//   the flag does change what is made. CreateChildren and
//   CreateDeclarationChildren run the base class's step first and then these
//   adders for a node of the instance class, so every child of every class
//   of the chain is made once, the outermost base class's first;
// - DeleteOwnChildren(ns, instance, detach, deleteChildren): its own
//   children removed and their members emptied, run before the base
//   class's (see ChildRemoval);
// - CallMethod and CallTypeMethod with its methods, passing every other
//   name on to the base class.
//
// Keep the per-class code out of the headers: declare
// `extern template class tTypeClass<...>;` after the class and instantiate
// it once in the class's .cpp, where the instance class is complete.
//
// Instance and ReleaseInstance take no lock: the type library runs them
// on one thread while it builds or tears down a namespace's types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <type_traits>

#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/INodeMgt.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/nodes/TypeSingleton.h"

namespace Opc::Ua {

// Orders child browse names by their text; a null name comes first.
struct WideTextLess {
    bool operator()(const wchar_t* left, const wchar_t* right) const;
};

// A child of an instance, as its node; empty while the child is not made.
template <class Instance>
using ChildAccessor = std::shared_ptr<INode> (*)(Instance& instance);
template <class Instance>
using ChildAccessorMap = std::map<const wchar_t*, ChildAccessor<Instance>, WideTextLess>;

// The name-map filler of a class without entries in that map.
inline void EmptyInitialize() {}

// One entry of a class's symbolic-name map, as its filler lists them.
struct SymbolicNameEntry {
    const wchar_t* name;
    uint32_t id;
};

// One entry of a class's child-accessor map, as its filler lists them.
template <class Instance>
struct ChildAccessorEntry {
    const wchar_t* browseName;
    ChildAccessor<Instance> accessor;
};

// Makes a class's type node in place of its constructor.
using TypeFactoryHook = std::shared_ptr<IType> (*)();

namespace TypeClassCore {

// A factory hook gave no node of the class: BadTypeMismatch.
[[noreturn]] void RefuseFactoryResult();

// The rule of the creators of Optional children: the child is made when
// the adder's mandatory flag is set, or when the type's own declaration of
// the child has a forward reference to the Mandatory rule (i=78).
bool MakesOptionalChild(bool mandatoryFlag, const std::shared_ptr<INode>& ownDeclaration);
// The same rule for the creators that must find the declaration they decide
// by: without the flag, a missing declaration is a type set up wrongly and
// raises BadUnexpectedError instead of passing for an Optional child.
bool MakesDeclaredOptionalChild(bool mandatoryFlag, const std::shared_ptr<INode>& ownDeclaration);

// The fillers enter their entries one by one, each inserted or overwritten:
// a second run leaves the map as it was.
void FillSymbolicNames(SymbolicNameMap& map, const SymbolicNameEntry* entries, std::size_t count);
template <class Instance, std::size_t Count>
void FillChildAccessors(ChildAccessorMap<Instance>& map, const ChildAccessorEntry<Instance> (&entries)[Count]) {
    for (const ChildAccessorEntry<Instance>& entry : entries)
        map[entry.browseName] = entry.accessor;
}

}  // namespace TypeClassCore

template <class Self, class BaseType, class InstanceClass>
class tTypeClass : public BaseType {
public:
    using BaseType::BaseType;
    using BaseType::CreateInstance;
    // The instance class, or INode for a type without instances.
    using InstanceNode = std::conditional_t<std::is_void_v<InstanceClass>, INode, InstanceClass>;

    static inline std::shared_ptr<Self> TypeInstance;
    static inline Opc::Ua::TypeFactoryHook TypeFactoryHook = nullptr;
    static inline Opc::Ua::SymbolicNameMap SymbolicNameMap;
    static inline Opc::Ua::ChildAccessorMap<InstanceNode> ChildAccessorMap;

    // The singleton; on first use the maps are filled, the super type's
    // singleton is made, then this one (by the hook when one is set) and
    // initialised in ns. A failing Initialize leaves no singleton and
    // nothing registered.
    static std::shared_ptr<Self> Instance(const std::shared_ptr<INodeMgt>& ns) {
        if (TypeInstance)
            return TypeInstance;
        Self::FillSymbolicNameMap();
        Self::FillChildAccessorMap();
        BaseType::Instance(ns);
        return TypeSingleton::Install(TypeInstance, Make(), ns);
    }
    // The singleton as it is; empty while it is not made.
    static std::shared_ptr<Self> CurrentInstance() { return TypeInstance; }
    // The hook goes in every call; a made singleton is uninitialised in ns
    // and emptied. The maps stay.
    static void ReleaseInstance(const std::shared_ptr<INodeMgt>& ns) {
        TypeFactoryHook = nullptr;
        TypeSingleton::Release(TypeInstance, ns);
    }

    // A node of this type, the singleton made in ns on first use; empty when
    // the node made is not of the instance class (it stays registered).
    // Every model class has it, so no class hands out instances of a base
    // type by mistake.
    static std::shared_ptr<InstanceNode> CreateInstance(const CAddNode& record, const std::shared_ptr<INodeMgt>& ns,
                                                        bool declaration) {
        return std::dynamic_pointer_cast<InstanceNode>(
            TypeSingleton::CreateInstance(Self::Instance(ns), record, ns, declaration));
    }

    static void FillSymbolicNameMap() {}
    static void FillChildAccessorMap() {}

    // The super type's singleton as it is: empty once it is released.
    std::shared_ptr<IType> GetSuperType() override { return BaseType::CurrentInstance(); }
    const Opc::Ua::SymbolicNameMap* GetSymbolicNameMap() override { return &SymbolicNameMap; }
    // An unregistered node of the instance class; empty without one.
    std::shared_ptr<INode> NewInstance(const CAddNodesItem& item) override {
        if constexpr (std::is_void_v<InstanceClass>) {
            return {};
        } else {
            auto* node = new InstanceClass(item);
            return node->template SharedFromThisAs<INode>();
        }
    }

    void CreateDeclarationChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node,
                                   const CAddNodesItem& item) override {
        BaseType::CreateDeclarationChildren(ns, node, item);
        AddOwnChildren(ns, node, item);
    }
    void CreateChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node,
                        const CAddNodesItem& item) override {
        BaseType::CreateChildren(ns, node, item);
        AddOwnChildren(ns, node, item);
    }
    // Looks at the node as the class's instance class and does nothing
    // more: no class of the model has work to do once a node is made.
    void OnInstanceCreated(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<INode>& node) override {
        if constexpr (!std::is_void_v<InstanceClass>)
            static_cast<void>(std::dynamic_pointer_cast<InstanceClass>(node));
    }
    // A node of another class keeps its children. An exception of the own
    // step does not keep the base class's children in place: it is raised
    // once they are removed (the first of the two when both throw).
    void DeleteChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node, bool detachReferences,
                        bool deleteChildren) override {
        if constexpr (!std::is_void_v<InstanceClass>) {
            if (auto instance = std::dynamic_pointer_cast<InstanceClass>(node)) {
                std::exception_ptr first;
                try {
                    static_cast<Self&>(*this).DeleteOwnChildren(ns, instance, detachReferences, deleteChildren);
                } catch (...) {
                    first = std::current_exception();
                }
                try {
                    BaseType::DeleteChildren(ns, node, detachReferences, deleteChildren);
                } catch (...) {
                    if (!first)
                        first = std::current_exception();
                }
                if (first)
                    std::rethrow_exception(first);
            }
        }
    }

    // A class without children of its own adds and removes none.
    template <class Node>
    void AddChildren(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<Node>&, const CAddNodesItem&) {}
    template <class Node>
    void DeleteOwnChildren(const std::shared_ptr<INodeMgt>&, const std::shared_ptr<Node>&, bool, bool) {}

private:
    static std::shared_ptr<Self> Make() {
        if (TypeFactoryHook == nullptr)
            return TypeSingleton::Construct<Self>();
        std::shared_ptr<Self> made = std::dynamic_pointer_cast<Self>(TypeFactoryHook());
        if (!made)
            TypeClassCore::RefuseFactoryResult();
        return made;
    }

    void AddOwnChildren(const std::shared_ptr<INodeMgt>& ns, const std::shared_ptr<INode>& node,
                        const CAddNodesItem& item) {
        if constexpr (!std::is_void_v<InstanceClass>) {
            if (auto instance = std::dynamic_pointer_cast<InstanceClass>(node))
                static_cast<Self&>(*this).AddChildren(ns, instance, item);
        }
    }
};

}  // namespace Opc::Ua
