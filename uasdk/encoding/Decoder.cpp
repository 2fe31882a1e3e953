#include "uasdk/encoding/Decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/BuiltInTypeDispatch.h"
#include "uasdk/base/TextConversion.h"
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

// Numbers whose bytes in memory are their encoding (the stack's encoding is
// written as in memory on the little-endian hosts it builds for).
template <class T>
constexpr bool kWireLayout = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;
static_assert(std::endian::native == std::endian::little);

// Elements are added as they arrive: the next block is at most as large as
// what was read so far, so memory follows the bytes actually received.
constexpr uint32_t kFirstBlock = 16;

uint32_t NextCapacity(uint32_t index, uint32_t length) { return std::min(length, std::max(kFirstBlock, index * 2)); }

// The fewest bytes one element takes on the wire.
template <class T>
constexpr uint32_t MinimumWireSize() {
    if constexpr (std::is_arithmetic_v<T>)
        return sizeof(T);
    else if constexpr (std::is_same_v<T, DateTime>)
        return 8;
    else if constexpr (std::is_same_v<T, std::wstring> || std::is_same_v<T, CByteString> ||
                       std::is_same_v<T, CXmlElement> || std::is_same_v<T, CStatusCode>)
        return 4;  // a length or a code
    else if constexpr (std::is_same_v<T, CGuid>)
        return 16;
    else if constexpr (std::is_same_v<T, CNodeId> || std::is_same_v<T, CExpandedNodeId> ||
                       std::is_same_v<T, CQualifiedName>)
        return 2;  // the two-byte form; a namespace index
    else
        return 1;  // an encoding byte or mask
}

// What an array of `length` elements may take up front: no more than the
// bytes left can hold, so that memory stays bounded by the bytes received.
// A stream that cannot tell its end gets the first block only.
template <class T>
uint32_t ElementsToReserve(OpcUa_Decoder& decoder, uint32_t length) {
    const OpcUa_UInt32 remaining = OpcUa_BinaryDecoder_GetRemaining(&decoder);
    const uint32_t fit = remaining == 0xFFFFFFFFu ? kFirstBlock : remaining / MinimumWireSize<T>();
    return std::min(length, fit);
}

// Structures of an array, read one by one, would be copied whole each time
// the array grows; room for them up front spares that. A structure has no
// fewest bytes on the wire, so the room asked is bounded by memory instead:
// no more than kStructureRoomPerByte bytes for each byte left. A stream that
// cannot tell its end gets the first block only.
constexpr uint64_t kStructureRoomPerByte = 4;

uint32_t StructuresToReserve(OpcUa_Decoder& decoder, uint32_t length, size_t elementBytes) {
    const OpcUa_UInt32 remaining = OpcUa_BinaryDecoder_GetRemaining(&decoder);
    if (remaining == 0xFFFFFFFFu)
        return std::min(length, kFirstBlock);
    const uint64_t fit = uint64_t{remaining} * kStructureRoomPerByte / std::max<size_t>(elementBytes, 1);
    return static_cast<uint32_t>(std::min<uint64_t>(length, fit));
}

// A structured primitive: the stack fills the out-holder, which hands the
// result to the target when it ends, also when the read failed.
template <class Holder, class Sdk, class V>
void ReadHeld(OpcUa_Decoder& decoder, OpcUa_StatusCode (*OpcUa_Decoder::*op)(OpcUa_Decoder*, const OpcUa_CharA*, V*),
              Sdk& target, const char* fieldName) {
    Holder holder(target);
    Check((decoder.*op)(&decoder, fieldName, &holder.Get()));
}

// The array a variant of element type T holds.
template <class T>
BuiltInArray<T>& VariantArray(CVariant& value);
#define PEXOL_VARIANT_ARRAY(Name, T)                     \
    template <>                                          \
    BuiltInArray<T>& VariantArray<T>(CVariant & value) { \
        return value.Get##Name##Array();                 \
    }
