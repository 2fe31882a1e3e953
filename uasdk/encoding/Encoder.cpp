#include "uasdk/encoding/Encoder.h"

#include <limits>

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

// One primitive through the stack: with an accumulator the stack stores the
// size of this value alone, which is added to what was counted before.
template <class V>
void Primitive(OpcUa_Encoder& encoder,
               OpcUa_StatusCode (*OpcUa_Encoder::*op)(OpcUa_Encoder*, const OpcUa_CharA*, const V*, OpcUa_Int32*),
               const V* value, const char* fieldName, int32_t* size) {
    const int32_t before = size != nullptr ? *size : 0;
    ThrowIfBadStatus((encoder.*op)(&encoder, fieldName, value, size));
    if (size != nullptr)
        *size += before;
}

// A structured primitive: shown to the stack through its in-holder.
template <class Holder, class Sdk, class V>
void Held(OpcUa_Encoder& encoder,
          OpcUa_StatusCode (*OpcUa_Encoder::*op)(OpcUa_Encoder*, const OpcUa_CharA*, const V*, OpcUa_Int32*),
          const Sdk& value, const char* fieldName, int32_t* size) {
    Holder holder(value);
    Primitive(encoder, op, &holder.Get(), fieldName, size);
}

int32_t ArrayLength(size_t count) {
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        ThrowStatusCode(OpcUa_BadEncodingLimitsExceeded, "array too long to encode");
    return static_cast<int32_t>(count);
}

}  // namespace

// ---- structures and enumerations

void CEncoder::WriteEncodeableArray(const IEncodeableArray* array, const EncodeableTypeDescriptor* type,
                                    const char*, int32_t* size) {
    const OpcUa_Int32 length = array != nullptr ? array->size() : -1;
    Primitive(m_encoder, &OpcUa_Encoder::WriteInt32, &length, nullptr, size);
    for (OpcUa_Int32 i = 0; i < length; ++i)
        WriteEncodeable(array->element(static_cast<uint32_t>(i)), type, "", size);
}

void CEncoder::WriteEncodeable(const IEncodeable* value, const EncodeableTypeDescriptor*, const char* fieldName,
                               int32_t* size) {
    detail::NestingLevel level;
    value->Encode(*this, fieldName, size);
}

void CEncoder::WriteEnumeratedArray(const IEnumeratedArray* array, const char*, int32_t* size) {
    const OpcUa_Int32 length = array != nullptr ? array->size() : -1;
    Primitive(m_encoder, &OpcUa_Encoder::WriteInt32, &length, nullptr, size);
    for (OpcUa_Int32 i = 0; i < length; ++i)
        WriteEnumerated(array->element(static_cast<uint32_t>(i)), array->enumerationType(), "", size);
}

void CEncoder::WriteEnumerated(const int32_t* value, const EnumTypeDescriptor* type, const char* fieldName,
                               int32_t* size) {
    const int32_t before = size != nullptr ? *size : 0;
    ThrowIfBadStatus(m_encoder.WriteEnumerated(&m_encoder, fieldName, value,
                                               type != nullptr ? type->AsStackType() : nullptr, size));
    if (size != nullptr)
        *size += before;
}

// ---- arrays of built-in values: the count, then each element

template <class T>
void CEncoder::WriteArray(const BuiltInArray<T>* array, int32_t* size) {
    const int32_t length = array != nullptr ? ArrayLength(array->size()) : 0;
    WriteInt32(&length, "", size);
    for (int32_t i = 0; i < length; ++i)
        detail::WriteElement(*this, (*array)[static_cast<size_t>(i)], "", size);
}

