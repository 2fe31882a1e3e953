/*
 * Turns SDK values into OPC UA Binary through the stack's encoder, or only counts the bytes they
 * would take. The size pointer picks the mode and travels down through the calls: null writes,
 * non-null adds to a running total, so the counted and the written form come from the same code.
 * Composite writers call simpler ones down to single stack calls, where a Bad status becomes an
 * exception for the record callback to catch.
 */
#include "uasdk/encoding/Encoder.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/BuiltInTypeDispatch.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/BuiltInOps.h"
#include "uasdk/encoding/EncodeableArray.h"
#include "uasdk/encoding/EncodingLimits.h"
#include "uasdk/encoding/EnumTypeDescriptor.h"
#include "uasdk/encoding/StackHolders.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {
namespace {

// The stack's result: only a Bad one goes on to become an exception.
inline void Check(OpcUa_StatusCode status) {
    if (OpcUa_IsBad(status))
        ThrowIfBadStatus(status);
}

// Bytes put together here (fixed-size fields in wire order) through the
// stack in one call.
void Raw(OpcUa_Encoder& encoder, const void* data, size_t count, int32_t* size) {
    const int32_t before = size != nullptr ? *size : 0;
    Check(OpcUa_BinaryEncoder_WriteRaw(&encoder, data, static_cast<OpcUa_UInt32>(count), size));
    if (size != nullptr)
        *size += before;
}

// Numbers whose bytes in memory are their encoding (the stack's encoding is
// written as in memory on the little-endian hosts it builds for).
template <class T>
constexpr bool kWireLayout = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;
// Raw copies memory unchanged, so on a big-endian host the bytes of numbers would go out reversed;
// such a build stops here.
static_assert(std::endian::native == std::endian::little);

// One primitive through the stack: with an accumulator the stack stores the
// size of this value alone, which is added to what was counted before.
template <class V>
void Primitive(OpcUa_Encoder& encoder,
               OpcUa_StatusCode (*OpcUa_Encoder::*op)(OpcUa_Encoder*, const OpcUa_CharA*, const V*, OpcUa_Int32*),
               const V* value, const char* fieldName, int32_t* size) {
    // The stack overwrites the total, so the old value is saved and added back. With 5 bytes
    // counted so far and a UInt32 to come, the stack stores 4 and the sum becomes 9. A failure
    // throws before the addition.
    const int32_t before = size != nullptr ? *size : 0;
    Check((encoder.*op)(&encoder, fieldName, value, size));
    if (size != nullptr)
        *size += before;
}

// A structured primitive: shown to the stack through its in-holder.
template <class Holder, class Sdk, class V>
void Held(OpcUa_Encoder& encoder,
          OpcUa_StatusCode (*OpcUa_Encoder::*op)(OpcUa_Encoder*, const OpcUa_CharA*, const V*, OpcUa_Int32*),
          const Sdk& value, const char* fieldName, int32_t* size) {
    // The holder lives until the stack call has returned, so what it lends to the stack stays
    // valid during the call.
    Holder holder(value);
    Primitive(encoder, op, &holder.Get(), fieldName, size);
}

// The count goes out as an Int32. A larger one is refused, since the cast could make it negative,
// and -1 stands for a null array.
int32_t ArrayLength(size_t count) {
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        ThrowStatusCode(OpcUa_BadEncodingLimitsExceeded, "array too long to encode");
    return static_cast<int32_t>(count);
}

}  // namespace

// ---- structures and enumerations

void CEncoder::WriteEncodeableArray(const IEncodeableArray* array, const EncodeableTypeDescriptor* type, const char*,
                                    int32_t* size) {
    detail::LimitsScope limits;
    // A null array goes as length -1 with no elements, so a reader can tell it from an empty one,
    // which goes as 0.
    const OpcUa_Int32 length = array != nullptr ? array->size() : -1;
    Primitive(m_encoder, &OpcUa_Encoder::WriteInt32, &length, nullptr, size);
    for (OpcUa_Int32 i = 0; i < length; ++i)
        WriteEncodeable(array->element(static_cast<uint32_t>(i)), type, "", size);
}

