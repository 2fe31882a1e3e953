// CStructVariable: a Variable whose value is a structure that the derived
// classes assemble from child variables, one per field. It keeps a DataType
// of its own; the one of CBaseVariable stays unused.
#pragma once

#include <cstdint>

#include "uasdk/nodes/BaseVariable.h"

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

private:
    CNodeId m_structDataType;
};

}  // namespace Opc::Ua