#define PEXOL_WRITE_ARRAY(Name, T)                                                              \
    void CEncoder::Write##Name##Array(const BuiltInArray<T>* array, const char*, int32_t* size) { \
        WriteArray(array, size);                                                                \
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
    detail::NestingLevel level;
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
    if (mask & 0x02) {
        const uint32_t code = value->StatusCode.GetCode();
        WriteUInt32(&code, fieldName, size);
    }
    if (mask & 0x04)
        WriteDateTime(&value->SourceTimestamp, fieldName, size);
    if (mask & 0x10)
        WriteUInt16(&value->SourcePicoseconds, fieldName, size);
    if (mask & 0x08)
        WriteDateTime(&value->ServerTimestamp, fieldName, size);
    if (mask & 0x20)
        WriteUInt16(&value->ServerPicoseconds, fieldName, size);
}

void CEncoder::WriteVariant(const CVariant* value, const char* fieldName, int32_t* size) {
    detail::NestingLevel level;
    const int32_t type = value->GetBuiltInType();
    const int32_t kind = value->GetArrayType();
    OpcUa_Byte encoding = static_cast<OpcUa_Byte>(type & 0x3F);
    if (kind == ArrayKind_Array)
        encoding |= 0x80;
    else if (kind == ArrayKind_Matrix)
        encoding |= 0xC0;
    Primitive(m_encoder, &OpcUa_Encoder::WriteByte, &encoding, nullptr, size);

    if (kind == ArrayKind_Scalar) {
        switch (type) {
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
#define PEXOL_WRITE_SCALAR(Name)                                 \
    case BuiltInType_##Name:                                     \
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
                ThrowStatusCode(OpcUa_BadEncodingError, "variant of a type that cannot be encoded");
        }
    }

    if (type < BuiltInType_Boolean || type > BuiltInType_Variant)
        ThrowStatusCode(OpcUa_BadEncodingError, "variant array of a type that cannot be encoded");
    if (kind == ArrayKind_Array) {
        switch (type) {
#define PEXOL_WRITE_VARIANT_ARRAY(Name)                                 \
    case BuiltInType_##Name:                                            \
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
        if constexpr (!std::is_same_v<T, CDiagnosticInfo>) {
            const auto& matrix = dynamic_cast<const BuiltInMatrix<T>&>(value->GetMatrix());
            (this->*detail::BuiltInOps<T>::writeArray)(&matrix, fieldName, size);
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
    Held<CStackByteString>(m_encoder, &OpcUa_Encoder::WriteXmlElement, *value, fieldName, size);
}

void CEncoder::WriteByteString(const CByteString* value, const char* fieldName, int32_t* size) {
    Held<CStackByteString>(m_encoder, &OpcUa_Encoder::WriteByteString, *value, fieldName, size);
}

void CEncoder::WriteGuid(const CGuid* value, const char* fieldName, int32_t* size) {
    OpcUa_Guid guid;
    CTypeMapper().ToStack(*value, guid);
    Primitive(m_encoder, &OpcUa_Encoder::WriteGuid, &guid, fieldName, size);
}

void CEncoder::WriteDateTime(const DateTime* value, const char* fieldName, int32_t* size) {
    const OpcUa_DateTime wire = DateTimeToWireTicks(*value);
    Primitive(m_encoder, &OpcUa_Encoder::WriteDateTime, &wire, fieldName, size);
}

void CEncoder::WriteString(const std::wstring* value, const char* fieldName, int32_t* size) {
    CStackString holder(*value);
    Primitive(m_encoder, &OpcUa_Encoder::WriteString, &holder.Get(), fieldName, size);
}

void CEncoder::WriteBoolean(const bool* value, const char* fieldName, int32_t* size) {
    const OpcUa_Boolean b = *value ? OpcUa_True : OpcUa_False;
    Primitive(m_encoder, &OpcUa_Encoder::WriteBoolean, &b, fieldName, size);
}

#define PEXOL_WRITE_NUMBER(Name, T)                                                     \
    void CEncoder::Write##Name(const T* value, const char* fieldName, int32_t* size) { \
        Primitive(m_encoder, &OpcUa_Encoder::Write##Name, value, fieldName, size);      \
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