PEXOL_VARIANT_ARRAY(Boolean, Boolean)
PEXOL_VARIANT_ARRAY(SByte, int8_t)
PEXOL_VARIANT_ARRAY(Byte, uint8_t)
PEXOL_VARIANT_ARRAY(Int16, int16_t)
PEXOL_VARIANT_ARRAY(UInt16, uint16_t)
PEXOL_VARIANT_ARRAY(Int32, int32_t)
PEXOL_VARIANT_ARRAY(UInt32, uint32_t)
PEXOL_VARIANT_ARRAY(Int64, int64_t)
PEXOL_VARIANT_ARRAY(UInt64, uint64_t)
PEXOL_VARIANT_ARRAY(Float, float)
PEXOL_VARIANT_ARRAY(Double, double)
PEXOL_VARIANT_ARRAY(String, std::wstring)
PEXOL_VARIANT_ARRAY(DateTime, DateTime)
PEXOL_VARIANT_ARRAY(Guid, CGuid)
PEXOL_VARIANT_ARRAY(ByteString, CByteString)
PEXOL_VARIANT_ARRAY(XmlElement, CXmlElement)
PEXOL_VARIANT_ARRAY(NodeId, CNodeId)
PEXOL_VARIANT_ARRAY(ExpandedNodeId, CExpandedNodeId)
PEXOL_VARIANT_ARRAY(StatusCode, CStatusCode)
PEXOL_VARIANT_ARRAY(QualifiedName, CQualifiedName)
PEXOL_VARIANT_ARRAY(LocalizedText, CLocalizedText)
PEXOL_VARIANT_ARRAY(ExtensionObject, CExtensionObject)
PEXOL_VARIANT_ARRAY(DataValue, CDataValue)
PEXOL_VARIANT_ARRAY(Variant, CVariant)
#undef PEXOL_VARIANT_ARRAY

// The elements of a variant array or matrix, read into the variant's own
// container rather than into one that is copied in afterwards.
template <class T>
void ReadVariantContainer(IDecoder& decoder, CVariant& value, bool matrix, const char* fieldName) {
    if (!matrix) {
        value.SetContainer(BuiltInArray<T>());
        (decoder.*detail::BuiltInOps<T>::readArray)(&VariantArray<T>(value), fieldName);
        return;
    }
    value.SetContainer(BuiltInMatrix<T>());
    auto& elements = static_cast<BuiltInMatrix<T>&>(value.GetMatrix());
    (decoder.*detail::BuiltInOps<T>::readArray)(&elements, fieldName);
    BuiltInArray<uint32_t> dimensions;
    decoder.ReadUInt32Array(&dimensions, fieldName);
    // The dimensions must account for every element, as the stack's own
    // decoder demands: later code indexes the elements by them.
    uint64_t product = dimensions.empty() ? 0 : 1;
    for (uint32_t dimension : dimensions) {
        product *= dimension;
        if (product > 0x7FFFFFFF)
            break;
    }
    if (dimensions.empty() || product != elements.size())
        ThrowStatusCode(OpcUa_BadDecodingError, "matrix dimensions do not match its elements");
    elements.SetDimensions(dimensions);
}

}  // namespace

int32_t CDecoder::ReadArrayLength() {
    OpcUa_Int32 length = 0;
    Check(m_decoder.ReadInt32(&m_decoder, nullptr, &length));
    if (length > 0)
        detail::CheckArrayLength(length);
    return length;
}

// ---- structures and enumerations

void CDecoder::ReadEncodeableArray(IEncodeableArray* array, const EncodeableTypeDescriptor* type, const char*) {
    detail::LimitsScope limits;
    const int32_t length = ReadArrayLength();
    if (length < 0)
        return;
    const auto count = static_cast<uint32_t>(length);
    array->reserve(StructuresToReserve(m_decoder, count, array->elementBytes()));
    for (uint32_t i = 0; i < count; ++i) {
        if (i >= static_cast<uint32_t>(array->size()))
            array->resize(NextCapacity(i, count));
        ReadEncodeable(array->element(i), type, "");
    }
    array->resize(count);
}

void CDecoder::ReadEncodeable(IEncodeable* value, const EncodeableTypeDescriptor*, const char* fieldName) {
    detail::NestingLevel level;
    value->Decode(*this, fieldName);
}

void CDecoder::ReadEnumeratedArray(IEnumeratedArray* array, const char*) {
    detail::LimitsScope limits;
    const int32_t length = ReadArrayLength();
    if (length < 0)
        return;
    const auto count = static_cast<uint32_t>(length);
    for (uint32_t i = 0; i < count; ++i) {
        if (i >= static_cast<uint32_t>(array->size()))
            array->resize(NextCapacity(i, count));
        ReadEnumerated(array->element(i), array->enumerationType(), "");
    }
    array->resize(count);
}

void CDecoder::ReadEnumerated(int32_t* value, const EnumTypeDescriptor* type, const char* fieldName) {
    Check(m_decoder.ReadEnumerated(&m_decoder, fieldName, type != nullptr ? type->AsStackType() : nullptr, value));
}

