// DataTypeBaseTypeMap: which built-in type carries the values of a data type
// of namespace 0 (by the DataType node's number). Built on first use and
// read-only afterwards, so any thread may read it without a lock.
#pragma once

#include <cstdint>

#include "uasdk/base/NodeId.h"

namespace Opc::Ua {

class DataTypeBaseTypeMap {
public:
    // The built-in type id for a numeric data type of any namespace (looked
    // up by number alone); unknown numbers give 22 (ExtensionObject). A
    // non-numeric data type throws CInvalidTypeException.
    static int32_t GetBuiltInType(const CNodeId& dataType);
    // The node id (namespace 0) of the built-in type of a data-type number;
    // unknown numbers give the numeric node id 0, which is null.
    static const CNodeId& GetBaseTypeId(uint32_t dataType);
};

}  // namespace Opc::Ua
