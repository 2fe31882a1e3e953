// CEncoder: IEncoder over the stack's binary encoder object. The stack
// writes the primitive built-in types; DataValues, Variants, arrays and
// structures are composed here in the OPC UA Binary layout. Runs of fixed-
// size fields (number arrays, the time stamps of a DataValue, a scalar
// number with its encoding byte) are put together here and handed to the
// stack in one call.
//
// A CEncoder wraps the stack encoder for one record callback; it does not
// own it. Nesting of variants, data values and structures is bounded by the
// stack's maximum recursion depth (BadEncodingLimitsExceeded).
#pragma once

#include "platform/uastack/opcua_encoder.h"
#include "uasdk/encoding/IEncoder.h"

namespace Opc::Ua {

class CEncoder : public IEncoder {
public:
    explicit CEncoder(OpcUa_Encoder* encoder) : m_encoder(*encoder) {}

    void WriteEncodeableArray(const IEncodeableArray* array, const EncodeableTypeDescriptor* type,
                              const char* fieldName, int32_t* size) override;
    void WriteEncodeable(const IEncodeable* value, const EncodeableTypeDescriptor* type, const char* fieldName,
                         int32_t* size) override;
    void WriteEnumeratedArray(const IEnumeratedArray* array, const char* fieldName, int32_t* size) override;
    void WriteEnumerated(const int32_t* value, const EnumTypeDescriptor* type, const char* fieldName,
                         int32_t* size) override;
    void WriteDiagnosticInfoArray(const BuiltInArray<CDiagnosticInfo>* array, const char* fieldName,
                                  int32_t* size) override;
    void WriteVariantArray(const BuiltInArray<CVariant>* array, const char* fieldName, int32_t* size) override;
    void WriteDataValueArray(const BuiltInArray<CDataValue>* array, const char* fieldName, int32_t* size) override;
    void WriteExtensionObjectArray(const BuiltInArray<CExtensionObject>* array, const char* fieldName,
                                   int32_t* size) override;
    void WriteLocalizedTextArray(const BuiltInArray<CLocalizedText>* array, const char* fieldName,
                                 int32_t* size) override;
    void WriteQualifiedNameArray(const BuiltInArray<CQualifiedName>* array, const char* fieldName,
                                 int32_t* size) override;
    void WriteStatusCodeArray(const BuiltInArray<CStatusCode>* array, const char* fieldName, int32_t* size) override;
    void WriteExpandedNodeIdArray(const BuiltInArray<CExpandedNodeId>* array, const char* fieldName,
                                  int32_t* size) override;
    void WriteNodeIdArray(const BuiltInArray<CNodeId>* array, const char* fieldName, int32_t* size) override;
    void WriteXmlElementArray(const BuiltInArray<CXmlElement>* array, const char* fieldName, int32_t* size) override;
    void WriteByteStringArray(const BuiltInArray<CByteString>* array, const char* fieldName, int32_t* size) override;
    void WriteGuidArray(const BuiltInArray<CGuid>* array, const char* fieldName, int32_t* size) override;
    void WriteDateTimeArray(const BuiltInArray<DateTime>* array, const char* fieldName, int32_t* size) override;
    void WriteStringArray(const BuiltInArray<std::wstring>* array, const char* fieldName, int32_t* size) override;
    void WriteDoubleArray(const BuiltInArray<double>* array, const char* fieldName, int32_t* size) override;
    void WriteFloatArray(const BuiltInArray<float>* array, const char* fieldName, int32_t* size) override;
    void WriteUInt64Array(const BuiltInArray<uint64_t>* array, const char* fieldName, int32_t* size) override;
    void WriteInt64Array(const BuiltInArray<int64_t>* array, const char* fieldName, int32_t* size) override;
    void WriteUInt32Array(const BuiltInArray<uint32_t>* array, const char* fieldName, int32_t* size) override;
    void WriteInt32Array(const BuiltInArray<int32_t>* array, const char* fieldName, int32_t* size) override;
    void WriteUInt16Array(const BuiltInArray<uint16_t>* array, const char* fieldName, int32_t* size) override;
    void WriteInt16Array(const BuiltInArray<int16_t>* array, const char* fieldName, int32_t* size) override;
    void WriteByteArray(const BuiltInArray<uint8_t>* array, const char* fieldName, int32_t* size) override;
    void WriteSByteArray(const BuiltInArray<int8_t>* array, const char* fieldName, int32_t* size) override;
    void WriteBooleanArray(const BuiltInArray<Boolean>* array, const char* fieldName, int32_t* size) override;
    void WriteDiagnosticInfo(const CDiagnosticInfo* value, const char* fieldName, int32_t* size) override;
    void WriteVariant(const CVariant* value, const char* fieldName, int32_t* size) override;
    void WriteDataValue(const CDataValue* value, const char* fieldName, int32_t* size) override;
    void WriteExtensionObject(const CExtensionObject* value, const char* fieldName, int32_t* size) override;
    void WriteLocalizedText(const CLocalizedText* value, const char* fieldName, int32_t* size) override;
    void WriteQualifiedName(const CQualifiedName* value, const char* fieldName, int32_t* size) override;
    void WriteStatusCode(const CStatusCode* value, const char* fieldName, int32_t* size) override;
    void WriteExpandedNodeId(const CExpandedNodeId* value, const char* fieldName, int32_t* size) override;
    void WriteNodeId(const CNodeId* value, const char* fieldName, int32_t* size) override;
    void WriteXmlElement(const CXmlElement* value, const char* fieldName, int32_t* size) override;
    void WriteByteString(const CByteString* value, const char* fieldName, int32_t* size) override;
    void WriteGuid(const CGuid* value, const char* fieldName, int32_t* size) override;
    void WriteDateTime(const DateTime* value, const char* fieldName, int32_t* size) override;
    void WriteString(const std::wstring* value, const char* fieldName, int32_t* size) override;
    void WriteDouble(const double* value, const char* fieldName, int32_t* size) override;
    void WriteFloat(const float* value, const char* fieldName, int32_t* size) override;
    void WriteUInt64(const uint64_t* value, const char* fieldName, int32_t* size) override;
    void WriteInt64(const int64_t* value, const char* fieldName, int32_t* size) override;
    void WriteUInt32(const uint32_t* value, const char* fieldName, int32_t* size) override;
    void WriteInt32(const int32_t* value, const char* fieldName, int32_t* size) override;
    void WriteUInt16(const uint16_t* value, const char* fieldName, int32_t* size) override;
    void WriteInt16(const int16_t* value, const char* fieldName, int32_t* size) override;
    void WriteByte(const uint8_t* value, const char* fieldName, int32_t* size) override;
    void WriteSByte(const int8_t* value, const char* fieldName, int32_t* size) override;
    void WriteBoolean(const bool* value, const char* fieldName, int32_t* size) override;

private:
    template <class T>
    void WriteArray(const BuiltInArray<T>* array, int32_t* size);

    OpcUa_Encoder& m_encoder;
};

}  // namespace Opc::Ua
