// CVariant: one OPC UA value of any built-in type, as a scalar, an array
// (BuiltInArray<T>) or a matrix (BuiltInMatrix<T>).
//
// The variant holds in itself every scalar that fits kInlineBytes and moves
// without throwing (the numbers, DateTime, StatusCode, Guid, String,
// ByteString, XmlElement, NodeId) and the array object of every array, whose
// elements are then its one block on the heap. Other scalars and matrices are
// one owned heap object. So decoding a number or a short string (up to the
// characters std::wstring keeps in itself) allocates nothing, a longer string
// or an array once. A reference into an inline value lives as long as the
// variant keeps it: moving the variant moves the value. Copies are deep, a
// moved-from variant is empty. A scalar DiagnosticInfo never occurs; it is
// held only in arrays.
//
// Compare is not a strict weak ordering: an ExtensionObject scalar compares
// -1 against every other (itself included) and a NaN 1 against any Float or
// Double. A CVariant is therefore no key of an ordered map or set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "uasdk/base/BuiltInContainer.h"

namespace Opc::Ua {

class CVariant {
public:
    // The bytes a value held in the variant itself may take: a wide string
    // or an array object.
    static constexpr size_t kInlineBytes = 32;

    CVariant() = default;
    CVariant(const CVariant& other);
    // Takes the value and leaves the source empty.
    CVariant(CVariant&& other) noexcept;
    CVariant& operator=(const CVariant& other);
    // The same as MoveAssign.
    CVariant& operator=(CVariant&& other) noexcept;
    ~CVariant() { Clear(); }

    // Empties this variant and takes the source's value; the source is left
    // empty. The source may be a value nested inside this variant.
    void MoveAssign(CVariant& source) noexcept;
    // Never recurses, whatever the nesting of variants and data values.
    void Clear() noexcept;

    // 0 when empty; the element type for arrays and matrices.
    int32_t GetBuiltInType() const { return m_builtInType; }
    // ArrayKind_Scalar, ArrayKind_Array or ArrayKind_Matrix.
    int32_t GetArrayType() const { return m_kind; }
    bool IsEmpty() const { return m_builtInType == BuiltInType_Null; }
    // -1 scalar, 1 array, 0 matrix.
    int32_t GetValueRank() const;
    // Scalars give an empty list, arrays [0], matrices their own list.
    const BuiltInArray<uint32_t>& GetArrayDimensions() const;

    // Each setter empties the variant and stores a copy of the value.
    void SetBoolean(bool value);
    void SetSByte(int8_t value);
    void SetByte(uint8_t value);
    void SetInt16(int16_t value);
    void SetUInt16(uint16_t value);
    void SetInt32(int32_t value);
    void SetUInt32(uint32_t value);
    void SetInt64(int64_t value);
    void SetUInt64(uint64_t value);
    void SetFloat(float value);
    void SetDouble(double value);
    void SetString(const std::wstring& value);
    void SetDateTime(DateTime value);
    void SetGuid(const CGuid& value);
    void SetByteString(const CByteString& value);
    void SetXmlElement(const CXmlElement& value);
    void SetNodeId(const CNodeId& value);
    void SetExpandedNodeId(const CExpandedNodeId& value);
    void SetStatusCode(CStatusCode value);
    void SetQualifiedName(const CQualifiedName& value);
    void SetLocalizedText(const CLocalizedText& value);
    void SetExtensionObject(const CExtensionObject& value);
    void SetDataValue(const CDataValue& value);
    void SetString(const wchar_t* value);
    // Stores a copy of the container; its type id and kind become the
    // variant's.
    void SetContainer(const BuiltInContainerBase& container);

    // The empty default of a data type (by DataTypeBaseTypeMap) and value
    // rank: -1/-2 scalar, 1/-3 empty array, 0/2 empty matrix with the given
    // dimensions, others empty. Arrays and matrices of Variant,
    // DiagnosticInfo or no type, and a scalar DiagnosticInfo, throw
    // BadNotImplemented. (Defined with the map.)
    void SetDefaultValue(const CNodeId& dataType, int32_t valueRank,
                         const BuiltInArray<uint32_t>* arrayDimensions = nullptr);

