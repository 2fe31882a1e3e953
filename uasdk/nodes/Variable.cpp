/*
 * Keeps a node's value in one Variant and derives rank and dimensions from it, so they follow each
 * new value. Construction runs ApplyVariableAttributes, which may store a default shape and then
 * the record's value. Later writes come through SetValue or an update scope, and both announce the
 * change through NotifyAttributeChanged with the lock guard in hand. ReadValue leaves whole values
 * to ReadAttribute and cuts index ranges itself.
 */
#include "uasdk/nodes/Variable.h"

#include <memory>

#include "uasdk/base/NumericRange.h"
#include "uasdk/encoding/generated/AddNodesItem.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

CVariable::CVariable(const CAddNodesItem& item) : CBaseVariable(item) { ApplyVariableAttributes(item); }

CVariable::~CVariable() = default;

CVariant CVariable::GetValue() {
    NodeMutexGuard guard(this);
    return m_value;
}

void CVariable::SetValue(const CVariant& value, uint32_t statusCode) {
    NodeMutexGuard guard(this);
    m_value = value;
    set_StatusCode(statusCode);
    NotifyAttributeChanged(guard, AttributeIds::Value, m_value);
}

const CNodeId& CVariable::get_DataType() {
    NodeMutexGuard guard(this);
    return CBaseVariable::get_DataType();
}

void CVariable::set_DataType(const CNodeId& dataType) {
    NodeMutexGuard guard(this);
    CBaseVariable::set_DataType(dataType);
}

int32_t CVariable::get_ValueRank() {
    NodeMutexGuard guard(this);
    return m_value.GetValueRank();
}

BuiltInArray<uint32_t> CVariable::get_ArrayDimensions() {
    NodeMutexGuard guard(this);
    return m_value.GetArrayDimensions();
}

void CVariable::set_ArrayDimensions(const BuiltInArray<uint32_t>&) {
    NodeMutexGuard guard(this);
    RaiseNotImplemented();
}

void CVariable::ReadValue(const CNumericRange& range, int32_t timestampsToReturn, CDataValue& value) {
    if (range.GetDimensionCount() == 0) {
        ReadAttribute(AttributeIds::Value, timestampsToReturn, value);
        return;
    }
    value.Clear();
    NodeMutexGuard guard(this);
    FillDataValue(timestampsToReturn, value);
    if (!IsValueReadable()) {
        value.StatusCode = OpcUa_BadNotReadable;
        return;
    }
    // A bad status of the variable itself becomes the answer, and no elements are cut.
    value.StatusCode = get_StatusCode();
    if (value.StatusCode.IsBad())
        return;
    if (m_value.GetArrayType() == ArrayKind_Scalar) {
        value.StatusCode = OpcUa_BadIndexRangeNoData;
        return;
    }
    try {
        const BuiltInContainerBase& elements = m_value.GetContainer();
        // The cut goes into a separate container owned here, so it is freed even when CopyRange
        // throws.
        const std::unique_ptr<BuiltInContainerBase> selected(elements.CreateEmpty());
        elements.CopyRange(range, *selected);
        value.Value.SetContainer(*selected);
    } catch (const CStatusCodeException& e) {
        // A range the copy refuses becomes the status of this read instead of an exception.
        value.StatusCode = e.GetStatusCode();
    }
}

CValueUpdateScope<CVariable> CVariable::BeginValueUpdate() {
    return CValueUpdateScope<CVariable>(SharedFromThisAs<CVariable>());
}

void CVariable::NotifyValueCommitted(NodeMutexGuard& guard) {
    NotifyAttributeChanged(guard, AttributeIds::Value, m_value);
}

void CVariable::ApplyVariableAttributes(const CAddNodesItem& item) {
    const std::shared_ptr<IEncodeable> body = item.NodeAttributes.GetEncodeable();
    // Null both for a missing body and for one of another type; body keeps the attributes alive
    // until the end.
    const auto* attributes = dynamic_cast<const CVariableAttributes*>(body.get());
    if (attributes == nullptr)
        return;
    const uint32_t specified = attributes->SpecifiedAttributes;
    // Without DataType, a ValueRank or ArrayDimensions is skipped; dimensions without a rank are
    // skipped too.
    if (specified & NodeAttributesMask_DataType) {
        set_DataType(attributes->DataType);
        const bool rank = (specified & NodeAttributesMask_ValueRank) != 0;
        const bool dimensions = (specified & NodeAttributesMask_ArrayDimensions) != 0;
        if (rank && dimensions)
            m_value.SetDefaultValue(attributes->DataType, attributes->ValueRank, &attributes->ArrayDimensions);
        else if (rank)
            m_value.SetDefaultValue(attributes->DataType, attributes->ValueRank);
    }
    // Comes last, since SetDefaultValue would replace it. The rank read back is then this value's:
    // a record with rank 1 and a scalar Value ends at -1.
    if (specified & NodeAttributesMask_Value)
        SetValue(attributes->Value, OpcUa_Good);
}

}  // namespace Opc::Ua