void CEncoder::WriteEncodeable(const IEncodeable* value, const EncodeableTypeDescriptor*, const char* fieldName,
                               int32_t* size) {
    // Structures can contain structures, so the depth is counted here and given back when the call
    // ends, also by an exception. No type id or length is put ahead of the structure's own output,
    // so the reader must know the type.
    detail::NestingLevel level;
    value->Encode(*this, fieldName, size);
}

void CEncoder::WriteEnumeratedArray(const IEnumeratedArray* array, const char*, int32_t* size) {
    detail::LimitsScope limits;
    const OpcUa_Int32 length = array != nullptr ? array->size() : -1;
    Primitive(m_encoder, &OpcUa_Encoder::WriteInt32, &length, nullptr, size);
    for (OpcUa_Int32 i = 0; i < length; ++i)
        WriteEnumerated(array->element(static_cast<uint32_t>(i)), array->enumerationType(), "", size);
}

void CEncoder::WriteEnumerated(const int32_t* value, const EnumTypeDescriptor* type, const char* fieldName,
                               int32_t* size) {
    // This stack call takes a type description too, which Primitive has no parameter for, so the
    // size is saved and added back here.
    const int32_t before = size != nullptr ? *size : 0;
    Check(
        m_encoder.WriteEnumerated(&m_encoder, fieldName, value, type != nullptr ? type->AsStackType() : nullptr, size));
    if (size != nullptr)
        *size += before;
}

// ---- arrays of built-in values: the count, then each element

template <class T>
void CEncoder::WriteArray(const BuiltInArray<T>* array, int32_t* size) {
    detail::LimitsScope limits;
    // Unlike the structure and enumeration arrays, a null array goes as length 0 here, the same as
    // an empty one.
    const int32_t length = array != nullptr ? ArrayLength(array->size()) : 0;
    WriteInt32(&length, "", size);
    // Three doubles make 4 + 3 * 8 = 28 bytes in two stack calls; other types are written element
    // by element.
    if constexpr (kWireLayout<T>) {
        // Numbers go in one copy.
        if (length > 0)
            Raw(m_encoder, array->data(), static_cast<size_t>(length) * sizeof(T), size);
    } else {
        for (int32_t i = 0; i < length; ++i)
            detail::WriteElement(*this, (*array)[static_cast<size_t>(i)], "", size);
    }
}

// The field name is dropped, as the binary encoding carries no names.
#define PEXOL_WRITE_ARRAY(Name, T)                                                                \
    void CEncoder::Write##Name##Array(const BuiltInArray<T>* array, const char*, int32_t* size) { \
        WriteArray(array, size);                                                                  \
    }
PEXOL_WRITE_ARRAY(DiagnosticInfo, CDiagnosticInfo)
PEXOL_WRITE_ARRAY(Variant, CVariant)
PEXOL_WRITE_ARRAY(DataValue, CDataValue)
PEXOL_WRITE_ARRAY(ExtensionObject, CExtensionObject)
PEXOL_WRITE_ARRAY(LocalizedText, CLocalizedText)
PEXOL_WRITE_ARRAY(QualifiedName, CQualifiedName)
PEXOL_WRITE_ARRAY(StatusCode, CStatusCode)
PEXOL_WRITE_ARRAY(ExpandedNodeId, CExpandedNodeId)
PEXOL_WRITE_ARRAY(NodeId, CNodeId)
PEXOL_WRITE_ARRAY(XmlElement, CXmlElement)
PEXOL_WRITE_ARRAY(ByteString, CByteString)
PEXOL_WRITE_ARRAY(Guid, CGuid)
PEXOL_WRITE_ARRAY(DateTime, DateTime)
PEXOL_WRITE_ARRAY(String, std::wstring)
PEXOL_WRITE_ARRAY(Double, double)
PEXOL_WRITE_ARRAY(Float, float)
PEXOL_WRITE_ARRAY(UInt64, uint64_t)
PEXOL_WRITE_ARRAY(Int64, int64_t)
PEXOL_WRITE_ARRAY(UInt32, uint32_t)
PEXOL_WRITE_ARRAY(Int32, int32_t)
PEXOL_WRITE_ARRAY(UInt16, uint16_t)
PEXOL_WRITE_ARRAY(Int16, int16_t)
PEXOL_WRITE_ARRAY(Byte, uint8_t)
PEXOL_WRITE_ARRAY(SByte, int8_t)
PEXOL_WRITE_ARRAY(Boolean, Boolean)
#undef PEXOL_WRITE_ARRAY

