// CMsgTracer: writes a readable dump of a service message into the trace
// when the message's service bit is on in the trace service's message mask.
// It is an IEncoder that prints one indented line per field instead of
// encoding; the constructor does the whole dump. Nothing escapes it: a
// failure while dumping drops the dump.
//
// The indentation grows as deep as the message nests.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "uasdk/encoding/IEncoder.h"

namespace Opc::Ua {

// Encodeable type id of a request or response -> its service's bit of the
// message mask (ServiceFault: bit 63). Built on first use, never changed.
const std::map<uint32_t, uint64_t>& ServiceTraceMaskTable();

class CMsgTracer : public IEncoder {
public:
    // With full false only "{ <type name> }" is traced.
    CMsgTracer(const IEncodeable* message, bool full);
    ~CMsgTracer() = default;
    CMsgTracer(const CMsgTracer&) = delete;
    CMsgTracer& operator=(const CMsgTracer&) = delete;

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
    void Raise() { m_indent.append(4, ' '); }
    void Lower() { m_indent.resize(m_indent.size() >= 4 ? m_indent.size() - 4 : 0); }
    template <class T>
    void Field(const char* fieldName, const T& value);
    void ExtensionObjectField(const char* fieldName, const CExtensionObject& value);
    void VariantField(const char* fieldName, const CVariant& value);
    template <class T, class F>
    void ListArray(const BuiltInArray<T>* array, const char* fieldName, F element);
    template <class T>
    void NumberArray(const BuiltInArray<T>* array, const char* fieldName);

    std::ostringstream m_text;
    std::string m_indent;
    bool m_serviceResultSeen = false;
    uint32_t m_serviceResult = 0;
};

}  // namespace Opc::Ua
