#pragma once
/* The built-in value structures of OPC UA as the stack holds them, with
 * their Initialize and Clear functions. Initialize gives the empty value;
 * Clear frees what the structure owns (from the stack's heap, see
 * opcua_memory.h) and leaves it empty again. */

#include "platform/uastack/opcua_platformdefs.h"
#include "platform/uastack/opcua_statuscodes.h"

OPCUA_BEGIN_EXTERN_C

struct _OpcUa_EncodeableType;

/* Built-in type ids (the Variant encoding byte uses them). */
#define OpcUaId_Null 0
#define OpcUaId_Boolean 1
#define OpcUaId_SByte 2
#define OpcUaId_Byte 3
#define OpcUaId_Int16 4
#define OpcUaId_UInt16 5
#define OpcUaId_Int32 6
#define OpcUaId_UInt32 7
#define OpcUaId_Int64 8
#define OpcUaId_UInt64 9
#define OpcUaId_Float 10
#define OpcUaId_Double 11
#define OpcUaId_String 12
#define OpcUaId_DateTime 13
#define OpcUaId_Guid 14
#define OpcUaId_ByteString 15
#define OpcUaId_XmlElement 16
#define OpcUaId_NodeId 17
#define OpcUaId_ExpandedNodeId 18
#define OpcUaId_StatusCode 19
#define OpcUaId_QualifiedName 20
#define OpcUaId_LocalizedText 21
#define OpcUaId_ExtensionObject 22
#define OpcUaId_DataValue 23
#define OpcUaId_Variant 24
#define OpcUaId_DiagnosticInfo 25

/* 100-ns ticks since 1601-01-01 UTC, as on the wire. */
typedef OpcUa_Int64 OpcUa_DateTime;

/* ---- String: UTF-8, NUL-terminated. strContent NULL is the null string;
 * a non-null strContent of length 0 is the empty string. Use the functions
 * below rather than the fields to change one. */
typedef struct _OpcUa_String {
    OpcUa_UInt32 uFlags;  /* OPCUA_STRING_OWNED: strContent is freed by Clear */
    OpcUa_UInt32 uLength; /* bytes, without the NUL */
    OpcUa_CharA* strContent;
} OpcUa_String;
#define OPCUA_STRING_OWNED 0x1u

OpcUa_Void OpcUa_String_Initialize(OpcUa_String* pString);
OpcUa_Void OpcUa_String_Clear(OpcUa_String* pString);
/* The string takes over a NUL-terminated heap block and frees it on Clear.
 * What the string held before is cleared first. */
OpcUa_StatusCode OpcUa_String_AttachWithOwnership(OpcUa_String* pString, OpcUa_StringA strSource);
/* The string refers to text it does not own (a constant); nothing is freed. */
OpcUa_StatusCode OpcUa_String_AttachToString(OpcUa_String* pString, const OpcUa_CharA* strSource);
/* The string gets its own copy of the text (NULL gives the null string). */
OpcUa_StatusCode OpcUa_String_AttachCopy(OpcUa_String* pString, const OpcUa_CharA* strSource);
/* A deep copy; the destination is cleared first. */
OpcUa_StatusCode OpcUa_String_CopyTo(const OpcUa_String* pSource, OpcUa_String* pDestination);
/* The text, or NULL for the null string. */
const OpcUa_CharA* OpcUa_String_GetRawString(const OpcUa_String* pString);
OpcUa_UInt32 OpcUa_String_StrLen(const OpcUa_String* pString);
OpcUa_Boolean OpcUa_String_IsNull(const OpcUa_String* pString);
/* True for the null and the empty string. */
OpcUa_Boolean OpcUa_String_IsEmpty(const OpcUa_String* pString);

/* ---- ByteString: Length -1 with no Data is null; Data is owned. */
typedef struct _OpcUa_ByteString {
    OpcUa_Int32 Length;
    OpcUa_Byte* Data;
} OpcUa_ByteString;

OpcUa_Void OpcUa_ByteString_Initialize(OpcUa_ByteString* pValue);
OpcUa_Void OpcUa_ByteString_Clear(OpcUa_ByteString* pValue);
OpcUa_StatusCode OpcUa_ByteString_CopyTo(const OpcUa_ByteString* pSource, OpcUa_ByteString* pDestination);