// ---- arrays of built-in values

template <class T>
void CDecoder::ReadArray(BuiltInArray<T>* array) {
    detail::LimitsScope limits;
    const int32_t length = ReadArrayLength();
    if (length < 1)
        return;
    const auto count = static_cast<uint32_t>(length);
    std::vector<T>& elements = *array;
    elements.clear();
    if constexpr (kWireLayout<T>) {
        // Numbers the bytes left can hold come in one copy; a length the
        // stream cannot back (or a stream that cannot tell) takes the
        // element by element way to its end.
        const OpcUa_UInt32 remaining = OpcUa_BinaryDecoder_GetRemaining(&m_decoder);
        if (remaining != 0xFFFFFFFFu && uint64_t{count} * sizeof(T) <= remaining) {
            elements.resize(count);
            Check(OpcUa_BinaryDecoder_ReadRaw(&m_decoder, elements.data(), count * static_cast<uint32_t>(sizeof(T))));
            return;
        }
    }
    elements.reserve(ElementsToReserve<T>(m_decoder, count));
    for (uint32_t i = 0; i < count; ++i)
        detail::ReadElement(*this, elements.emplace_back(), nullptr);
}

#define PEXOL_READ_ARRAY(Name, T) \
    void CDecoder::Read##Name##Array(BuiltInArray<T>* array, const char*) { ReadArray(array); }
PEXOL_READ_ARRAY(DiagnosticInfo, CDiagnosticInfo)
PEXOL_READ_ARRAY(Variant, CVariant)
PEXOL_READ_ARRAY(DataValue, CDataValue)
PEXOL_READ_ARRAY(ExtensionObject, CExtensionObject)
PEXOL_READ_ARRAY(LocalizedText, CLocalizedText)
PEXOL_READ_ARRAY(QualifiedName, CQualifiedName)
PEXOL_READ_ARRAY(StatusCode, CStatusCode)
PEXOL_READ_ARRAY(ExpandedNodeId, CExpandedNodeId)
PEXOL_READ_ARRAY(NodeId, CNodeId)
PEXOL_READ_ARRAY(XmlElement, CXmlElement)
PEXOL_READ_ARRAY(ByteString, CByteString)
PEXOL_READ_ARRAY(Guid, CGuid)
PEXOL_READ_ARRAY(DateTime, DateTime)
PEXOL_READ_ARRAY(String, std::wstring)
PEXOL_READ_ARRAY(Double, double)
PEXOL_READ_ARRAY(Float, float)
PEXOL_READ_ARRAY(UInt64, uint64_t)
PEXOL_READ_ARRAY(Int64, int64_t)
PEXOL_READ_ARRAY(UInt32, uint32_t)
PEXOL_READ_ARRAY(Int32, int32_t)
PEXOL_READ_ARRAY(UInt16, uint16_t)
PEXOL_READ_ARRAY(Int16, int16_t)
PEXOL_READ_ARRAY(Byte, uint8_t)
PEXOL_READ_ARRAY(SByte, int8_t)
PEXOL_READ_ARRAY(Boolean, Boolean)
#undef PEXOL_READ_ARRAY

// ---- composites

void CDecoder::ReadDataValue(CDataValue* value, const char* fieldName) {
    detail::NestingLevel level;
    OpcUa_Byte mask = 0;
    Check(m_decoder.ReadByte(&m_decoder, nullptr, &mask));
    if (mask & 0x01)
        ReadVariant(&value->Value, fieldName);
    // The fields after the value are all of fixed size: they come in one
    // piece and are taken apart here in wire order.
    const uint32_t tailSize = ((mask & 0x02) ? 4 : 0) + ((mask & 0x04) ? 8 : 0) + ((mask & 0x10) ? 2 : 0) +
                              ((mask & 0x08) ? 8 : 0) + ((mask & 0x20) ? 2 : 0);
    if (tailSize == 0)
        return;
    OpcUa_Byte tail[4 + 8 + 2 + 8 + 2];
    Check(OpcUa_BinaryDecoder_ReadRaw(&m_decoder, tail, tailSize));
    const OpcUa_Byte* at = tail;
    const auto take = [&at](auto& field) {
        std::memcpy(&field, at, sizeof(field));
        at += sizeof(field);
    };
    uint32_t code = 0;
    int64_t ticks = 0;
    if (mask & 0x02) {
        take(code);
        value->StatusCode = CStatusCode(code);
    }
    if (mask & 0x04) {
        take(ticks);
        value->SourceTimestamp = WireTicksToDateTime(ticks);
    }
    if (mask & 0x10)
        take(value->SourcePicoseconds);
    if (mask & 0x08) {
        take(ticks);
        value->ServerTimestamp = WireTicksToDateTime(ticks);
    }
    if (mask & 0x20)
        take(value->ServerPicoseconds);
}

