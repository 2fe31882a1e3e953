// CDecoder: IDecoder over the stack's binary decoder object, the reading
// counterpart of CEncoder.
//
// Bytes come from outside: an array length is checked against the stack's
// maximum array length before anything is allocated, and no more elements
// are reserved up front than the bytes left in the stream can hold (at the
// element's smallest encoded size); past that they are added as they
// arrive, so a length the stream cannot back fails at the end of the
// stream, not in the allocator. Nesting
// of variants, data values and structures is bounded by the stack's maximum
// recursion depth. Both limits give BadEncodingLimitsExceeded.
#pragma once

#include "platform/uastack/opcua_decoder.h"
#include "uasdk/encoding/IDecoder.h"

namespace Opc::Ua {

class CDecoder : public IDecoder {
public:
    explicit CDecoder(OpcUa_Decoder* decoder) : m_decoder(*decoder) {}

    void ReadEncodeableArray(IEncodeableArray* array, const EncodeableTypeDescriptor* type,
                             const char* fieldName) override;
    void ReadEncodeable(IEncodeable* value, const EncodeableTypeDescriptor* type, const char* fieldName) override;
    void ReadEnumeratedArray(IEnumeratedArray* array, const char* fieldName) override;
    void ReadEnumerated(int32_t* value, const EnumTypeDescriptor* type, const char* fieldName) override;
    void ReadDiagnosticInfoArray(BuiltInArray<CDiagnosticInfo>* array, const char* fieldName) override;
    void ReadVariantArray(BuiltInArray<CVariant>* array, const char* fieldName) override;
    void ReadDataValueArray(BuiltInArray<CDataValue>* array, const char* fieldName) override;
    void ReadExtensionObjectArray(BuiltInArray<CExtensionObject>* array, const char* fieldName) override;
    void ReadLocalizedTextArray(BuiltInArray<CLocalizedText>* array, const char* fieldName) override;
    void ReadQualifiedNameArray(BuiltInArray<CQualifiedName>* array, const char* fieldName) override;
    void ReadStatusCodeArray(BuiltInArray<CStatusCode>* array, const char* fieldName) override;
    void ReadExpandedNodeIdArray(BuiltInArray<CExpandedNodeId>* array, const char* fieldName) override;
    void ReadNodeIdArray(BuiltInArray<CNodeId>* array, const char* fieldName) override;
    void ReadXmlElementArray(BuiltInArray<CXmlElement>* array, const char* fieldName) override;
    void ReadByteStringArray(BuiltInArray<CByteString>* array, const char* fieldName) override;
    void ReadGuidArray(BuiltInArray<CGuid>* array, const char* fieldName) override;
    void ReadDateTimeArray(BuiltInArray<DateTime>* array, const char* fieldName) override;
    void ReadStringArray(BuiltInArray<std::wstring>* array, const char* fieldName) override;
    void ReadDoubleArray(BuiltInArray<double>* array, const char* fieldName) override;
    void ReadFloatArray(BuiltInArray<float>* array, const char* fieldName) override;
    void ReadUInt64Array(BuiltInArray<uint64_t>* array, const char* fieldName) override;
    void ReadInt64Array(BuiltInArray<int64_t>* array, const char* fieldName) override;
    void ReadUInt32Array(BuiltInArray<uint32_t>* array, const char* fieldName) override;
    void ReadInt32Array(BuiltInArray<int32_t>* array, const char* fieldName) override;
    void ReadUInt16Array(BuiltInArray<uint16_t>* array, const char* fieldName) override;
    void ReadInt16Array(BuiltInArray<int16_t>* array, const char* fieldName) override;
    void ReadByteArray(BuiltInArray<uint8_t>* array, const char* fieldName) override;
    void ReadSByteArray(BuiltInArray<int8_t>* array, const char* fieldName) override;
    void ReadBooleanArray(BuiltInArray<Boolean>* array, const char* fieldName) override;
    void ReadDiagnosticInfo(CDiagnosticInfo* value, const char* fieldName) override;
    void ReadVariant(CVariant* value, const char* fieldName) override;
    void ReadDataValue(CDataValue* value, const char* fieldName) override;
    void ReadExtensionObject(CExtensionObject* value, const char* fieldName) override;
    void ReadLocalizedText(CLocalizedText* value, const char* fieldName) override;
    void ReadQualifiedName(CQualifiedName* value, const char* fieldName) override;
    void ReadStatusCode(CStatusCode* value, const char* fieldName) override;
    void ReadExpandedNodeId(CExpandedNodeId* value, const char* fieldName) override;
    void ReadNodeId(CNodeId* value, const char* fieldName) override;
    void ReadXmlElement(CXmlElement* value, const char* fieldName) override;
    void ReadByteString(CByteString* value, const char* fieldName) override;
    void ReadGuid(CGuid* value, const char* fieldName) override;
    void ReadDateTime(DateTime* value, const char* fieldName) override;
    void ReadString(std::wstring* value, const char* fieldName) override;
    void ReadDouble(double* value, const char* fieldName) override;
    void ReadFloat(float* value, const char* fieldName) override;
    void ReadUInt64(uint64_t* value, const char* fieldName) override;
    void ReadInt64(int64_t* value, const char* fieldName) override;
    void ReadUInt32(uint32_t* value, const char* fieldName) override;
    void ReadInt32(int32_t* value, const char* fieldName) override;
    void ReadUInt16(uint16_t* value, const char* fieldName) override;
    void ReadInt16(int16_t* value, const char* fieldName) override;
    void ReadByte(uint8_t* value, const char* fieldName) override;
    void ReadSByte(int8_t* value, const char* fieldName) override;
    void ReadBoolean(bool* value, const char* fieldName) override;

private:
    template <class T>
    void ReadArray(BuiltInArray<T>* array);
    // The length of an array from the stream, checked against the limit.
    int32_t ReadArrayLength();

    OpcUa_Decoder& m_decoder;
};

}  // namespace Opc::Ua