    // The scalar getters need the built-in type and kind 0, the array
    // getters kind 1 (an array, not a matrix); otherwise they throw
    // CInvalidTypeException "Invalid type" and change nothing.
    Boolean& GetBoolean() { return Scalar<Boolean>(); }
    const Boolean& GetBoolean() const { return Scalar<Boolean>(); }
    int8_t& GetSByte() { return Scalar<int8_t>(); }
    const int8_t& GetSByte() const { return Scalar<int8_t>(); }
    uint8_t& GetByte() { return Scalar<uint8_t>(); }
    const uint8_t& GetByte() const { return Scalar<uint8_t>(); }
    int16_t& GetInt16() { return Scalar<int16_t>(); }
    const int16_t& GetInt16() const { return Scalar<int16_t>(); }
    uint16_t& GetUInt16() { return Scalar<uint16_t>(); }
    const uint16_t& GetUInt16() const { return Scalar<uint16_t>(); }
    int32_t& GetInt32() { return Scalar<int32_t>(); }
    const int32_t& GetInt32() const { return Scalar<int32_t>(); }
    uint32_t& GetUInt32() { return Scalar<uint32_t>(); }
    const uint32_t& GetUInt32() const { return Scalar<uint32_t>(); }
    int64_t& GetInt64() { return Scalar<int64_t>(); }
    const int64_t& GetInt64() const { return Scalar<int64_t>(); }
    uint64_t& GetUInt64() { return Scalar<uint64_t>(); }
    const uint64_t& GetUInt64() const { return Scalar<uint64_t>(); }
    float& GetFloat() { return Scalar<float>(); }
    const float& GetFloat() const { return Scalar<float>(); }
    double& GetDouble() { return Scalar<double>(); }
    const double& GetDouble() const { return Scalar<double>(); }
    std::wstring& GetString() { return Scalar<std::wstring>(); }
    const std::wstring& GetString() const { return Scalar<std::wstring>(); }
    DateTime& GetDateTime() { return Scalar<DateTime>(); }
    const DateTime& GetDateTime() const { return Scalar<DateTime>(); }
    CGuid& GetGuid() { return Scalar<CGuid>(); }
    const CGuid& GetGuid() const { return Scalar<CGuid>(); }
    CByteString& GetByteString() { return Scalar<CByteString>(); }
    const CByteString& GetByteString() const { return Scalar<CByteString>(); }
    CXmlElement& GetXmlElement() { return Scalar<CXmlElement>(); }
    const CXmlElement& GetXmlElement() const { return Scalar<CXmlElement>(); }
    CNodeId& GetNodeId() { return Scalar<CNodeId>(); }
    const CNodeId& GetNodeId() const { return Scalar<CNodeId>(); }
    CExpandedNodeId& GetExpandedNodeId() { return Scalar<CExpandedNodeId>(); }
    const CExpandedNodeId& GetExpandedNodeId() const { return Scalar<CExpandedNodeId>(); }
    CStatusCode& GetStatusCode() { return Scalar<CStatusCode>(); }
    const CStatusCode& GetStatusCode() const { return Scalar<CStatusCode>(); }
    CQualifiedName& GetQualifiedName() { return Scalar<CQualifiedName>(); }
    const CQualifiedName& GetQualifiedName() const { return Scalar<CQualifiedName>(); }
    CLocalizedText& GetLocalizedText() { return Scalar<CLocalizedText>(); }
    const CLocalizedText& GetLocalizedText() const { return Scalar<CLocalizedText>(); }
    CExtensionObject& GetExtensionObject() { return Scalar<CExtensionObject>(); }
    const CExtensionObject& GetExtensionObject() const { return Scalar<CExtensionObject>(); }
    CDataValue& GetDataValue() { return Scalar<CDataValue>(); }
    const CDataValue& GetDataValue() const { return Scalar<CDataValue>(); }