void CDecoder::ReadVariant(CVariant* value, const char* fieldName) {
    detail::NestingLevel level;
    OpcUa_Byte encoding = 0;
    Check(m_decoder.ReadByte(&m_decoder, nullptr, &encoding));
    const int32_t type = encoding & 0x3F;

    if ((encoding & 0x80) == 0) {
        switch (type) {
            case BuiltInType_Null:
                return;
            case BuiltInType_Boolean: {
                bool b = false;
                ReadBoolean(&b, fieldName);
                value->SetBoolean(b);
                return;
            }
            case BuiltInType_StatusCode: {
                uint32_t code = 0;
                ReadUInt32(&code, fieldName);
                value->SetStatusCode(CStatusCode(code));
                return;
            }
            case BuiltInType_String:
                // Into the variant's own string: the text is not copied
                // again. A read that fails leaves the variant empty.
                value->SetString(std::wstring());
                try {
                    ReadString(&value->GetString(), fieldName);
                } catch (...) {
                    value->Clear();
                    throw;
                }
                return;
            default:
                break;
        }
#define PEXOL_READ_SCALAR(Name, T)      \
    case BuiltInType_##Name: {          \
        T scalar{};                     \
        Read##Name(&scalar, fieldName); \
        value->Set##Name(scalar);       \
        return;                         \
    }
        switch (type) {
            PEXOL_READ_SCALAR(SByte, int8_t)
            PEXOL_READ_SCALAR(Byte, uint8_t)
            PEXOL_READ_SCALAR(Int16, int16_t)
            PEXOL_READ_SCALAR(UInt16, uint16_t)
            PEXOL_READ_SCALAR(Int32, int32_t)
            PEXOL_READ_SCALAR(UInt32, uint32_t)
            PEXOL_READ_SCALAR(Int64, int64_t)
            PEXOL_READ_SCALAR(UInt64, uint64_t)
            PEXOL_READ_SCALAR(Float, float)
            PEXOL_READ_SCALAR(Double, double)
            PEXOL_READ_SCALAR(DateTime, DateTime)
            PEXOL_READ_SCALAR(Guid, CGuid)
            PEXOL_READ_SCALAR(ByteString, CByteString)
            PEXOL_READ_SCALAR(XmlElement, CXmlElement)
            PEXOL_READ_SCALAR(NodeId, CNodeId)
            PEXOL_READ_SCALAR(ExpandedNodeId, CExpandedNodeId)
            PEXOL_READ_SCALAR(QualifiedName, CQualifiedName)
            PEXOL_READ_SCALAR(LocalizedText, CLocalizedText)
            PEXOL_READ_SCALAR(ExtensionObject, CExtensionObject)
            PEXOL_READ_SCALAR(DataValue, CDataValue)
            default:
                ThrowStatusCode(OpcUa_BadEncodingError, "variant of a type that cannot be decoded");
        }
#undef PEXOL_READ_SCALAR
        return;
    }

    if (type < BuiltInType_Boolean || type > BuiltInType_Variant)
        ThrowStatusCode(OpcUa_BadEncodingError, "variant array of a type that cannot be decoded");
    const bool matrix = (encoding & 0x40) != 0;
    // The elements are read straight into the variant's own container;
    // a read that fails leaves the variant empty.
    VisitBuiltInType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (!std::is_same_v<T, CDiagnosticInfo>) {
            try {
                ReadVariantContainer<T>(*this, *value, matrix, fieldName);
            } catch (...) {
                value->Clear();
                throw;
            }
        }
    });
}

// ---- primitives through the stack

void CDecoder::ReadDiagnosticInfo(CDiagnosticInfo* value, const char* fieldName) {
    ReadHeld<CStackDiagnosticInfoOut>(m_decoder, &OpcUa_Decoder::ReadDiagnosticInfo, *value, fieldName);
}

void CDecoder::ReadExtensionObject(CExtensionObject* value, const char* fieldName) {
    ReadHeld<CStackExtensionObjectOut>(m_decoder, &OpcUa_Decoder::ReadExtensionObject, *value, fieldName);
}

