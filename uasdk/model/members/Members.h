// The member engine: how every generated type class makes its children from
// its member table. The generated per-child operations are thin calls into
// it:
//
// - CreateTypeMembers builds a declaration record per row (DeclarationRecord)
//   and calls the row's virtual Create<Child>Declaration, which makes the
//   node with the row's creation function (create flag 1) and hands it to
//   Declared, or to DeclareMethod for a method;
// - Add<Child> takes the instance record's child record of the row's name
//   and kind or builds the default one (ChildRecord) and calls the virtual
//   Create<Child>, which makes the node with the create flag 0 and hands it
//   to Made, or to MakeMethod for a method. A creator of an Optional child
//   first asks TypeClassCore::MakesOptionalChild.
//
// A creation function that yields no node (a typed creator whose node is of
// another class) skips the child with an ERROR trace line: its member stays
// empty and the remaining children are made. Everything else that fails
// passes on as the exception it is.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "uasdk/model/members/MemberSpec.h"
#include "uasdk/nodes/INode.h"
#include "uasdk/nodes/INodeMgt.h"

namespace Opc::Ua {

class CAddMethod;
class CAddNode;
class CAddNodesItem;
class CMethod;

namespace Members {

// The row's own text, or "A description for the <name> <kind>." with the
// kind Property (a variable under HasProperty), Variable, Object or Method.
std::wstring DescriptionOf(const MemberSpec& spec);

// A record of the row's node class under parent: HasProperty or
// HasComponent, the browse name in namespace 0, no texts, WriteMask 0; a
// variable with the row's DataType and ValueRank, AccessLevel 1 (the
// builder's 3 overwritten), MinimumSamplingInterval -1.0, Historizing
// false; an object with EventNotifier 0; a method Executable. requestedId
// 0 requests no NodeId.
std::unique_ptr<CAddNode> Record(const MemberSpec& spec, const CNodeId& parent, uint32_t requestedId);

// The record of a declaration under the type node: nothing requested, the
// registration position decides.
std::unique_ptr<CAddNode> DeclarationRecord(const MemberSpec& spec, const INode& typeNode);

// The child record an adder passes on: the instance record's child of the
// row's browse name (exact text) and kind, used as it is; else the default
// record under the instance. The default requests the row's fixed NodeId
// only while no registration position is open: inside a type's position
// (the children of a declaration) the type's map names them.
std::shared_ptr<CAddNode> ChildRecord(const MemberSpec& spec, INodeMgt& ns, const INode* instance,
                                      const CAddNodesItem* item);

// The record of a child whose adder takes no child record from the caller,
// for its declaration and its instances alike: a variable record as Record
// makes it with nothing requested, under parent (a null NodeId without
// one), whose AccessLevel keeps the builder's CurrentRead | CurrentWrite.
std::unique_ptr<CAddNode> WritableRecord(const MemberSpec& spec, const INode* parent);

// Description and modelling rule of a new declaration.
void FinishDeclaration(const MemberSpec& spec, const std::shared_ptr<INode>& node);
// Description of a new instance child.
void FinishChild(const MemberSpec& spec, INode& node);
// The ERROR line of a creation function that made no node.
void TraceNoNode(const MemberSpec& spec, bool declaration);

// A method declaration: CreateMethodInstance, then description, rule and
// the argument properties. Empty when no method was made.
std::shared_ptr<CMethod> DeclareMethod(const MemberSpec& spec, const CAddMethod& record,
                                       const std::shared_ptr<INodeMgt>& ns);
// A method child of an instance: as a declaration, without the rule.
std::shared_ptr<CMethod> MakeMethod(const MemberSpec& spec, const CAddMethod& record,
                                    const std::shared_ptr<INodeMgt>& ns);

// The node a creation function made, as the member's class.
template <class T, class U>
std::shared_ptr<T> As(std::shared_ptr<U> made) {
    if constexpr (std::is_convertible_v<U*, T*>)
        return std::shared_ptr<T>(std::move(made));
    else
        return std::dynamic_pointer_cast<T>(std::move(made));
}

template <class T, class U>
std::shared_ptr<T> Declared(const MemberSpec& spec, std::shared_ptr<U> made) {
    std::shared_ptr<T> node = As<T>(std::move(made));
    if (node)
        FinishDeclaration(spec, node);
    else
        TraceNoNode(spec, true);
    return node;
}

template <class T, class U>
std::shared_ptr<T> Made(const MemberSpec& spec, std::shared_ptr<U> made) {
    std::shared_ptr<T> node = As<T>(std::move(made));
    if (node)
        FinishChild(spec, *node);
    else
        TraceNoNode(spec, false);
    return node;
}

}  // namespace Members

}  // namespace Opc::Ua
