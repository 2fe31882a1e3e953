// The variables that keep their value as a native member of a fixed
// element type: scalars of the built-in types (CSimpleVariable), arrays of
// them (CArrayVariable), generated structures and arrays of them
// (CEncodeableVariable, CEncodeableArrayVariable), and Int32 enumerations
// with a DataType of their own (CEnumVariable). Each hands its value out as
// a Variant and takes a new one only as a Variant of exactly its built-in
// type and array kind.
//
// The value member is touched only under the node's lock: through
// GetValue, SetValue, WriteValue, or a value update scope (BeginValueUpdate).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/NumericRange.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/TypedValue.h"
#include "uasdk/nodes/ValueUpdateScope.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

// The common base of the scalar and the array variable of one element type.
template <class T>
class CTypedVariable : public CBaseVariable {
public:
    using CBaseVariable::CBaseVariable;
    using CBaseVariable::set_ArrayDimensions;
    // No list at all is accepted by every typed variable and changes nothing.
    void set_ArrayDimensions(const BuiltInArray<uint32_t>* dimensions) {
        if (dimensions != nullptr)
            set_ArrayDimensions(*dimensions);
    }
};

// The rank and dimension rules of the scalar classes.
#define PEXOL_SCALAR_SHAPE(Base)                                                               \
    int32_t get_ValueRank() override { return -1; }                                            \
    void set_ValueRank(int32_t valueRank) override { TypedValue::CheckScalarRank(valueRank); } \
    using Base::set_ArrayDimensions;                                                           \
    void set_ArrayDimensions(const BuiltInArray<uint32_t>& dimensions) override {              \
        TypedValue::CheckScalarDimensions(dimensions);                                         \
    }

// ... and of the array classes.
#define PEXOL_ARRAY_SHAPE(Base)                                                   \
    int32_t get_ValueRank() override { return 1; }                                \
    void set_ValueRank(int32_t) override { TypedValue::RefuseArrayRank(); }       \
    using Base::set_ArrayDimensions;                                              \
    void set_ArrayDimensions(const BuiltInArray<uint32_t>& dimensions) override { \
        TypedValue::CheckArrayDimensions(dimensions);                             \
    }

template <class T>
class CSimpleVariable : public CTypedVariable<T> {
public:
    // The variable part, a default value, then the record's Value (with the
    // type test of SetValue) and DataType.
    explicit CSimpleVariable(const CAddNodesItem& item) : CTypedVariable<T>(item), m_value() {
        this->ApplyVariableAttributes(item);
    }
    ~CSimpleVariable() override = default;

    CVariant GetValue() override {
        NodeMutexGuard guard(this);
        CVariant value;
        TypedValue::Put(value, m_value);
        return value;
    }
    // "Invalid type" unless a scalar of T's type; value and status stay.
    void SetValue(const CVariant& value, uint32_t statusCode) override {
        NodeMutexGuard guard(this);
        if (!TypedValue::IsScalarOf<T>(value))
            ThrowInvalidType();
        TypedValue::Take(value, m_value);
        this->set_StatusCode(statusCode);
        this->NotifyAttributeChanged(guard, AttributeIds::Value, value);
    }
    PEXOL_SCALAR_SHAPE(CTypedVariable<T>)

    CValueUpdateScope<CSimpleVariable> BeginValueUpdate() {
        return CValueUpdateScope<CSimpleVariable>(this->template SharedFromThisAs<CSimpleVariable>());
    }

private:
    template <class>
    friend class CValueUpdateScope;
    void NotifyValueCommitted(NodeMutexGuard& guard) {
        this->NotifyAttributeChanged(guard, AttributeIds::Value, GetValue());
    }

    T m_value;
};

// A one-dimensional array of T (bool arrays hold the one-byte Boolean).
template <class T, class A = BuiltInArray<TypedValue::ArrayElement<T>>>
class CArrayVariable : public CTypedVariable<T> {
public:
    explicit CArrayVariable(const CAddNodesItem& item) : CTypedVariable<T>(item) {
        this->ApplyVariableAttributes(item);
    }
    ~CArrayVariable() override = default;

    CVariant GetValue() override {
        NodeMutexGuard guard(this);
        CVariant value;
        value.SetContainer(m_value);
        return value;
    }
    // "Invalid type" unless an array of T's type; value and status stay.
    void SetValue(const CVariant& value, uint32_t statusCode) override {
        NodeMutexGuard guard(this);
        if (!IsArrayOfT(value))
            ThrowInvalidType();
        m_value.Assign(value.GetContainer());
        this->set_StatusCode(statusCode);
        this->NotifyArrayValueChanged(guard, 13, m_value);
    }
    PEXOL_ARRAY_SHAPE(CTypedVariable<T>)