void CDecoder::ReadLocalizedText(CLocalizedText* value, const char* fieldName) {
    ReadHeld<CStackLocalizedTextOut>(m_decoder, &OpcUa_Decoder::ReadLocalizedText, *value, fieldName);
}

void CDecoder::ReadQualifiedName(CQualifiedName* value, const char* fieldName) {
    ReadHeld<CStackQualifiedNameOut>(m_decoder, &OpcUa_Decoder::ReadQualifiedName, *value, fieldName);
}

void CDecoder::ReadStatusCode(CStatusCode* value, const char* fieldName) {
    OpcUa_StatusCode code = 0;
    Check(m_decoder.ReadStatusCode(&m_decoder, fieldName, &code));
    value->SetCode(code);
}

void CDecoder::ReadExpandedNodeId(CExpandedNodeId* value, const char* fieldName) {
    ReadHeld<CStackExpandedNodeIdOut>(m_decoder, &OpcUa_Decoder::ReadExpandedNodeId, *value, fieldName);
}

void CDecoder::ReadNodeId(CNodeId* value, const char* fieldName) {
    ReadHeld<CStackNodeIdOut>(m_decoder, &OpcUa_Decoder::ReadNodeId, *value, fieldName);
}

void CDecoder::ReadXmlElement(CXmlElement* value, const char* fieldName) {
    ReadHeld<CStackXmlElementOut>(m_decoder, &OpcUa_Decoder::ReadXmlElement, *value, fieldName);
}

void CDecoder::ReadByteString(CByteString* value, const char* fieldName) {
    ReadHeld<CStackByteStringOut>(m_decoder, &OpcUa_Decoder::ReadByteString, *value, fieldName);
}

void CDecoder::ReadGuid(CGuid* value, const char* fieldName) {
    OpcUa_Guid guid{};
    Check(m_decoder.ReadGuid(&m_decoder, fieldName, &guid));
    CTypeMapper().FromStack(guid, *value);
}

void CDecoder::ReadDateTime(DateTime* value, const char* fieldName) {
    OpcUa_DateTime wire = 0;
    Check(m_decoder.ReadDateTime(&m_decoder, fieldName, &wire));
    *value = WireTicksToDateTime(wire);
}

void CDecoder::ReadString(std::wstring* value, const char* fieldName) {
    OpcUa_Int32 length = 0;
    const OpcUa_StatusCode status = OpcUa_BinaryDecoder_ReadStringLength(&m_decoder, &length);
    if (status == OpcUa_BadNotSupported) {
        CStackStringOut holder(*value);
        Check(m_decoder.ReadString(&m_decoder, fieldName, &holder.Get()));
        return;
    }
    Check(status);
    if (length <= 0)
        return;  // null and empty leave the target as it was, as the stack's way does
    // The bytes go straight into the wide string, with no stack string in
    // between: a text costs no allocation beyond the string's own.
    const auto count = static_cast<uint32_t>(length);
    char shortText[256];
    std::string longText;
    char* bytes = shortText;
    if (count > sizeof(shortText)) {
        longText.resize(count);
        bytes = longText.data();
    }
    Check(OpcUa_BinaryDecoder_ReadRaw(&m_decoder, bytes, count));
    Utf8ToWide(std::string_view(bytes, count), *value);
}

void CDecoder::ReadBoolean(bool* value, const char* fieldName) {
    OpcUa_Boolean b = 0;
    Check(m_decoder.ReadBoolean(&m_decoder, fieldName, &b));
    *value = b != 0;
}

#define PEXOL_READ_NUMBER(Name, T)                                 \
    void CDecoder::Read##Name(T* value, const char* fieldName) {   \
        Check(m_decoder.Read##Name(&m_decoder, fieldName, value)); \
    }
PEXOL_READ_NUMBER(Double, double)
PEXOL_READ_NUMBER(Float, float)
PEXOL_READ_NUMBER(UInt64, uint64_t)
PEXOL_READ_NUMBER(Int64, int64_t)
PEXOL_READ_NUMBER(UInt32, uint32_t)
PEXOL_READ_NUMBER(Int32, int32_t)
PEXOL_READ_NUMBER(UInt16, uint16_t)
PEXOL_READ_NUMBER(Int16, int16_t)
PEXOL_READ_NUMBER(Byte, uint8_t)
PEXOL_READ_NUMBER(SByte, int8_t)
#undef PEXOL_READ_NUMBER

}  // namespace Opc::Ua
