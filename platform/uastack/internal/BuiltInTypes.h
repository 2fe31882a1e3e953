#pragma once
// Helpers over the built-in types shared by the stack's implementation files.

#include "platform/uastack/opcua_types.h"

// Every built-in type except Null, in the order of their ids: X(Name).
// clang-format off
#define UA_FOR_EACH_BUILTIN_TYPE(X)                                                                   \
  X(Boolean) X(SByte) X(Byte) X(Int16) X(UInt16) X(Int32) X(UInt32) X(Int64) X(UInt64) X(Float)       \
  X(Double) X(String) X(DateTime) X(Guid) X(ByteString) X(XmlElement) X(NodeId) X(ExpandedNodeId)     \
  X(StatusCode) X(QualifiedName) X(LocalizedText) X(ExtensionObject) X(DataValue) X(Variant)          \
  X(DiagnosticInfo)
// clang-format on

#define UA_RETURN_IF_BAD(expr)                   \
    do {                                         \
        const OpcUa_StatusCode status_ = (expr); \
        if (OpcUa_IsBad(status_))                \
            return status_;                      \
    } while (0)

namespace pexol::uastack {

// Types a scalar Variant holds in a heap block of its own; the pointer sits
// at the same place in the value union for all of them.
constexpr bool IsBoxedScalar(OpcUa_Byte type) {
    switch (type) {
        case OpcUaId_Guid:
        case OpcUaId_NodeId:
        case OpcUaId_ExpandedNodeId:
        case OpcUaId_QualifiedName:
        case OpcUaId_LocalizedText:
        case OpcUaId_ExtensionObject:
        case OpcUaId_DataValue:
        case OpcUaId_DiagnosticInfo:
            return true;
        default:
            return false;
    }
}

// The size of a fixed-size number, whose bytes in memory on this
// (little-endian) host are its binary encoding, so that arrays of them move
// in one copy; 0 for every other type. Boolean is not one of them: any
// non-zero byte in memory is written as 1.
constexpr OpcUa_UInt32 WireLayoutSize(OpcUa_Byte type) {
    switch (type) {
        case OpcUaId_SByte:
        case OpcUaId_Byte:
            return 1;
        case OpcUaId_Int16:
        case OpcUaId_UInt16:
            return 2;
        case OpcUaId_Int32:
        case OpcUaId_UInt32:
        case OpcUaId_Float:
        case OpcUaId_StatusCode:
            return 4;
        case OpcUaId_Int64:
        case OpcUaId_UInt64:
        case OpcUaId_Double:
        case OpcUaId_DateTime:
            return 8;
        default:
            return 0;
    }
}

constexpr bool IsWireLayout(OpcUa_Byte type) { return WireLayoutSize(type) != 0; }

}  // namespace pexol::uastack