// ---- composites

void CEncoder::WriteDataValue(const CDataValue* value, const char* fieldName, int32_t* size) {
    // A variant can hold a data value and a data value a variant, so this level and the one in
    // WriteVariant together bound the recursion.
    detail::NestingLevel level;
    // The mask tells the reader which fields follow; a null value, a status of 0, an unset time or
    // zero picoseconds are left out. An Int32 with status Good and just a source time gives mask
    // 0x05 and 1 + 5 + 8 = 14 bytes.
    OpcUa_Byte mask = 0;
    if (value->Value.GetBuiltInType() != BuiltInType_Null)
        mask |= 0x01;
    if (value->StatusCode.GetCode() != 0)
        mask |= 0x02;
    if (DateTimeToTicks(value->SourceTimestamp) != 0)
        mask |= 0x04;
    if (value->SourcePicoseconds != 0)
        mask |= 0x10;
    if (DateTimeToTicks(value->ServerTimestamp) != 0)
        mask |= 0x08;
    if (value->ServerPicoseconds != 0)
        mask |= 0x20;
    Primitive(m_encoder, &OpcUa_Encoder::WriteByte, &mask, nullptr, size);
    if (mask & 0x01)
        WriteVariant(&value->Value, fieldName, size);
    // The fields after the value are all of fixed size: put together here
    // in wire order, they go in one piece.
    OpcUa_Byte tail[4 + 8 + 2 + 8 + 2];
    // The buffer holds 24 bytes, the sum of the field sizes with all bits set, so a new field
    // needs more room here.
    OpcUa_Byte* at = tail;
    // Copies as many bytes as the argument's type has, so the types must keep their wire width.
    // memcpy copes with unaligned places, such as an 8-byte time at offset 4 after the status.
    const auto put = [&at](const auto& field) {
        std::memcpy(at, &field, sizeof(field));
        at += sizeof(field);
    };
    if (mask & 0x02)
        put(value->StatusCode.GetCode());
    if (mask & 0x04)
        put(DateTimeToWireTicks(value->SourceTimestamp));
    // Wire order is not bit order: the source picoseconds (0x10) come before the server time
    // (0x08). Reordering these steps would make the reader take one field for another.
    if (mask & 0x10)
        put(value->SourcePicoseconds);
    if (mask & 0x08)
        put(DateTimeToWireTicks(value->ServerTimestamp));
    if (mask & 0x20)
        put(value->ServerPicoseconds);
    if (at != tail)
        Raw(m_encoder, tail, static_cast<size_t>(at - tail), size);
}