/* XML element: UTF-8 bytes of an XML fragment, held as a byte string. */
typedef OpcUa_ByteString OpcUa_XmlElement;
#define OpcUa_XmlElement_Initialize OpcUa_ByteString_Initialize
#define OpcUa_XmlElement_Clear OpcUa_ByteString_Clear

/* ---- Guid, in the Windows GUID layout (Data1..3 little-endian on the wire). */
typedef struct _OpcUa_Guid {
    OpcUa_UInt32 Data1;
    OpcUa_UInt16 Data2;
    OpcUa_UInt16 Data3;
    OpcUa_Byte Data4[8];
} OpcUa_Guid;

OpcUa_Void OpcUa_Guid_Initialize(OpcUa_Guid* pValue);
OpcUa_Void OpcUa_Guid_Clear(OpcUa_Guid* pValue);
OpcUa_Boolean OpcUa_Guid_IsNull(const OpcUa_Guid* pValue);
/* A new heap text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (upper-case hex);
 * the caller releases it with OpcUa_Memory_Free. */
OpcUa_StatusCode OpcUa_Guid_ToString(const OpcUa_Guid* pGuid, OpcUa_CharA** pText);

/* ---- StatusCode and other plain values need no functions of their own. */

/* ---- NodeId. The null node id is numeric 0 in namespace 0. */
typedef enum _OpcUa_IdentifierType {
    OpcUa_IdentifierType_Numeric = 0,
    OpcUa_IdentifierType_String = 1,
    OpcUa_IdentifierType_Guid = 2,
    OpcUa_IdentifierType_Opaque = 3
} OpcUa_IdentifierType;

typedef struct _OpcUa_NodeId {
    OpcUa_UInt16 IdentifierType;
    OpcUa_UInt16 NamespaceIndex;
    union {
        OpcUa_UInt32 Numeric;
        OpcUa_String String;
        OpcUa_Guid* Guid; /* a heap block of its own */
        OpcUa_ByteString ByteString;
    } Identifier;
} OpcUa_NodeId;

OpcUa_Void OpcUa_NodeId_Initialize(OpcUa_NodeId* pValue);
OpcUa_Void OpcUa_NodeId_Clear(OpcUa_NodeId* pValue);
OpcUa_Boolean OpcUa_NodeId_IsNull(const OpcUa_NodeId* pValue);
OpcUa_StatusCode OpcUa_NodeId_CopyTo(const OpcUa_NodeId* pSource, OpcUa_NodeId* pDestination);

/* ---- ExpandedNodeId: a node id with an optional namespace URI and server. */
typedef struct _OpcUa_ExpandedNodeId {
    OpcUa_NodeId NodeId;
    OpcUa_String NamespaceUri;
    OpcUa_UInt32 ServerIndex;
} OpcUa_ExpandedNodeId;

OpcUa_Void OpcUa_ExpandedNodeId_Initialize(OpcUa_ExpandedNodeId* pValue);
OpcUa_Void OpcUa_ExpandedNodeId_Clear(OpcUa_ExpandedNodeId* pValue);

/* ---- QualifiedName */
typedef struct _OpcUa_QualifiedName {
    OpcUa_UInt16 NamespaceIndex;
    OpcUa_UInt16 Reserved;
    OpcUa_String Name;
} OpcUa_QualifiedName;

OpcUa_Void OpcUa_QualifiedName_Initialize(OpcUa_QualifiedName* pValue);
OpcUa_Void OpcUa_QualifiedName_Clear(OpcUa_QualifiedName* pValue);

/* ---- LocalizedText */
typedef struct _OpcUa_LocalizedText {
    OpcUa_String Locale;
    OpcUa_String Text;
} OpcUa_LocalizedText;

OpcUa_Void OpcUa_LocalizedText_Initialize(OpcUa_LocalizedText* pValue);
OpcUa_Void OpcUa_LocalizedText_Clear(OpcUa_LocalizedText* pValue);

