// How the structured variables of the server status and the diagnostics
// build their value: a fresh structure for every read, filled member by
// member from the child that holds it, so that the children stay the only
// place where the data lives and a returned value never changes afterwards.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "uasdk/base/Exceptions.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/Variant.h"
#include "uasdk/nodes/StructVariable.h"
#include "uasdk/nodes/TypedValue.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::StructMembers {

// The class a child must be to supply a member of type T: the simple or the
// String-array variable of that type, whose lock is held while it is read.
// Structures and lists of them come from any variable that hands out
// ExtensionObjects; such children lock themselves.
template <class T>
struct ChildKindOf {
    using type = CSimpleVariable<T>;
};
template <>
struct ChildKindOf<BuiltInArray<std::wstring>> {
    using type = CArrayVariable<std::wstring>;
};
template <class T>
requires TypedValue::IsStructure<T> || TypedValue::IsStructureArray<T>
struct ChildKindOf<T> {
    using type = CBaseVariable;
};

// A structure as the scalar ExtensionObject value of a variable, typed by
// its binary encoding id.
template <class T>
CVariant AsValue(std::shared_ptr<T> structure) {
    CExtensionObject object;
    object.SetEncodeable(std::move(structure));
    CVariant value;
    value.SetExtensionObject(object);
    return value;
}

// Fills the members of one structure from the children of the variable
// that is being read.
class Reader {
public:
    Reader(CStructVariable& variable, const char* className) : m_variable(variable), m_className(className) {}

    // The member from the child named childName. Without the child:
    // BadDataUnavailable "<class> missing <child>"; a child of another kind:
    // "Invalid type".
    template <class T, class Child>
    void operator()(const std::shared_ptr<Child>& child, const char* childName, T& member) {
        if (!child)
            ThrowStatusCode(StatusCodes::BadDataUnavailable,
                            (std::string(m_className) + " missing " + childName).c_str());
        using Kind = typename ChildKindOf<T>::type;
        if constexpr (std::is_base_of_v<Kind, Child>) {
            m_variable.GetMemberValue(child, member);
        } else {
            const std::shared_ptr<Kind> typed = std::dynamic_pointer_cast<Kind>(child);
            if (!typed)
                ThrowInvalidType();
            m_variable.GetMemberValue(typed, member);
        }
    }

private:
    CStructVariable& m_variable;
    const char* m_className;
};

// A new T filled by fill(reader, structure) under the variable's lock, as
// its value. Whatever fill raises reaches the caller; the partly filled
// structure goes with it.
template <class T, class Fill>
CVariant Assemble(CStructVariable& variable, const char* className, Fill&& fill) {
    NodeMutexGuard guard(&variable);
    auto structure = std::make_shared<T>();
    Reader reader(variable, className);
    fill(reader, *structure);
    return AsValue(std::move(structure));
}

}  // namespace Opc::Ua::StructMembers

// The member Name of value from the child of the same name, through the
// generated accessor get_Name.
#define PEXOL_SAME_NAMED_MEMBER(read, value, Name) read(get_##Name(), #Name, (value).Name)