    BuiltInArray<Boolean>& GetBooleanArray() { return Array<Boolean>(); }
    const BuiltInArray<Boolean>& GetBooleanArray() const { return Array<Boolean>(); }
    BuiltInArray<int8_t>& GetSByteArray() { return Array<int8_t>(); }
    const BuiltInArray<int8_t>& GetSByteArray() const { return Array<int8_t>(); }
    BuiltInArray<uint8_t>& GetByteArray() { return Array<uint8_t>(); }
    const BuiltInArray<uint8_t>& GetByteArray() const { return Array<uint8_t>(); }
    BuiltInArray<int16_t>& GetInt16Array() { return Array<int16_t>(); }
    const BuiltInArray<int16_t>& GetInt16Array() const { return Array<int16_t>(); }
    BuiltInArray<uint16_t>& GetUInt16Array() { return Array<uint16_t>(); }
    const BuiltInArray<uint16_t>& GetUInt16Array() const { return Array<uint16_t>(); }
    BuiltInArray<int32_t>& GetInt32Array() { return Array<int32_t>(); }
    const BuiltInArray<int32_t>& GetInt32Array() const { return Array<int32_t>(); }
    BuiltInArray<uint32_t>& GetUInt32Array() { return Array<uint32_t>(); }
    const BuiltInArray<uint32_t>& GetUInt32Array() const { return Array<uint32_t>(); }
    BuiltInArray<int64_t>& GetInt64Array() { return Array<int64_t>(); }
    const BuiltInArray<int64_t>& GetInt64Array() const { return Array<int64_t>(); }
    BuiltInArray<uint64_t>& GetUInt64Array() { return Array<uint64_t>(); }
    const BuiltInArray<uint64_t>& GetUInt64Array() const { return Array<uint64_t>(); }
    BuiltInArray<float>& GetFloatArray() { return Array<float>(); }
    const BuiltInArray<float>& GetFloatArray() const { return Array<float>(); }
    BuiltInArray<double>& GetDoubleArray() { return Array<double>(); }
    const BuiltInArray<double>& GetDoubleArray() const { return Array<double>(); }
    BuiltInArray<std::wstring>& GetStringArray() { return Array<std::wstring>(); }
    const BuiltInArray<std::wstring>& GetStringArray() const { return Array<std::wstring>(); }
    BuiltInArray<DateTime>& GetDateTimeArray() { return Array<DateTime>(); }
    const BuiltInArray<DateTime>& GetDateTimeArray() const { return Array<DateTime>(); }
    BuiltInArray<CGuid>& GetGuidArray() { return Array<CGuid>(); }
    const BuiltInArray<CGuid>& GetGuidArray() const { return Array<CGuid>(); }
    BuiltInArray<CByteString>& GetByteStringArray() { return Array<CByteString>(); }
    const BuiltInArray<CByteString>& GetByteStringArray() const { return Array<CByteString>(); }
    BuiltInArray<CXmlElement>& GetXmlElementArray() { return Array<CXmlElement>(); }
    const BuiltInArray<CXmlElement>& GetXmlElementArray() const { return Array<CXmlElement>(); }
    BuiltInArray<CNodeId>& GetNodeIdArray() { return Array<CNodeId>(); }
    const BuiltInArray<CNodeId>& GetNodeIdArray() const { return Array<CNodeId>(); }
    BuiltInArray<CExpandedNodeId>& GetExpandedNodeIdArray() { return Array<CExpandedNodeId>(); }
    const BuiltInArray<CExpandedNodeId>& GetExpandedNodeIdArray() const { return Array<CExpandedNodeId>(); }
    BuiltInArray<CStatusCode>& GetStatusCodeArray() { return Array<CStatusCode>(); }
    const BuiltInArray<CStatusCode>& GetStatusCodeArray() const { return Array<CStatusCode>(); }
    BuiltInArray<CQualifiedName>& GetQualifiedNameArray() { return Array<CQualifiedName>(); }
    const BuiltInArray<CQualifiedName>& GetQualifiedNameArray() const { return Array<CQualifiedName>(); }
    BuiltInArray<CLocalizedText>& GetLocalizedTextArray() { return Array<CLocalizedText>(); }
    const BuiltInArray<CLocalizedText>& GetLocalizedTextArray() const { return Array<CLocalizedText>(); }
    BuiltInArray<CExtensionObject>& GetExtensionObjectArray() { return Array<CExtensionObject>(); }
    const BuiltInArray<CExtensionObject>& GetExtensionObjectArray() const { return Array<CExtensionObject>(); }
    BuiltInArray<CDataValue>& GetDataValueArray() { return Array<CDataValue>(); }
    const BuiltInArray<CDataValue>& GetDataValueArray() const { return Array<CDataValue>(); }
    BuiltInArray<CVariant>& GetVariantArray() { return Array<CVariant>(); }
    const BuiltInArray<CVariant>& GetVariantArray() const { return Array<CVariant>(); }

    // The array or matrix of any element type (kind 1 or 2); a scalar or
    // an empty variant throws CInvalidTypeException "Invalid type".
    const BuiltInContainerBase& GetContainer() const;
    // Any element type, kind 2.
    BuiltInContainerBase& GetMatrix();
    const BuiltInContainerBase& GetMatrix() const;
    BuiltInMatrix<CVariant>& GetVariantMatrix();
    const BuiltInMatrix<CVariant>& GetVariantMatrix() const;

    // Negative, zero or positive: by type id, then kind, then value (see
    // the class comment). Two empty variants throw "Invalid type".
    int32_t Compare(const CVariant& other) const;
    bool operator<(const CVariant& other) const { return Compare(other) < 0; }

private:
    // Writes the inner value of a Variant in a Variant.
    friend std::ostream& operator<<(std::ostream& stream, const CVariant& value);

    template <class T>
    T& Scalar();
    template <class T>
    const T& Scalar() const;
    template <class T>
    BuiltInArray<T>& Array();
    template <class T>
    const BuiltInArray<T>& Array() const;
    template <class T>
    void SetScalar(const T& value);

    // The stored object (the scalar, BuiltInArray<T> or BuiltInMatrix<T>),
    // in the variant or behind the pointer kept there.
    template <class S>
    S& Stored() const;
    // Builds the stored object of an empty variant; it stays empty when
    // that throws.
    template <class S, class... Args>
    void Emplace(int32_t builtInType, int32_t kind, Args&&... args);
    void* HeapPointer() const;
    bool HoldsPlainBytes() const;
    BuiltInContainerBase& Container() const;
    // Takes the source's value into this empty variant and leaves the
    // source empty.
    void TakeValue(CVariant& source) noexcept;
    void CopyFrom(const CVariant& other);
    bool HoldsNestedVariants() const;
    void MoveNestedVariantsInto(std::vector<CVariant>& pending);
    void ReleaseValue() noexcept;

    int32_t m_builtInType = BuiltInType_Null;
    int32_t m_kind = ArrayKind_Scalar;
    // The inline value, or the owning pointer to the heap value.
    alignas(8) std::byte m_value[kInlineBytes] = {};
};

// A scalar Double of milliseconds as 100-ns ticks (the milliseconds
// truncated toward zero first). Any other value: BadNotSupported; NaN,
// infinities and counts beyond 64 bits: BadOutOfRange.
int64_t VariantToDuration(const CVariant& value);

}  // namespace Opc::Ua