/* ---- DiagnosticInfo. An index of -1 is absent; an inner status code of 0
 * (Good) is absent; InnerDiagnosticInfo is a heap block owned by its outer
 * record (the whole chain is freed by Clear of the outermost). */
typedef struct _OpcUa_DiagnosticInfo {
    OpcUa_Int32 SymbolicId;
    OpcUa_Int32 NamespaceUri;
    OpcUa_Int32 Locale;
    OpcUa_Int32 LocalizedText;
    OpcUa_String AdditionalInfo;
    OpcUa_StatusCode InnerStatusCode;
    struct _OpcUa_DiagnosticInfo* InnerDiagnosticInfo;
} OpcUa_DiagnosticInfo;

OpcUa_Void OpcUa_DiagnosticInfo_Initialize(OpcUa_DiagnosticInfo* pValue);
OpcUa_Void OpcUa_DiagnosticInfo_Clear(OpcUa_DiagnosticInfo* pValue);

/* ---- ExtensionObject */
typedef enum _OpcUa_ExtensionObjectEncoding {
    OpcUa_ExtensionObjectEncoding_None = 0,
    OpcUa_ExtensionObjectEncoding_Binary = 1,
    OpcUa_ExtensionObjectEncoding_Xml = 2,
    OpcUa_ExtensionObjectEncoding_EncodeableObject = 3
} OpcUa_ExtensionObjectEncoding;

typedef struct _OpcUa_ExtensionObject {
    /* For Binary and Xml the id of the body's encoding; for an encodeable
     * object it is taken from the object's type record when writing. */
    OpcUa_ExpandedNodeId TypeId;
    OpcUa_Int32 Encoding; /* OpcUa_ExtensionObjectEncoding */
    union {
        OpcUa_ByteString Binary;
        OpcUa_XmlElement Xml;
        struct {
            struct _OpcUa_EncodeableType* Type;
            OpcUa_Void* Object; /* made through the record (see opcua_encodeabletype.h) */
        } EncodeableObject;
    } Body;
    OpcUa_Int32 BodySize; /* encoded body length, set when read */
} OpcUa_ExtensionObject;

OpcUa_Void OpcUa_ExtensionObject_Initialize(OpcUa_ExtensionObject* pValue);
/* Frees the body too: an encodeable object through its record's Clear and
 * then the stack's heap. */
OpcUa_Void OpcUa_ExtensionObject_Clear(OpcUa_ExtensionObject* pValue);

/* ---- Variant and DataValue */
struct _OpcUa_Variant;
struct _OpcUa_DataValue;

/* Array elements of one built-in type, stored contiguously. */
typedef union _OpcUa_VariantArrayUnion {
    OpcUa_Void* Array;
    OpcUa_Boolean* BooleanArray;
    OpcUa_SByte* SByteArray;
    OpcUa_Byte* ByteArray;
    OpcUa_Int16* Int16Array;
    OpcUa_UInt16* UInt16Array;
    OpcUa_Int32* Int32Array;
    OpcUa_UInt32* UInt32Array;
    OpcUa_Int64* Int64Array;
    OpcUa_UInt64* UInt64Array;
    OpcUa_Float* FloatArray;
    OpcUa_Double* DoubleArray;
    OpcUa_String* StringArray;
    OpcUa_DateTime* DateTimeArray;
    OpcUa_Guid* GuidArray;
    OpcUa_ByteString* ByteStringArray;
    OpcUa_XmlElement* XmlElementArray;
    OpcUa_NodeId* NodeIdArray;
    OpcUa_ExpandedNodeId* ExpandedNodeIdArray;
    OpcUa_StatusCode* StatusCodeArray;
    OpcUa_QualifiedName* QualifiedNameArray;
    OpcUa_LocalizedText* LocalizedTextArray;
    OpcUa_ExtensionObject* ExtensionObjectArray;
    struct _OpcUa_DataValue* DataValueArray;
    struct _OpcUa_Variant* VariantArray;
    OpcUa_DiagnosticInfo* DiagnosticInfoArray;
} OpcUa_VariantArrayUnion;