void CEncoder::WriteVariant(const CVariant* value, const char* fieldName, int32_t* size) {
    detail::NestingLevel level;
    const int32_t type = value->GetBuiltInType();
    const int32_t kind = value->GetArrayType();
    // The low six bits hold the type and the top two the shape. Int32 is type 6, so a scalar gives
    // 0x06, an array 0x86 and a matrix 0xC6.
    OpcUa_Byte encoding = static_cast<OpcUa_Byte>(type & 0x3F);
    if (kind == ArrayKind_Array)
        encoding |= 0x80;
    else if (kind == ArrayKind_Matrix)
        encoding |= 0xC0;
    // The range test counts on the number types being consecutive from Boolean to Double, which
    // also leaves Double as the one type for the default case below.
    if (kind == ArrayKind_Scalar && type >= BuiltInType_Boolean && type <= BuiltInType_Double) {
        // A number goes with its encoding byte in one piece.
        OpcUa_Byte frame[1 + 8] = {encoding};
        // Starts at 1 for the encoding byte and grows by the number's size: an Int16 makes 3
        // bytes, a Double the full 9.
        size_t length = 1;
        // The byte count comes from the argument's type, so the getters used below must return
        // exactly their wire type; an int from GetInt16 would send 4 bytes instead of 2.
        const auto put = [&](const auto& number) {
            std::memcpy(frame + 1, &number, sizeof(number));
            length += sizeof(number);
        };
        switch (type) {
            case BuiltInType_Boolean:
                put(static_cast<OpcUa_Byte>(value->GetBoolean() ? 1 : 0));
                break;
            case BuiltInType_SByte:
                put(value->GetSByte());
                break;
            case BuiltInType_Byte:
                put(value->GetByte());
                break;
            case BuiltInType_Int16:
                put(value->GetInt16());
                break;
            case BuiltInType_UInt16:
                put(value->GetUInt16());
                break;
            case BuiltInType_Int32:
                put(value->GetInt32());
                break;
            case BuiltInType_UInt32:
                put(value->GetUInt32());
                break;
            case BuiltInType_Int64:
                put(value->GetInt64());
                break;
            case BuiltInType_UInt64:
                put(value->GetUInt64());
                break;
            case BuiltInType_Float:
                put(value->GetFloat());
                break;
            default:
                put(value->GetDouble());
                break;
        }
        Raw(m_encoder, frame, length, size);
        return;
    }
    Primitive(m_encoder, &OpcUa_Encoder::WriteByte, &encoding, nullptr, size);

    if (kind == ArrayKind_Scalar) {
        switch (type) {
            // A null variant is complete with its encoding byte, which is 0.
            case BuiltInType_Null:
                return;
            case BuiltInType_Boolean: {
                const bool b = value->GetBoolean();
                WriteBoolean(&b, fieldName, size);
                return;
            }
            case BuiltInType_StatusCode: {
                const uint32_t code = value->GetStatusCode().GetCode();
                WriteUInt32(&code, fieldName, size);
                return;
            }
// Takes the address of the getter's result, so a type listed here needs a getter that returns a
// reference.
#define PEXOL_WRITE_SCALAR(Name)                           \
    case BuiltInType_##Name:                               \
        Write##Name(&value->Get##Name(), fieldName, size); \
        return;
                PEXOL_WRITE_SCALAR(SByte)
                PEXOL_WRITE_SCALAR(Byte)
                PEXOL_WRITE_SCALAR(Int16)
                PEXOL_WRITE_SCALAR(UInt16)
                PEXOL_WRITE_SCALAR(Int32)
                PEXOL_WRITE_SCALAR(UInt32)
                PEXOL_WRITE_SCALAR(Int64)
                PEXOL_WRITE_SCALAR(UInt64)
                PEXOL_WRITE_SCALAR(Float)
                PEXOL_WRITE_SCALAR(Double)
                PEXOL_WRITE_SCALAR(String)
                PEXOL_WRITE_SCALAR(DateTime)
                PEXOL_WRITE_SCALAR(Guid)
                PEXOL_WRITE_SCALAR(ByteString)
                PEXOL_WRITE_SCALAR(XmlElement)
                PEXOL_WRITE_SCALAR(NodeId)
                PEXOL_WRITE_SCALAR(ExpandedNodeId)
                PEXOL_WRITE_SCALAR(QualifiedName)
                PEXOL_WRITE_SCALAR(LocalizedText)
                PEXOL_WRITE_SCALAR(ExtensionObject)
                PEXOL_WRITE_SCALAR(DataValue)
#undef PEXOL_WRITE_SCALAR
            default:
                // A variant directly inside a variant lands here, as does a diagnostic info;
                // arrays of variants are allowed further down.
                ThrowStatusCode(OpcUa_BadEncodingError, "variant of a type that cannot be encoded");
        }
    }

    // Null and diagnostic info are outside the range, so no array or matrix of them gets through.
    // The types left have a case in the switch below that returns, so arrays do not run on into
    // the matrix code.
    if (type < BuiltInType_Boolean || type > BuiltInType_Variant)
        ThrowStatusCode(OpcUa_BadEncodingError, "variant array of a type that cannot be encoded");
    if (kind == ArrayKind_Array) {
        switch (type) {
#define PEXOL_WRITE_VARIANT_ARRAY(Name)                                  \
    case BuiltInType_##Name:                                             \
        Write##Name##Array(&value->Get##Name##Array(), fieldName, size); \
        return;
            PEXOL_WRITE_VARIANT_ARRAY(Boolean)
            PEXOL_WRITE_VARIANT_ARRAY(SByte)
            PEXOL_WRITE_VARIANT_ARRAY(Byte)
            PEXOL_WRITE_VARIANT_ARRAY(Int16)
            PEXOL_WRITE_VARIANT_ARRAY(UInt16)
            PEXOL_WRITE_VARIANT_ARRAY(Int32)
            PEXOL_WRITE_VARIANT_ARRAY(UInt32)
            PEXOL_WRITE_VARIANT_ARRAY(Int64)
            PEXOL_WRITE_VARIANT_ARRAY(UInt64)
            PEXOL_WRITE_VARIANT_ARRAY(Float)
            PEXOL_WRITE_VARIANT_ARRAY(Double)
            PEXOL_WRITE_VARIANT_ARRAY(String)
            PEXOL_WRITE_VARIANT_ARRAY(DateTime)
            PEXOL_WRITE_VARIANT_ARRAY(Guid)
            PEXOL_WRITE_VARIANT_ARRAY(ByteString)
            PEXOL_WRITE_VARIANT_ARRAY(XmlElement)
            PEXOL_WRITE_VARIANT_ARRAY(NodeId)
            PEXOL_WRITE_VARIANT_ARRAY(ExpandedNodeId)
            PEXOL_WRITE_VARIANT_ARRAY(StatusCode)
            PEXOL_WRITE_VARIANT_ARRAY(QualifiedName)
            PEXOL_WRITE_VARIANT_ARRAY(LocalizedText)
            PEXOL_WRITE_VARIANT_ARRAY(ExtensionObject)
            PEXOL_WRITE_VARIANT_ARRAY(DataValue)
            PEXOL_WRITE_VARIANT_ARRAY(Variant)
#undef PEXOL_WRITE_VARIANT_ARRAY
            default:
                break;
        }
    }
    // A matrix: the elements as an array, then the dimension list.
    VisitBuiltInType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The visitor is instantiated for the diagnostic info type too, although the range check
        // keeps it out at run time, so its branch is compiled empty.
        if constexpr (!std::is_same_v<T, CDiagnosticInfo>) {
            // The matrix is passed as its flat element array. If its element type differs from the
            // one the variant states, the cast throws std::bad_cast, which the record callback
            // reports as BadEncodingError.
            const auto& matrix = dynamic_cast<const BuiltInMatrix<T>&>(value->GetMatrix());
            (this->*detail::BuiltInOps<T>::writeArray)(&matrix, fieldName, size);
            // The dimensions go as an array with its own count. A 2 by 3 Int32 matrix takes 1 byte
            // of encoding, 4 + 24 for the elements and 4 + 8 for the dimensions, 41 in all.
            WriteUInt32Array(&matrix.GetDimensions(), fieldName, size);
        }
    });
}

