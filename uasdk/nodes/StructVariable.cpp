/*
 * Implements a variable whose own value is an empty structure and whose data type lives in its own
 * field.
 */
#include "uasdk/nodes/StructVariable.h"

#include "uasdk/base/ExtensionObject.h"

namespace Opc::Ua {

// Applied here rather than in the base constructor, where virtual calls would not yet reach this
// class's set_DataType.
CStructVariable::CStructVariable(const CAddNodesItem& item) : CBaseVariable(item) { ApplyVariableAttributes(item); }

CStructVariable::~CStructVariable() = default;

CVariant CStructVariable::GetValue() {
    CVariant value;
    value.SetExtensionObject(CExtensionObject());
    return value;
}

const CNodeId& CStructVariable::get_DataType() { return m_structDataType; }

void CStructVariable::set_DataType(const CNodeId& dataType) {
    NodeMutexGuard guard(this);
    m_structDataType = dataType;
}

int32_t CStructVariable::get_ValueRank() { return -1; }

}  // namespace Opc::Ua
