// CVariable: a Variable whose value is a Variant of any built-in type and
// shape, with no type, rank or DataType check on what it is given. The
// class of untyped properties and data variables.
#pragma once

#include <cstdint>

#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/ValueUpdateScope.h"

namespace Opc::Ua {

class CVariable : public CBaseVariable {
public:
    // The variable part from the record, an empty value, then the record's
    // variable attributes (ApplyVariableAttributes).
    explicit CVariable(const CAddNodesItem& item);
    ~CVariable() override;

    // The accessors below take the node's lock themselves.
    CVariant GetValue() override;
    // Stores a copy of any value with its status and tells the observers,
    // with the lock released while they run.
    void SetValue(const CVariant& value, uint32_t statusCode) override;
    // The reference stays valid for the node's life; its content is what
    // set_DataType last stored.
    const CNodeId& get_DataType() override;
    void set_DataType(const CNodeId& dataType) override;
    // The value's: -1 scalar (or empty), 1 array, 0 matrix.
    int32_t get_ValueRank() override;
    BuiltInArray<uint32_t> get_ArrayDimensions() override;
    void set_ArrayDimensions(const BuiltInArray<uint32_t>& arrayDimensions) override;
    // A one-dimensional range cuts elements out of an array value; a
    // scalar value has none (BadIndexRangeNoData).
    void ReadValue(const CNumericRange& range, int32_t timestampsToReturn, CDataValue& value) override;

    // DataType first; with it, a specified ValueRank (and ArrayDimensions)
    // re-creates the value as the empty default of that type and shape.
    // Then a specified Value replaces it. A record without variable
    // attributes changes nothing.
    void ApplyVariableAttributes(const CAddNodesItem& item);

    CValueUpdateScope<CVariable> BeginValueUpdate();

private:
    template <class>
    friend class CValueUpdateScope;
    void NotifyValueCommitted(NodeMutexGuard& guard);

    CVariant m_value;
};

}  // namespace Opc::Ua
