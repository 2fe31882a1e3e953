// IDecoder: the reader through which every structure and service message
// reads itself back, field by field, in the order of IEncoder's operations
// (without the size accumulator). Failures are exceptions; fields read
// before a failure keep what was read.
//
// Decode into fresh values: a null or empty string or byte string, an array
// of length 0 or -1 and an absent part of a DataValue leave the target as it
// was.
#pragma once

#include <cstdint>
#include <string>

#include "uasdk/encoding/IEncoder.h"

namespace Opc::Ua {

// Mirror of IEncoder: operation n here reads what operation n there writes, so both lists must
// change together. A type that writes a UInt32 and then a String has to read them in that same
// order, because a binary stream carries no field names that could reveal a swap. No operation
// returns a status, so a caller that gets control back normally may go on to the next field.
class IDecoder {
public:
    virtual void ReadEncodeableArray(IEncodeableArray* array, const EncodeableTypeDescriptor* type,
                                     const char* fieldName) = 0;
    // The caller supplies the object to fill. It comes as a pointer to the object itself, not to a
    // pointer, so an implementation cannot hand back a different one.
    virtual void ReadEncodeable(IEncodeable* value, const EncodeableTypeDescriptor* type, const char* fieldName) = 0;
    // Unlike ReadEnumerated this takes no descriptor, so an implementation has only the array
    // object and the field name to go by.
    virtual void ReadEnumeratedArray(IEnumeratedArray* array, const char* fieldName) = 0;
    // The target is a plain int32_t, the width of EnumValueDescriptor::Value. A number the
    // descriptor does not list can therefore be stored as it is, and FindName then answers null
    // for it.
    virtual void ReadEnumerated(int32_t* value, const EnumTypeDescriptor* type, const char* fieldName) = 0;
    // From here on the position follows from the built-in type id, as in IEncoder. StatusCode has
    // id 19, so ReadStatusCodeArray is operation 30 - 19 = 11 and ReadStatusCode is operation 55 -
    // 19 = 36. An operation inserted in between would break this for all those after it.
    virtual void ReadDiagnosticInfoArray(BuiltInArray<CDiagnosticInfo>* array, const char* fieldName) = 0;
    virtual void ReadVariantArray(BuiltInArray<CVariant>* array, const char* fieldName) = 0;
    virtual void ReadDataValueArray(BuiltInArray<CDataValue>* array, const char* fieldName) = 0;
    virtual void ReadExtensionObjectArray(BuiltInArray<CExtensionObject>* array, const char* fieldName) = 0;
    virtual void ReadLocalizedTextArray(BuiltInArray<CLocalizedText>* array, const char* fieldName) = 0;
    virtual void ReadQualifiedNameArray(BuiltInArray<CQualifiedName>* array, const char* fieldName) = 0;
    virtual void ReadStatusCodeArray(BuiltInArray<CStatusCode>* array, const char* fieldName) = 0;
    virtual void ReadExpandedNodeIdArray(BuiltInArray<CExpandedNodeId>* array, const char* fieldName) = 0;
    virtual void ReadNodeIdArray(BuiltInArray<CNodeId>* array, const char* fieldName) = 0;
    virtual void ReadXmlElementArray(BuiltInArray<CXmlElement>* array, const char* fieldName) = 0;
    virtual void ReadByteStringArray(BuiltInArray<CByteString>* array, const char* fieldName) = 0;
    virtual void ReadGuidArray(BuiltInArray<CGuid>* array, const char* fieldName) = 0;
    virtual void ReadDateTimeArray(BuiltInArray<DateTime>* array, const char* fieldName) = 0;
    virtual void ReadStringArray(BuiltInArray<std::wstring>* array, const char* fieldName) = 0;
    virtual void ReadDoubleArray(BuiltInArray<double>* array, const char* fieldName) = 0;
    virtual void ReadFloatArray(BuiltInArray<float>* array, const char* fieldName) = 0;
    virtual void ReadUInt64Array(BuiltInArray<uint64_t>* array, const char* fieldName) = 0;
    virtual void ReadInt64Array(BuiltInArray<int64_t>* array, const char* fieldName) = 0;
    virtual void ReadUInt32Array(BuiltInArray<uint32_t>* array, const char* fieldName) = 0;
    virtual void ReadInt32Array(BuiltInArray<int32_t>* array, const char* fieldName) = 0;
    virtual void ReadUInt16Array(BuiltInArray<uint16_t>* array, const char* fieldName) = 0;
    virtual void ReadInt16Array(BuiltInArray<int16_t>* array, const char* fieldName) = 0;
    virtual void ReadByteArray(BuiltInArray<uint8_t>* array, const char* fieldName) = 0;
    virtual void ReadSByteArray(BuiltInArray<int8_t>* array, const char* fieldName) = 0;
    // Elements are of the SDK's own Boolean type, whereas ReadBoolean fills a plain bool. The two
    // are different C++ types, so a BuiltInArray of bool cannot be passed here.
    virtual void ReadBooleanArray(BuiltInArray<Boolean>* array, const char* fieldName) = 0;
    virtual void ReadDiagnosticInfo(CDiagnosticInfo* value, const char* fieldName) = 0;
    virtual void ReadVariant(CVariant* value, const char* fieldName) = 0;
    virtual void ReadDataValue(CDataValue* value, const char* fieldName) = 0;
    virtual void ReadExtensionObject(CExtensionObject* value, const char* fieldName) = 0;
    virtual void ReadLocalizedText(CLocalizedText* value, const char* fieldName) = 0;
    virtual void ReadQualifiedName(CQualifiedName* value, const char* fieldName) = 0;
    virtual void ReadStatusCode(CStatusCode* value, const char* fieldName) = 0;
    virtual void ReadExpandedNodeId(CExpandedNodeId* value, const char* fieldName) = 0;
    virtual void ReadNodeId(CNodeId* value, const char* fieldName) = 0;
    virtual void ReadXmlElement(CXmlElement* value, const char* fieldName) = 0;
    virtual void ReadByteString(CByteString* value, const char* fieldName) = 0;
    virtual void ReadGuid(CGuid* value, const char* fieldName) = 0;
    virtual void ReadDateTime(DateTime* value, const char* fieldName) = 0;
    virtual void ReadString(std::wstring* value, const char* fieldName) = 0;
    virtual void ReadDouble(double* value, const char* fieldName) = 0;
    virtual void ReadFloat(float* value, const char* fieldName) = 0;
    virtual void ReadUInt64(uint64_t* value, const char* fieldName) = 0;
    virtual void ReadInt64(int64_t* value, const char* fieldName) = 0;
    virtual void ReadUInt32(uint32_t* value, const char* fieldName) = 0;
    virtual void ReadInt32(int32_t* value, const char* fieldName) = 0;
    virtual void ReadUInt16(uint16_t* value, const char* fieldName) = 0;
    virtual void ReadInt16(int16_t* value, const char* fieldName) = 0;
    virtual void ReadByte(uint8_t* value, const char* fieldName) = 0;
    virtual void ReadSByte(int8_t* value, const char* fieldName) = 0;
    virtual void ReadBoolean(bool* value, const char* fieldName) = 0;

protected:
    // Construction and copying are open to derived classes only. The interface holds no data, so
    // copying this part copies no reading position or other state.
    IDecoder() = default;
    IDecoder(const IDecoder&) = default;
    IDecoder& operator=(const IDecoder&) = default;
    // Protected and not virtual: deleting a decoder through an IDecoder pointer does not compile,
    // so whoever owns one must hold it by its concrete type. A virtual destructor would also take
    // a place among the operations.
    ~IDecoder() = default;
};

}  // namespace Opc::Ua