// ---- primitives through the stack

void CEncoder::WriteDiagnosticInfo(const CDiagnosticInfo* value, const char* fieldName, int32_t* size) {
    Held<CStackDiagnosticInfo>(m_encoder, &OpcUa_Encoder::WriteDiagnosticInfo, *value, fieldName, size);
}

void CEncoder::WriteExtensionObject(const CExtensionObject* value, const char* fieldName, int32_t* size) {
    Held<CStackExtensionObject>(m_encoder, &OpcUa_Encoder::WriteExtensionObject, *value, fieldName, size);
}

void CEncoder::WriteLocalizedText(const CLocalizedText* value, const char* fieldName, int32_t* size) {
    Held<CStackLocalizedText>(m_encoder, &OpcUa_Encoder::WriteLocalizedText, *value, fieldName, size);
}

void CEncoder::WriteQualifiedName(const CQualifiedName* value, const char* fieldName, int32_t* size) {
    Held<CStackQualifiedName>(m_encoder, &OpcUa_Encoder::WriteQualifiedName, *value, fieldName, size);
}

void CEncoder::WriteStatusCode(const CStatusCode* value, const char* fieldName, int32_t* size) {
    const OpcUa_StatusCode code = value->GetCode();
    Primitive(m_encoder, &OpcUa_Encoder::WriteStatusCode, &code, fieldName, size);
}

