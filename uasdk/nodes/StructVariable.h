// CStructVariable: a Variable whose value is a structure that the derived
// classes assemble from child variables, one per field. It keeps a DataType
// of its own; the one of CBaseVariable stays unused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/TypedValue.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

class CStructVariable : public CBaseVariable {
public:
    // The variable part from the record, then the record's attributes as
    // for every variable: a specified Value is refused (BadNotImplemented),
    // a specified DataType lands in this class's own field.
    explicit CStructVariable(const CAddNodesItem& item);
    ~CStructVariable() override;

    // An empty ExtensionObject: derived classes build the structure.
    CVariant GetValue() override;
    // Without the lock.
    const CNodeId& get_DataType() override;
    // Under the node's lock.
    void set_DataType(const CNodeId& dataType) override;
    // Always a scalar.
    int32_t get_ValueRank() override;

    // Copies a child's value into a member of the structure being
    // assembled: built-in scalars, String arrays, structures and arrays of
    // structures. "Invalid type" when the child's value is not of the
    // member's type and shape (an ExtensionObject without a decoded body
    // included); the members copied before stay. This variable is locked
    // first, then the child (under a value update scope when it offers one).
    template <class T, class Child>
    void GetMemberValue(const std::shared_ptr<Child>& child, T& member) {
        NodeMutexGuard guard(this);
        if (!child)
            ThrowStatusCode(StatusCodes::BadArgumentsMissing, "no child variable for a structure member");
        if constexpr (ReadUnderScope<T> && requires { child->BeginValueUpdate(); }) {
            auto scope = child->BeginValueUpdate();
            TakeMember(child->GetValue(), member);
        } else {
            TakeMember(child->GetValue(), member);
        }
        const DateTime childTime = child->get_SourceTimestamp(13);
        if (childTime > get_SourceTimestamp(13))
            set_SourceTimestamp(13, childTime, 0);
    }

private:
    // Structures come from any variable that hands out an ExtensionObject;
    // the other kinds from the typed variable of their type.
    template <class T>
    static constexpr bool ReadUnderScope = !TypedValue::IsStructure<T> && !TypedValue::IsStructureArray<T>;

    template <class T>
    static void TakeMember(const CVariant& value, T& member) {
        if (!TypedValue::IsScalarOf<T>(value))
            ThrowInvalidType();
        TypedValue::Take(value, member);
    }
    static void TakeMember(const CVariant& value, BuiltInArray<std::wstring>& member) {
        if (!TypedValue::Holds(value, BuiltInType_String, ArrayKind_Array))
            ThrowInvalidType();
        member = value.GetStringArray();
    }
    template <class T>
    requires TypedValue::IsStructure<T>
    static void TakeMember(const CVariant& value, T& member) {
        if (!TypedValue::Holds(value, BuiltInType_ExtensionObject, ArrayKind_Scalar))
            ThrowInvalidType();
        member = BodyOf<T>(value.GetExtensionObject());
    }
    template <class E>
    static void TakeMember(const CVariant& value, CEncodeableArray<E>& member) {
        if (!TypedValue::Holds(value, BuiltInType_ExtensionObject, ArrayKind_Array))
            ThrowInvalidType();
        CEncodeableArray<E> elements;
        for (const CExtensionObject& object : value.GetExtensionObjectArray())
            elements.push_back(BodyOf<E>(object));
        member = std::move(elements);
    }
    template <class T>
    static T BodyOf(const CExtensionObject& object) {
        const std::shared_ptr<IEncodeable> body = object.GetEncodeable();
        const T* typed = dynamic_cast<const T*>(body.get());
        if (typed == nullptr)
            ThrowInvalidType();
        return *typed;
    }

    CNodeId m_structDataType;
};

}  // namespace Opc::Ua
