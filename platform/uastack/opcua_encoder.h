/*
 * Turns OPC UA values into their binary form through a table of C function pointers, so callers
 * depend on the table and not on the code that fills it. An encoder is created, opened on a stream
 * or on none, used for its writes, then closed and deleted. Scalar operations come first and array
 * operations follow in the same type order. A caller that needs a length ahead of its data
 * measures each field, adds up the sizes itself and then repeats the same calls with a null size
 * pointer. The message operation at the end has no size pointer and so cannot be measured this
 * way.
 */
#pragma once
/* The binary encoder: an object holding a table of operations, one per
 * built-in type. Every write takes the encoder, a field name (ignored by the
 * binary encoding), the value and a size pointer: with a non-null size
 * pointer nothing is written and the encoded size of that one value is
 * stored there (not added). Each returns a status code; only Bad fails.
 *
 * The first operations after the lifecycle ones come in this order:
 * Boolean ... ExtensionObject, DataValue, Variant, Encodeable, Enumerated;
 * callers that bind to the table by position rely on it. */

#include "platform/uastack/opcua_types.h"
#include "platform/uastack/opcua_encodeabletype.h"
#include "platform/uastack/opcua_messagecontext.h"
#include "platform/uastack/opcua_stream.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_Encoder OpcUa_Encoder;

/* Counted from WriteBoolean as slot 0, the scalars end with WriteEnumerated in slot 26, and the
   array form of a type sits 27 slots after its scalar: WriteInt32 is 5, WriteInt32Array is 32. A
   member inserted, removed or moved ahead of a slot shifts it, and a caller bound by position
   would then call the function of another type with no word from the compiler. New operations
   therefore belong at the end. */
struct _OpcUa_Encoder {
    /* No operation takes this handle itself; each gets the encoder pointer, from which the state
       can be reached. */
    OpcUa_Handle Handle; /* the encoder's own state */

    /* Binds the encoder to a stream (NULL: sizes only) and a context, which
     * are copied (the context) or borrowed (the stream) until Close. */
    OpcUa_StatusCode (*Open)(OpcUa_Encoder* pEncoder, OpcUa_OutputStream* pStream,
                             const OpcUa_MessageContext* pContext);
    /* Ends the borrowing of the stream, which must stay alive until then. The stream remains the
       caller's to close and delete. */
    OpcUa_Void (*Close)(OpcUa_Encoder* pEncoder);
    /* Takes the address of the caller's pointer, unlike the other operations, which take the
       encoder itself. It returns nothing, so a caller cannot learn of a failure here. */
    OpcUa_Void (*Delete)(OpcUa_Encoder** ppEncoder);