void CEncoder::WriteExpandedNodeId(const CExpandedNodeId* value, const char* fieldName, int32_t* size) {
    Held<CStackExpandedNodeId>(m_encoder, &OpcUa_Encoder::WriteExpandedNodeId, *value, fieldName, size);
}

void CEncoder::WriteNodeId(const CNodeId* value, const char* fieldName, int32_t* size) {
    Held<CStackNodeId>(m_encoder, &OpcUa_Encoder::WriteNodeId, *value, fieldName, size);
}

void CEncoder::WriteXmlElement(const CXmlElement* value, const char* fieldName, int32_t* size) {
    // XML goes through the byte string holder, since the stack uses the same structure for both;
    // the two writers differ in the stack function they call.
    Held<CStackByteString>(m_encoder, &OpcUa_Encoder::WriteXmlElement, *value, fieldName, size);
}

void CEncoder::WriteByteString(const CByteString* value, const char* fieldName, int32_t* size) {
    Held<CStackByteString>(m_encoder, &OpcUa_Encoder::WriteByteString, *value, fieldName, size);
}

void CEncoder::WriteGuid(const CGuid* value, const char* fieldName, int32_t* size) {
    // A Guid has a fixed size and owns no memory, so a plain local serves and nothing has to be
    // released.
    OpcUa_Guid guid;
    CTypeMapper().ToStack(*value, guid);
    Primitive(m_encoder, &OpcUa_Encoder::WriteGuid, &guid, fieldName, size);
}

void CEncoder::WriteDateTime(const DateTime* value, const char* fieldName, int32_t* size) {
    const OpcUa_DateTime wire = DateTimeToWireTicks(*value);
    Primitive(m_encoder, &OpcUa_Encoder::WriteDateTime, &wire, fieldName, size);
}

void CEncoder::WriteString(const std::wstring* value, const char* fieldName, int32_t* size) {
    // The UTF-8 is lent to the stack for the one call from a buffer this
    // thread keeps; an empty text goes as the null string.
    thread_local std::string utf8;
    OpcUa_String text;
    // Leaves the text null, so an empty string is sent as 4 bytes of length -1, and a reader
    // cannot tell it from a null one. Three ASCII letters take 4 + 3 = 7 bytes.
    OpcUa_String_Initialize(&text);
    if (!value->empty()) {
        // The text only borrows the thread's buffer, so it must not be cleared through the stack,
        // and the next non-empty string written on this thread overwrites it.
        WideToStackUtf8(*value, utf8);
        text.uLength = static_cast<OpcUa_UInt32>(utf8.size());
        text.strContent = utf8.data();
    }
    Primitive(m_encoder, &OpcUa_Encoder::WriteString, &text, fieldName, size);
}

void CEncoder::WriteBoolean(const bool* value, const char* fieldName, int32_t* size) {
    const OpcUa_Boolean b = *value ? OpcUa_True : OpcUa_False;
    Primitive(m_encoder, &OpcUa_Encoder::WriteBoolean, &b, fieldName, size);
}

// The pointer goes to the stack without conversion; the C++ type and the stack's type must be the
// same or the template does not compile.
#define PEXOL_WRITE_NUMBER(Name, T)                                                    \
    void CEncoder::Write##Name(const T* value, const char* fieldName, int32_t* size) { \
        Primitive(m_encoder, &OpcUa_Encoder::Write##Name, value, fieldName, size);     \
    }
PEXOL_WRITE_NUMBER(Double, double)
PEXOL_WRITE_NUMBER(Float, float)
PEXOL_WRITE_NUMBER(UInt64, uint64_t)
PEXOL_WRITE_NUMBER(Int64, int64_t)
PEXOL_WRITE_NUMBER(UInt32, uint32_t)
PEXOL_WRITE_NUMBER(Int32, int32_t)
PEXOL_WRITE_NUMBER(UInt16, uint16_t)
PEXOL_WRITE_NUMBER(Int16, int16_t)
PEXOL_WRITE_NUMBER(Byte, uint8_t)
PEXOL_WRITE_NUMBER(SByte, int8_t)
#undef PEXOL_WRITE_NUMBER

}  // namespace Opc::Ua
