/*
 * Refuses ranks and dimensions that do not fit a typed variable, gives the Int32 enumeration
 * variable its own DataType and reads values through a checked pointer. The checks only throw or
 * return; they store nothing. The typed read goes through the untyped one, so both refuse an empty
 * pointer alike.
 */
#include "uasdk/nodes/TypedVariable.h"

#include "framework/Trace.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace TypedValue {

void CheckScalarRank(int32_t valueRank) {
    if (valueRank != -1)
        ThrowInvalidArgument("a scalar variable has ValueRank -1");
}

void RefuseArrayRank() { ThrowInvalidArgument("the ValueRank of an array variable is fixed"); }

void CheckScalarDimensions(const BuiltInArray<uint32_t>&) {
    ThrowInvalidArgument("a scalar variable has no ArrayDimensions");
}

void CheckArrayDimensions(const BuiltInArray<uint32_t>& dimensions) {
    // Only the number of entries counts: {5} passes, {} and {2, 3} are refused.
    if (dimensions.size() != 1)
        ThrowInvalidArgument("an array variable has one dimension");
}

}  // namespace TypedValue

CEnumVariable::CEnumVariable(const CAddNodesItem& item) : CSimpleVariable<int32_t>(item) {
    // The base applied the record as an Int32 variable; now the DataType
    // lands in this class's field.
    m_enumDataType = CNodeId();
    // Needed here because virtual calls made while the base is constructed cannot reach this
    // class's set_DataType.
    ApplyVariableAttributes(item);
}

CEnumVariable::~CEnumVariable() = default;

const CNodeId& CEnumVariable::get_DataType() { return m_enumDataType; }

void CEnumVariable::set_DataType(const CNodeId& dataType) {
    NodeMutexGuard guard(this);
    m_enumDataType = dataType;
}

CValueUpdateScope<CEnumVariable> CEnumVariable::BeginValueUpdate() {
    return CValueUpdateScope<CEnumVariable>(SharedFromThisAs<CEnumVariable>());
}

CVariant GetVariableValue(const std::shared_ptr<IVariable>& variable) {
    if (!variable) {
        utils::TraceInfo(L"_getValue: empty variable ptr.");
        ThrowStatusCode(StatusCodes::BadArgumentsMissing);
    }
    return variable->GetValue();
}

template <>
CLocalizedText GetVariableValue<CLocalizedText>(const std::shared_ptr<IVariable>& variable) {
    // Test and read use this one local Variant, so a write in between cannot change the type.
    const CVariant value = GetVariableValue(variable);
    if (!TypedValue::IsScalarOf<CLocalizedText>(value))
        ThrowInvalidType();
    return value.GetLocalizedText();
}

}  // namespace Opc::Ua