    /* The value comes by pointer even for a single byte. That gives the built-in types up to
       WriteVariant one call shape (encoder, name, value, size), in which only the type behind the
       value pointer differs. */
    OpcUa_StatusCode (*WriteBoolean)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                     const OpcUa_Boolean* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteSByte)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_SByte* pValue,
                                   OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteByte)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Byte* pValue,
                                  OpcUa_Int32* pSize);
    /* Integers of several bytes go out low byte first, whatever the byte order of the machine: 258
       (0x0102) becomes 02 01. */
    OpcUa_StatusCode (*WriteInt16)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int16* pValue,
                                   OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteUInt16)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_UInt16* pValue,
                                    OpcUa_Int32* pSize);
    /* Lengths of strings and arrays take this same four-byte form, in which -1 is FF FF FF FF. */
    OpcUa_StatusCode (*WriteInt32)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int32* pValue,
                                   OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteUInt32)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_UInt32* pValue,
                                    OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteInt64)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Int64* pValue,
                                   OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteUInt64)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_UInt64* pValue,
                                    OpcUa_Int32* pSize);
    /* The IEEE 754 bits, low byte first: 1.0 (0x3F800000) becomes 00 00 80 3F. A Double follows
       the same rule in eight bytes. */
    OpcUa_StatusCode (*WriteFloat)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Float* pValue,
                                   OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteDouble)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Double* pValue,
                                    OpcUa_Int32* pSize);
    /* An Int32 count of UTF-8 bytes, then the bytes without a terminator: "abc" takes 4 + 3 = 7.
       The count is of bytes, not characters, so a single two-byte character gives 6. A null string
       is the length -1 alone, 4 bytes. */
    OpcUa_StatusCode (*WriteString)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_String* pValue,
                                    OpcUa_Int32* pSize);
    /* Eight bytes: an Int64 count of 100 ns steps since the start of 1601, so one second is
       10,000,000 steps. */
    OpcUa_StatusCode (*WriteDateTime)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                      const OpcUa_DateTime* pValue, OpcUa_Int32* pSize);
    /* Sixteen bytes, but not in the order of the printed form: the first three fields are integers
       sent low byte first, the last eight bytes keep their order. A Guid printed as 00112233-...
       begins 33 22 11 00. */
    OpcUa_StatusCode (*WriteGuid)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Guid* pValue,
                                  OpcUa_Int32* pSize);
    /* A null and an empty value both take 4 bytes and differ only in the length, -1 against 0, so
       a reader can tell them apart. */
    OpcUa_StatusCode (*WriteByteString)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                        const OpcUa_ByteString* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteXmlElement)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                        const OpcUa_XmlElement* pValue, OpcUa_Int32* pSize);
    /* The size depends on the value, so it has to be measured and cannot be assumed: the first
       byte names the form, and a small numeric id in namespace 0 such as 85 fits in two bytes (00
       55), while a string id carries its whole text. */
    OpcUa_StatusCode (*WriteNodeId)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_NodeId* pValue,
                                    OpcUa_Int32* pSize);
    /* A NodeId whose first byte has two more flags, 0x80 for a namespace URI and 0x40 for a server
       index; each part follows only when its flag is set. */
    OpcUa_StatusCode (*WriteExpandedNodeId)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                            const OpcUa_ExpandedNodeId* pValue, OpcUa_Int32* pSize);
    /* The status behind pValue is data and says nothing about the call: a Bad value can be written
       with a Good result. It is encoded as a UInt32, 4 bytes. */
    OpcUa_StatusCode (*WriteStatusCode)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                        const OpcUa_StatusCode* pValue, OpcUa_Int32* pSize);
    /* Up to WriteStatusCode a slot is the standard's built-in type id less one (StatusCode: id 19,
       slot 18). From here the rule ends: DiagnosticInfo has id 25 but slot 19, LocalizedText id 21
       and slot 20, QualifiedName id 20 and slot 21. Code that goes from a type id to a slot needs
       a mapping for these. */
    OpcUa_StatusCode (*WriteDiagnosticInfo)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                            const OpcUa_DiagnosticInfo* pValue, OpcUa_Int32* pSize);
    /* A mask byte tells which of locale and text follow, so an absent part costs nothing: "en"
       with "Hi" takes 1 + 6 + 6 = 13 bytes, the text alone 7. */
    OpcUa_StatusCode (*WriteLocalizedText)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                           const OpcUa_LocalizedText* pValue, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteQualifiedName)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                           const OpcUa_QualifiedName* pValue, OpcUa_Int32* pSize);
    /* A type id, an encoding byte and, when there is a body, its Int32 length ahead of it. That
       length must be known before the body goes out, which is what measuring is for. With a null
       id and no body it is 2 + 1 = 3 bytes. */
    OpcUa_StatusCode (*WriteExtensionObject)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                             const OpcUa_ExtensionObject* pValue, OpcUa_Int32* pSize);
    /* Starts with a mask of the fields present, so a value with none of them set is the single
       byte 00. */
    OpcUa_StatusCode (*WriteDataValue)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                       const OpcUa_DataValue* pValue, OpcUa_Int32* pSize);
    /* One byte for the type, then the value: an Int32 takes 1 + 4 = 5 bytes, an empty Variant just
       the byte 00. An array inside sets a flag in that byte and is followed by its length. */
    OpcUa_StatusCode (*WriteVariant)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                     const OpcUa_Variant* pValue, OpcUa_Int32* pSize);
    /* A structure through its record's GetSize/Encode, without header. */
    OpcUa_StatusCode (*WriteEncodeable)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, OpcUa_Void* pValue,
                                        OpcUa_EncodeableType* pType, OpcUa_Int32* pSize);
    /* An enumeration value as Int32. */
    OpcUa_StatusCode (*WriteEnumerated)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                        const OpcUa_Int32* pValue, OpcUa_EnumeratedType* pType, OpcUa_Int32* pSize);

    /* Arrays: an Int32 length (-1 when nCount is negative: the null array),
     * then the elements. */
    OpcUa_StatusCode (*WriteBooleanArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                          const OpcUa_Boolean* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    /* nCount is a number of elements, not of bytes. Here the two agree: three elements take 4 + 3
       = 7 bytes with the length. */
    OpcUa_StatusCode (*WriteSByteArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                        const OpcUa_SByte* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteByteArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Byte* pArray,
                                       OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteInt16Array)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                        const OpcUa_Int16* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteUInt16Array)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                         const OpcUa_UInt16* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    /* With elements of fixed size the total follows from the count: ten Int32 values take 4 + 10 *
       4 = 44 bytes. A count of 0 writes the length 0 alone and stays distinct from the null array. */
    OpcUa_StatusCode (*WriteInt32Array)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                        const OpcUa_Int32* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteUInt32Array)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                         const OpcUa_UInt32* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteInt64Array)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                        const OpcUa_Int64* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteUInt64Array)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                         const OpcUa_UInt64* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteFloatArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                        const OpcUa_Float* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteDoubleArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                         const OpcUa_Double* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    /* Each element carries its own length, so the total depends on the contents: "a" and a null
       string take 4 + 5 + 4 = 13 bytes. */
    OpcUa_StatusCode (*WriteStringArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                         const OpcUa_String* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteDateTimeArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                           const OpcUa_DateTime* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteGuidArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, const OpcUa_Guid* pArray,
                                       OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteByteStringArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                             const OpcUa_ByteString* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteXmlElementArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                             const OpcUa_XmlElement* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteNodeIdArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                         const OpcUa_NodeId* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteExpandedNodeIdArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                                 const OpcUa_ExpandedNodeId* pArray, OpcUa_Int32 nCount,
                                                 OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteStatusCodeArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                             const OpcUa_StatusCode* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    /* This type comes before LocalizedText and QualifiedName here as it does among the scalars;
       both runs must keep one order for the distance of 27 slots to hold. */
    OpcUa_StatusCode (*WriteDiagnosticInfoArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                                 const OpcUa_DiagnosticInfo* pArray, OpcUa_Int32 nCount,
                                                 OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteLocalizedTextArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                                const OpcUa_LocalizedText* pArray, OpcUa_Int32 nCount,
                                                OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteQualifiedNameArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                                const OpcUa_QualifiedName* pArray, OpcUa_Int32 nCount,
                                                OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteExtensionObjectArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                                  const OpcUa_ExtensionObject* pArray, OpcUa_Int32 nCount,
                                                  OpcUa_Int32* pSize);
    OpcUa_StatusCode (*WriteDataValueArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                            const OpcUa_DataValue* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    /* Each element has its own type byte, so types can be mixed: an Int32 and a Boolean take 4 + 5
       + 2 = 11 bytes. */
    OpcUa_StatusCode (*WriteVariantArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                          const OpcUa_Variant* pArray, OpcUa_Int32 nCount, OpcUa_Int32* pSize);
    /* Elements are AllocationSize bytes apart. */
    OpcUa_StatusCode (*WriteEncodeableArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName, OpcUa_Void* pArray,
                                             OpcUa_Int32 nCount, OpcUa_EncodeableType* pType, OpcUa_Int32* pSize);
    /* Has a type parameter between count and size, like WriteEncodeableArray, so it cannot be
       called through the shape shared by the built-in array operations. */
    OpcUa_StatusCode (*WriteEnumeratedArray)(OpcUa_Encoder* pEncoder, const OpcUa_CharA* sFieldName,
                                             const OpcUa_Int32* pArray, OpcUa_Int32 nCount, OpcUa_EnumeratedType* pType,
                                             OpcUa_Int32* pSize);

    /* A message body: its binary encoding id as a NodeId, then the object. */
    OpcUa_StatusCode (*WriteMessage)(OpcUa_Encoder* pEncoder, OpcUa_Void* pMessage, OpcUa_EncodeableType* pType);
};

/* A new binary encoder, not yet open. One encoder serves one thread. */
OpcUa_StatusCode OpcUa_BinaryEncoder_Create(OpcUa_Encoder** ppEncoder);

/* Writes nCount bytes as they are, under the same checks as any write (the
 * message limit, the stream's size): for a caller that has put together a
 * run of fixed-size fields. With a non-null pSize only the size is stored,
 * as for the other writes. BadNotSupported for another encoder. */
OpcUa_StatusCode OpcUa_BinaryEncoder_WriteRaw(OpcUa_Encoder* pEncoder, const OpcUa_Void* pData, OpcUa_UInt32 nCount,
                                              OpcUa_Int32* pSize);

OPCUA_END_EXTERN_C
