// The IEncoder and IDecoder operations of each built-in element type, for
// code that handles every type the same way. Internal to the encoding
// library.
#pragma once

#include <string>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/encoding/IDecoder.h"
#include "uasdk/encoding/IEncoder.h"

namespace Opc::Ua::detail {

// Maps a C++ element type to the four IEncoder and IDecoder member functions that handle it, so
// that generic code can pick them by type at compile time. The primary template has no body, so
// using a type without a specialization fails to compile. WriteElement and ReadElement build on
// the table for single values; the array entries are there for callers to use directly.
template <class T>
struct BuiltInOps;

// Name is pasted into the method names, so (int8_t, SByte) yields WriteSByte, WriteSByteArray,
// ReadSByte and ReadSByteArray. Because the members are auto, each name must stand for a single
// function; an overload would make the address ambiguous.
#define PEXOL_BUILT_IN_OPS(T, Name)                                       \
    template <>                                                           \
    struct BuiltInOps<T> {                                                \
        static constexpr auto write = &IEncoder::Write##Name;             \
        static constexpr auto writeArray = &IEncoder::Write##Name##Array; \
        static constexpr auto read = &IDecoder::Read##Name;               \
        static constexpr auto readArray = &IDecoder::Read##Name##Array;   \
    }
PEXOL_BUILT_IN_OPS(Boolean, Boolean);
PEXOL_BUILT_IN_OPS(int8_t, SByte);
PEXOL_BUILT_IN_OPS(uint8_t, Byte);
PEXOL_BUILT_IN_OPS(int16_t, Int16);
PEXOL_BUILT_IN_OPS(uint16_t, UInt16);
PEXOL_BUILT_IN_OPS(int32_t, Int32);
PEXOL_BUILT_IN_OPS(uint32_t, UInt32);
PEXOL_BUILT_IN_OPS(int64_t, Int64);
PEXOL_BUILT_IN_OPS(uint64_t, UInt64);
PEXOL_BUILT_IN_OPS(float, Float);
PEXOL_BUILT_IN_OPS(double, Double);
PEXOL_BUILT_IN_OPS(std::wstring, String);
PEXOL_BUILT_IN_OPS(DateTime, DateTime);
PEXOL_BUILT_IN_OPS(CGuid, Guid);
PEXOL_BUILT_IN_OPS(CByteString, ByteString);
PEXOL_BUILT_IN_OPS(CXmlElement, XmlElement);
PEXOL_BUILT_IN_OPS(CNodeId, NodeId);
PEXOL_BUILT_IN_OPS(CExpandedNodeId, ExpandedNodeId);
PEXOL_BUILT_IN_OPS(CStatusCode, StatusCode);
PEXOL_BUILT_IN_OPS(CQualifiedName, QualifiedName);
PEXOL_BUILT_IN_OPS(CLocalizedText, LocalizedText);
PEXOL_BUILT_IN_OPS(CExtensionObject, ExtensionObject);
PEXOL_BUILT_IN_OPS(CDataValue, DataValue);
PEXOL_BUILT_IN_OPS(CVariant, Variant);
PEXOL_BUILT_IN_OPS(CDiagnosticInfo, DiagnosticInfo);
#undef PEXOL_BUILT_IN_OPS

// One element through the scalar writer or reader of its type (a Boolean
// element through a bool).
template <class T>
void WriteElement(IEncoder& encoder, const T& value, const char* fieldName, int32_t* size) {
    // The branch not taken is dropped at compile time, so the address of a Boolean is never handed
    // to WriteBoolean, which gets that of a real bool.
    if constexpr (std::is_same_v<T, Boolean>) {
        const bool b = value;
        encoder.WriteBoolean(&b, fieldName, size);
    } else {
        (encoder.*BuiltInOps<T>::write)(&value, fieldName, size);
    }
}

template <class T>
void ReadElement(IDecoder& decoder, T& value, const char* fieldName) {
    if constexpr (std::is_same_v<T, Boolean>) {
        // Starting from false gives value a defined result even if the reader leaves b untouched.
        // Other types are read straight into value.
        bool b = false;
        decoder.ReadBoolean(&b, fieldName);
        value = b;
    } else {
        (decoder.*BuiltInOps<T>::read)(&value, fieldName);
    }
}

}  // namespace Opc::Ua::detail
