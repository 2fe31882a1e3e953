// The OPC UA built-in type numbers, the type tags of variants and containers.
#pragma once

#include <cstdint>

namespace Opc::Ua {

// The values also serve as node numbers: DataTypeBaseTypeMap builds node ids in namespace 0 from
// them and loops from Boolean to DiagnosticInfo. Keep 1 to 25 without gaps, and keep BuiltInTypeOf
// and VisitBuiltInType in step when a type is added.
enum BuiltInType : int32_t {
    BuiltInType_Null = 0,
    BuiltInType_Boolean = 1,
    BuiltInType_SByte = 2,
    BuiltInType_Byte = 3,
    BuiltInType_Int16 = 4,
    BuiltInType_UInt16 = 5,
    BuiltInType_Int32 = 6,
    BuiltInType_UInt32 = 7,
    BuiltInType_Int64 = 8,
    BuiltInType_UInt64 = 9,
    BuiltInType_Float = 10,
    BuiltInType_Double = 11,
    BuiltInType_String = 12,
    BuiltInType_DateTime = 13,
    BuiltInType_Guid = 14,
    BuiltInType_ByteString = 15,
    BuiltInType_XmlElement = 16,
    BuiltInType_NodeId = 17,
    BuiltInType_ExpandedNodeId = 18,
    BuiltInType_StatusCode = 19,
    BuiltInType_QualifiedName = 20,
    BuiltInType_LocalizedText = 21,
    BuiltInType_ExtensionObject = 22,
    BuiltInType_DataValue = 23,
    BuiltInType_Variant = 24,
    BuiltInType_DiagnosticInfo = 25,
};

}  // namespace Opc::Ua