    // One dimension: the elements it selects that exist.
    void ReadValue(const CNumericRange& range, int32_t timestampsToReturn, CDataValue& value) override {
        if (range.GetDimensionCount() == 0) {
            this->ReadAttribute(AttributeIds::Value, timestampsToReturn, value);
            return;
        }
        value.Clear();
        NodeMutexGuard guard(this);
        if (timestampsToReturn != TimestampsToReturn_Neither)
            this->FillDataValue(timestampsToReturn, value);
        value.StatusCode = this->IsValueReadable() ? this->get_StatusCode() : uint32_t{OpcUa_BadNotReadable};
        if (value.StatusCode.IsBad())
            return;
        if (range.GetDimensionCount() != 1) {
            value.StatusCode = OpcUa_BadIndexRangeInvalid;
            return;
        }
        try {
            uint32_t first = 0;
            uint32_t last = 0;
            range.GetBounds(0, first, last);
            A selected;
            for (uint64_t i = first; i <= last && i < m_value.size(); ++i)
                selected.push_back(m_value[i]);
            if (selected.empty())
                value.StatusCode = OpcUa_BadIndexRangeNoData;
            else
                value.Value.SetContainer(selected);
        } catch (const CStatusCodeException& e) {
            value.StatusCode = e.GetStatusCode();
        }
    }
    // One dimension: the elements it selects that exist, from the source's
    // first element on, while the source has elements.
    uint32_t WriteValue(const CNumericRange& range, const CDataValue& value) override {
        if (range.GetDimensionCount() == 0)
            return this->WriteAttribute(AttributeIds::Value, value);
        if (range.GetDimensionCount() != 1)
            return OpcUa_BadIndexRangeInvalid;
        NodeMutexGuard guard(this);
        if (!this->IsValueWritable())
            return OpcUa_BadNotWritable;
        if (!IsArrayOfT(value.Value))
            ThrowInvalidType();
        const auto& source = static_cast<const A&>(value.Value.GetContainer());
        uint32_t first = 0;
        uint32_t last = 0;
        range.GetBounds(0, first, last);
        size_t written = 0;
        for (uint64_t i = first; i <= last && i < m_value.size() && written < source.size(); ++i)
            m_value[i] = source[written++];
        if (written == 0)
            return OpcUa_BadIndexRangeNoData;
        this->set_StatusCode(value.StatusCode.GetCode());
        this->ApplyTimestamps(value);
        this->NotifyArrayValueChanged(guard, 13, m_value);
        return OpcUa_Good;
    }

    CValueUpdateScope<CArrayVariable> BeginValueUpdate() {
        return CValueUpdateScope<CArrayVariable>(this->template SharedFromThisAs<CArrayVariable>());
    }

private:
    template <class>
    friend class CValueUpdateScope;
    static bool IsArrayOfT(const CVariant& value) {
        return TypedValue::Holds(value, TypedValue::BuiltInTypeOfElement<T>, ArrayKind_Array);
    }
    void NotifyValueCommitted(NodeMutexGuard& guard) { this->NotifyArrayValueChanged(guard, 13, m_value); }

    A m_value;
};

// One generated structure, handed out as a scalar ExtensionObject.
template <class T>
class CEncodeableVariable : public CTypedVariable<T> {
public:
    explicit CEncodeableVariable(const CAddNodesItem& item) : CTypedVariable<T>(item) {
        this->ApplyVariableAttributes(item);
    }
    ~CEncodeableVariable() override = default;

    CVariant GetValue() override {
        NodeMutexGuard guard(this);
        CVariant value;
        value.SetExtensionObject(TypedValue::Wrap(m_value));
        return value;
    }
    // A scalar ExtensionObject with a decoded T. Another shape or a body of
    // another type: "Invalid type"; no body: BadInvalidArgument. Nothing
    // changes on a refusal.
    void SetValue(const CVariant& value, uint32_t statusCode) override {
        if (!TypedValue::Holds(value, BuiltInType_ExtensionObject, ArrayKind_Scalar))
            ThrowInvalidType();
        const std::shared_ptr<const T> body = TypedValue::BodyAs<T>(value.GetExtensionObject());
        if (!body)
            ThrowInvalidType();
        NodeMutexGuard guard(this);
        m_value = *body;
        this->set_StatusCode(statusCode);
        NotifyValueCommitted(guard);
    }
    PEXOL_SCALAR_SHAPE(CTypedVariable<T>)