typedef struct _OpcUa_VariantArrayValue {
    OpcUa_Int32 Length;
    OpcUa_VariantArrayUnion Value;
} OpcUa_VariantArrayValue;

/* A matrix: all elements in one array, then the dimension lengths, whose
 * product is the element count. */
typedef struct _OpcUa_VariantMatrixValue {
    OpcUa_Int32 NoOfDimensions;
    OpcUa_Int32* Dimensions;
    OpcUa_VariantArrayUnion Value;
} OpcUa_VariantMatrixValue;

typedef union _OpcUa_VariantUnion {
    OpcUa_Boolean Boolean;
    OpcUa_SByte SByte;
    OpcUa_Byte Byte;
    OpcUa_Int16 Int16;
    OpcUa_UInt16 UInt16;
    OpcUa_Int32 Int32;
    OpcUa_UInt32 UInt32;
    OpcUa_Int64 Int64;
    OpcUa_UInt64 UInt64;
    OpcUa_Float Float;
    OpcUa_Double Double;
    OpcUa_DateTime DateTime;
    OpcUa_String String;
    OpcUa_Guid* Guid;
    OpcUa_ByteString ByteString;
    OpcUa_XmlElement XmlElement;
    OpcUa_NodeId* NodeId;
    OpcUa_ExpandedNodeId* ExpandedNodeId;
    OpcUa_StatusCode StatusCode;
    OpcUa_QualifiedName* QualifiedName;
    OpcUa_LocalizedText* LocalizedText;
    OpcUa_ExtensionObject* ExtensionObject;
    struct _OpcUa_DataValue* DataValue;
    OpcUa_DiagnosticInfo* DiagnosticInfo;
    OpcUa_VariantArrayValue Array;
    OpcUa_VariantMatrixValue Matrix;
} OpcUa_VariantUnion;

#define OpcUa_VariantArrayType_Scalar 0
#define OpcUa_VariantArrayType_Array 1
#define OpcUa_VariantArrayType_Matrix 2

/* Scalars of the larger types are separate heap blocks owned by the
 * variant (Guid, NodeId, ExpandedNodeId, QualifiedName, LocalizedText,
 * ExtensionObject, DataValue, DiagnosticInfo). A scalar Variant is not a
 * valid value. */
typedef struct _OpcUa_Variant {
    OpcUa_Byte Datatype;  /* built-in type id */
    OpcUa_Byte ArrayType; /* OpcUa_VariantArrayType_* */
    OpcUa_UInt16 Reserved;
    OpcUa_VariantUnion Value;
} OpcUa_Variant;

OpcUa_Void OpcUa_Variant_Initialize(OpcUa_Variant* pValue);
OpcUa_Void OpcUa_Variant_Clear(OpcUa_Variant* pValue);

typedef struct _OpcUa_DataValue {
    OpcUa_Variant Value;
    OpcUa_StatusCode StatusCode;
    OpcUa_DateTime SourceTimestamp;
    OpcUa_DateTime ServerTimestamp;
    OpcUa_UInt16 SourcePicoseconds;
    OpcUa_UInt16 ServerPicoseconds;
} OpcUa_DataValue;

OpcUa_Void OpcUa_DataValue_Initialize(OpcUa_DataValue* pValue);
OpcUa_Void OpcUa_DataValue_Clear(OpcUa_DataValue* pValue);

/* Size in bytes of one element of a built-in type as the stack stores it
 * in arrays (0 for Null or an unknown id). */
OpcUa_UInt32 OpcUa_BuiltInType_ElementSize(OpcUa_Byte builtInType);
/* Initialize/Clear of one element of a built-in type, e.g. for arrays. */
OpcUa_Void OpcUa_BuiltInType_Initialize(OpcUa_Byte builtInType, OpcUa_Void* pElement);
OpcUa_Void OpcUa_BuiltInType_Clear(OpcUa_Byte builtInType, OpcUa_Void* pElement);
/* Clears nCount elements and frees the array block; *ppArray becomes NULL. */
OpcUa_Void OpcUa_BuiltInType_ClearArray(OpcUa_Byte builtInType, OpcUa_Void** ppArray, OpcUa_Int32 nCount);

OPCUA_END_EXTERN_C
