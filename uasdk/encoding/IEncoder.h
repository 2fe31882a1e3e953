// IEncoder: the writer through which every structure and service message
// writes itself field by field, naming each field.
//
// Every operation takes, last, an optional size accumulator: when it is
// given nothing is written and the encoded size of the value is added to it.
// Failures are exceptions (CStatusCodeException with the code of the
// failing step).
//
// The operations come in a fixed order: the array operation of built-in type
// id t (1 Boolean ... 25 DiagnosticInfo) is the (30 - t)th, the scalar one
// the (55 - t)th.
#pragma once

#include <cstdint>
#include <string>

#include "uasdk/base/DateTime.h"

namespace Opc::Ua {

// Forward declarations are enough here because the operations take these types by pointer only.
// That keeps this header free of the value types' definitions, which may then include it
// themselves without a cycle. Code that looks inside a value, as CMsgTracer does, has to include
// the defining header. The template must keep exactly one type parameter, or this declaration no
// longer matches its definition.
template <class T>
class BuiltInArray;
// Element type of Boolean arrays only; the scalar operation takes a plain bool. An implementation
// therefore meets both types and needs a way to handle each, such as the two Put overloads of the
// message tracer.
struct Boolean;
class CGuid;
class CByteString;
class CXmlElement;
class CNodeId;
class CExpandedNodeId;
class CStatusCode;
class CQualifiedName;
class CLocalizedText;
class CExtensionObject;
class CDataValue;
class CVariant;
class CDiagnosticInfo;
// These three stand for generated structures and for arrays whose element type the encoder does
// not know at compile time. An encoder reaches the contents through their virtual operations: it
// calls Encode on a structure, which calls back into the encoder once per field, and so nested
// structures are handled by recursion.
class IEncodeable;
class IEncodeableArray;
class IEnumeratedArray;
// Declared with struct to agree with the definitions. The Microsoft compiler makes the class key
// part of a function's decorated name, so declaring one of these as class elsewhere can end in
// unresolved symbols at link time.
struct EncodeableTypeDescriptor;
struct EnumTypeDescriptor;

// Every function of IEncoder, declared once: IEncoder itself declares them
// pure (PEXOL_IENCODER_FUNCTIONS(virtual, = 0)), an encoder declares its
// overrides with PEXOL_IENCODER_FUNCTIONS(, override).
#define PEXOL_IENCODER_FUNCTIONS(head, tail)                                                                           \
    head void WriteEncodeableArray(const IEncodeableArray* array, const EncodeableTypeDescriptor* type,                \
                                   const char* fieldName, int32_t* size) tail;                                         \
    head void WriteEncodeable(const IEncodeable* value, const EncodeableTypeDescriptor* type, const char* fieldName,   \
                              int32_t* size) tail;                                                                     \
    head void WriteEnumeratedArray(const IEnumeratedArray* array, const char* fieldName, int32_t* size) tail;          \
    head void WriteEnumerated(const int32_t* value, const EnumTypeDescriptor* type, const char* fieldName,             \
                              int32_t* size) tail;                                                                     \
    head void WriteDiagnosticInfoArray(const BuiltInArray<CDiagnosticInfo>* array, const char* fieldName,              \
                                       int32_t* size) tail;                                                            \
    head void WriteVariantArray(const BuiltInArray<CVariant>* array, const char* fieldName, int32_t* size) tail;       \
    head void WriteDataValueArray(const BuiltInArray<CDataValue>* array, const char* fieldName, int32_t* size) tail;   \
    head void WriteExtensionObjectArray(const BuiltInArray<CExtensionObject>* array, const char* fieldName,            \
                                        int32_t* size) tail;                                                           \
    head void WriteLocalizedTextArray(const BuiltInArray<CLocalizedText>* array, const char* fieldName, int32_t* size) \
        tail;                                                                                                          \
    head void WriteQualifiedNameArray(const BuiltInArray<CQualifiedName>* array, const char* fieldName, int32_t* size) \
        tail;                                                                                                          \
    head void WriteStatusCodeArray(const BuiltInArray<CStatusCode>* array, const char* fieldName, int32_t* size) tail; \
    head void WriteExpandedNodeIdArray(const BuiltInArray<CExpandedNodeId>* array, const char* fieldName,              \
                                       int32_t* size) tail;                                                            \
    head void WriteNodeIdArray(const BuiltInArray<CNodeId>* array, const char* fieldName, int32_t* size) tail;         \
    head void WriteXmlElementArray(const BuiltInArray<CXmlElement>* array, const char* fieldName, int32_t* size) tail; \
    head void WriteByteStringArray(const BuiltInArray<CByteString>* array, const char* fieldName, int32_t* size) tail; \
    head void WriteGuidArray(const BuiltInArray<CGuid>* array, const char* fieldName, int32_t* size) tail;             \
    head void WriteDateTimeArray(const BuiltInArray<DateTime>* array, const char* fieldName, int32_t* size) tail;      \
    head void WriteStringArray(const BuiltInArray<std::wstring>* array, const char* fieldName, int32_t* size) tail;    \
    head void WriteDoubleArray(const BuiltInArray<double>* array, const char* fieldName, int32_t* size) tail;          \
    head void WriteFloatArray(const BuiltInArray<float>* array, const char* fieldName, int32_t* size) tail;            \
    head void WriteUInt64Array(const BuiltInArray<uint64_t>* array, const char* fieldName, int32_t* size) tail;        \
    head void WriteInt64Array(const BuiltInArray<int64_t>* array, const char* fieldName, int32_t* size) tail;          \
    head void WriteUInt32Array(const BuiltInArray<uint32_t>* array, const char* fieldName, int32_t* size) tail;        \
    head void WriteInt32Array(const BuiltInArray<int32_t>* array, const char* fieldName, int32_t* size) tail;          \
    head void WriteUInt16Array(const BuiltInArray<uint16_t>* array, const char* fieldName, int32_t* size) tail;        \
    head void WriteInt16Array(const BuiltInArray<int16_t>* array, const char* fieldName, int32_t* size) tail;          \
    head void WriteByteArray(const BuiltInArray<uint8_t>* array, const char* fieldName, int32_t* size) tail;           \
    head void WriteSByteArray(const BuiltInArray<int8_t>* array, const char* fieldName, int32_t* size) tail;           \
    head void WriteBooleanArray(const BuiltInArray<Boolean>* array, const char* fieldName, int32_t* size) tail;        \
    head void WriteDiagnosticInfo(const CDiagnosticInfo* value, const char* fieldName, int32_t* size) tail;            \
    head void WriteVariant(const CVariant* value, const char* fieldName, int32_t* size) tail;                          \
    head void WriteDataValue(const CDataValue* value, const char* fieldName, int32_t* size) tail;                      \
    head void WriteExtensionObject(const CExtensionObject* value, const char* fieldName, int32_t* size) tail;          \
    head void WriteLocalizedText(const CLocalizedText* value, const char* fieldName, int32_t* size) tail;              \
    head void WriteQualifiedName(const CQualifiedName* value, const char* fieldName, int32_t* size) tail;              \
    head void WriteStatusCode(const CStatusCode* value, const char* fieldName, int32_t* size) tail;                    \
    head void WriteExpandedNodeId(const CExpandedNodeId* value, const char* fieldName, int32_t* size) tail;            \
    head void WriteNodeId(const CNodeId* value, const char* fieldName, int32_t* size) tail;                            \
    head void WriteXmlElement(const CXmlElement* value, const char* fieldName, int32_t* size) tail;                    \
    head void WriteByteString(const CByteString* value, const char* fieldName, int32_t* size) tail;                    \
    head void WriteGuid(const CGuid* value, const char* fieldName, int32_t* size) tail;                                \
    head void WriteDateTime(const DateTime* value, const char* fieldName, int32_t* size) tail;                         \
    head void WriteString(const std::wstring* value, const char* fieldName, int32_t* size) tail;                       \
    head void WriteDouble(const double* value, const char* fieldName, int32_t* size) tail;                             \
    head void WriteFloat(const float* value, const char* fieldName, int32_t* size) tail;                               \
    head void WriteUInt64(const uint64_t* value, const char* fieldName, int32_t* size) tail;                           \
    head void WriteInt64(const int64_t* value, const char* fieldName, int32_t* size) tail;                             \
    head void WriteUInt32(const uint32_t* value, const char* fieldName, int32_t* size) tail;                           \
    head void WriteInt32(const int32_t* value, const char* fieldName, int32_t* size) tail;                             \
    head void WriteUInt16(const uint16_t* value, const char* fieldName, int32_t* size) tail;                           \
    head void WriteInt16(const int16_t* value, const char* fieldName, int32_t* size) tail;                             \
    head void WriteByte(const uint8_t* value, const char* fieldName, int32_t* size) tail;                              \
    head void WriteSByte(const int8_t* value, const char* fieldName, int32_t* size) tail;                              \
    head void WriteBoolean(const bool* value, const char* fieldName, int32_t* size) tail;

// Values drive the encoder: a structure's Encode calls one operation per field, and the encoder
// decides what becomes of it. The accumulator is added to, not set, so the caller starts it at 0
// and passes the same one along: in the binary encoding a UInt32 and then a Double leave 4 + 8 =
// 12 in it. The sum is an int32_t and must stay within that range. An implementation with no
// encoded size to report may ignore the accumulator, as CMsgTracer does.
class IEncoder {
public:
    // Expands to 54 pure functions: four for structures and enumerations, 25 for arrays and 25 for
    // scalars. LocalizedText, id 21, gives the 9th and the 34th. The macro supplies the
    // semicolons, so none follows here. A function added to the macro is declared at once in each
    // class that uses it, and each of those must then define it. Place matters as well: an
    // insertion anywhere but at the end shifts the functions behind it and breaks the rule that
    // ties position to type id.
    PEXOL_IENCODER_FUNCTIONS(virtual, = 0)

protected:
    // Only a derived class can create or copy this part. There is no data in it, so whether
    // copying an encoder makes sense is for the concrete class to decide; CMsgTracer deletes its
    // copy operations.
    IEncoder() = default;
    IEncoder(const IEncoder&) = default;
    IEncoder& operator=(const IEncoder&) = default;
    // Not virtual, and protected so that this does no harm: a delete through an IEncoder pointer
    // is rejected by the compiler instead of skipping the derived destructor. Encoders are owned
    // by their concrete type and passed on as IEncoder references. Making it virtual would add a
    // table entry in front of or between the operations, depending on where it is declared.
    ~IEncoder() = default;
};

}  // namespace Opc::Ua