    CValueUpdateScope<CEncodeableVariable> BeginValueUpdate() {
        return CValueUpdateScope<CEncodeableVariable>(this->template SharedFromThisAs<CEncodeableVariable>());
    }

private:
    template <class>
    friend class CValueUpdateScope;
    void NotifyValueCommitted(NodeMutexGuard& guard) {
        this->NotifyAttributeChanged(guard, AttributeIds::Value, GetValue());
    }

    T m_value;
};

// A list of generated structures, handed out as an ExtensionObject array.
template <class T>
class CEncodeableArrayVariable : public CTypedVariable<T> {
public:
    explicit CEncodeableArrayVariable(const CAddNodesItem& item) : CTypedVariable<T>(item) {
        this->ApplyVariableAttributes(item);
    }
    ~CEncodeableArrayVariable() override = default;

    CVariant GetValue() override {
        NodeMutexGuard guard(this);
        BuiltInArray<CExtensionObject> objects;
        objects.reserve(m_value.size());
        for (const T& element : m_value)
            objects.push_back(TypedValue::Wrap(element));
        CVariant value;
        value.SetContainer(objects);
        return value;
    }
    // An ExtensionObject array whose every element has a decoded T (else
    // BadInvalidArgument, "Invalid type" for another shape or encoded
    // bytes; nothing changes). An empty array only empties the list.
    void SetValue(const CVariant& value, uint32_t statusCode) override {
        if (!TypedValue::Holds(value, BuiltInType_ExtensionObject, ArrayKind_Array))
            ThrowInvalidType();
        const BuiltInArray<CExtensionObject>& objects = value.GetExtensionObjectArray();
        if (objects.empty()) {
            NodeMutexGuard guard(this);
            m_value.clear();
            return;
        }
        std::vector<std::shared_ptr<const T>> bodies;
        bodies.reserve(objects.size());
        for (const CExtensionObject& object : objects) {
            bodies.push_back(TypedValue::BodyAs<T>(object));
            if (!bodies.back())
                ThrowInvalidArgument("an element holds another structure");
        }
        NodeMutexGuard guard(this);
        m_value.resize(bodies.size());
        for (size_t i = 0; i < bodies.size(); ++i)
            m_value[i] = *bodies[i];
        this->set_StatusCode(statusCode);
        NotifyValueCommitted(guard);
    }
    PEXOL_ARRAY_SHAPE(CTypedVariable<T>)

    CValueUpdateScope<CEncodeableArrayVariable> BeginValueUpdate() {
        return CValueUpdateScope<CEncodeableArrayVariable>(this->template SharedFromThisAs<CEncodeableArrayVariable>());
    }

private:
    template <class>
    friend class CValueUpdateScope;
    void NotifyValueCommitted(NodeMutexGuard& guard) {
        this->NotifyAttributeChanged(guard, AttributeIds::Value, GetValue());
    }

    std::vector<T> m_value;
};

// The value as T: "Invalid type" unless it is a scalar of T's type.
template <class T>
T GetVariableValue(const std::shared_ptr<IVariable>& variable) {
    const CVariant value = GetVariableValue(variable);
    if (!TypedValue::IsScalarOf<T>(value))
        ThrowInvalidType();
    T typed{};
    TypedValue::Take(value, typed);
    return typed;
}

// SetVariableValue for a child held through its base class. An empty
// pointer is traced and ignored; a child of another class than the scalar
// variable of T raises "Invalid type" and nothing is written.
template <class T>
void SetChildValue(const std::shared_ptr<CBaseVariable>& child, const T& value) {
    if (!child) {
        SetVariableValue(std::shared_ptr<CSimpleVariable<T>>(), value);
        return;
    }
    const auto typed = std::dynamic_pointer_cast<CSimpleVariable<T>>(child);
    if (!typed)
        ThrowInvalidType();
    SetVariableValue(typed, value);
}

#undef PEXOL_SCALAR_SHAPE
#undef PEXOL_ARRAY_SHAPE

// An Int32 enumeration value with the enumeration's own DataType.
class CEnumVariable : public CSimpleVariable<int32_t> {
public:
    // The record is applied as for an Int32 variable, then again with the
    // DataType landing in the enumeration's own field.
    explicit CEnumVariable(const CAddNodesItem& item);
    ~CEnumVariable() override;

    // Without the lock.
    const CNodeId& get_DataType() override;
    // Under the node's lock.
    void set_DataType(const CNodeId& dataType) override;

    CValueUpdateScope<CEnumVariable> BeginValueUpdate();

private:
    CNodeId m_enumDataType;
};

}  // namespace Opc::Ua
