/*
 * Supplies the parts of the type classes that need no template parameter: the key order of the
 * child maps, the decision on optional children, the filling of the name maps and the refusal of a
 * wrong factory result.
 */
#include "uasdk/model/library/TypeClass.h"

#include <cwchar>

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {

bool WideTextLess::operator()(const wchar_t* left, const wchar_t* right) const {
    // A null name has the lowest address of all.
    if (left == nullptr)
        return right != nullptr;
    // Two nulls have already given false above, so they count as equal, as the strict ordering of
    // std::map demands.
    if (right == nullptr)
        return false;
    return std::wcscmp(left, right) < 0;
}

namespace TypeClassCore {

void RefuseFactoryResult() {
    ThrowStatusCode(OpcUa_BadTypeMismatch, "the type factory hook gave no node of its class");
}

bool MakesOptionalChild(bool mandatoryFlag, const std::shared_ptr<INode>& ownDeclaration) {
    if (mandatoryFlag)
        return true;
    // With neither flag nor declaration the answer is false and the child is left out.
    return ownDeclaration && ownDeclaration->HasReference(CNodeId(), false, CExpandedNodeId(CNodeId(0, 78)));
}

bool MakesDeclaredOptionalChild(bool mandatoryFlag, const std::shared_ptr<INode>& ownDeclaration) {
    // With the flag set a missing declaration passes, since it is not needed to decide.
    if (!mandatoryFlag && !ownDeclaration)
        ThrowStatusCode(OpcUa_BadUnexpectedError, "the type holds no declaration of the optional child");
    return MakesOptionalChild(mandatoryFlag, ownDeclaration);
}

void FillSymbolicNames(SymbolicNameMap& map, const SymbolicNameEntry* entries, std::size_t count) {
    // For a key that is entered twice, the later id stays.
    for (std::size_t i = 0; i < count; ++i)
        map[entries[i].name] = entries[i].id;
}

}  // namespace TypeClassCore

}  // namespace Opc::Ua
