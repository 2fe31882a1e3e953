// Calls a generic function with the C++ type that holds a built-in type id
// (the element type of the containers), so that per-type code is written
// once. Used inside the built-in type sources only.
#pragma once

#include <cstdint>
#include <type_traits>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {

// f(std::type_identity<T>{}) for the type of `builtInType` (1..25); any
// other id throws CInvalidTypeException "Invalid type".
template <class F>
decltype(auto) VisitBuiltInType(int32_t builtInType, F&& f) {
    // Only one branch runs, but all are compiled, so f must accept every one of the 25 types, and
    // its result type must be the same for each because the return type is deduced. The tag is an
    // empty object that carries T in its type, so no element is constructed to make the call.
    switch (builtInType) {
        case BuiltInType_Boolean:
            return f(std::type_identity<Boolean>{});
        case BuiltInType_SByte:
            return f(std::type_identity<int8_t>{});
        case BuiltInType_Byte:
            return f(std::type_identity<uint8_t>{});
        case BuiltInType_Int16:
            return f(std::type_identity<int16_t>{});
        case BuiltInType_UInt16:
            return f(std::type_identity<uint16_t>{});
        case BuiltInType_Int32:
            return f(std::type_identity<int32_t>{});
        case BuiltInType_UInt32:
            return f(std::type_identity<uint32_t>{});
        case BuiltInType_Int64:
            return f(std::type_identity<int64_t>{});
        case BuiltInType_UInt64:
            return f(std::type_identity<uint64_t>{});
        case BuiltInType_Float:
            return f(std::type_identity<float>{});
        case BuiltInType_Double:
            return f(std::type_identity<double>{});
        case BuiltInType_String:
            return f(std::type_identity<std::wstring>{});
        case BuiltInType_DateTime:
            return f(std::type_identity<DateTime>{});
        case BuiltInType_Guid:
            return f(std::type_identity<CGuid>{});
        case BuiltInType_ByteString:
            return f(std::type_identity<CByteString>{});
        case BuiltInType_XmlElement:
            // CXmlElement derives from CByteString, but their tags are unrelated types, so f can
            // tell the two apart and an overload for one does not catch the other.
            return f(std::type_identity<CXmlElement>{});
        case BuiltInType_NodeId:
            return f(std::type_identity<CNodeId>{});
        case BuiltInType_ExpandedNodeId:
            return f(std::type_identity<CExpandedNodeId>{});
        case BuiltInType_StatusCode:
            return f(std::type_identity<CStatusCode>{});
        case BuiltInType_QualifiedName:
            return f(std::type_identity<CQualifiedName>{});
        case BuiltInType_LocalizedText:
            return f(std::type_identity<CLocalizedText>{});
        case BuiltInType_ExtensionObject:
            // The container header only declares CExtensionObject, CDataValue, CVariant and
            // CDiagnosticInfo. The tag works with an incomplete type, but a caller whose f uses
            // their members must include their headers.
            return f(std::type_identity<CExtensionObject>{});
        case BuiltInType_DataValue:
            return f(std::type_identity<CDataValue>{});
        case BuiltInType_Variant:
            return f(std::type_identity<CVariant>{});
        case BuiltInType_DiagnosticInfo:
            return f(std::type_identity<CDiagnosticInfo>{});
        default:
            // Id 0 (Null) lands here too, since it has no element type; callers that may hold a
            // null value handle it before the call.
            ThrowInvalidType();
    }
}

}  // namespace Opc::Ua
