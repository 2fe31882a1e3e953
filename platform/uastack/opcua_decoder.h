#pragma once
/* The binary decoder: the reading counterpart of opcua_encoder.h, with its
 * operations in the same order. A read gets the decoder, the field name
 * (ignored) and the target, which must hold the empty value (Initialize);
 * on failure the target may hold a partial value the caller clears.
 *
 * Outside bytes are untrusted: lengths are checked against the limits of
 * the context (BadEncodingLimitsExceeded) and against the bytes the stream
 * still holds before anything is allocated (BadDecodingError); nesting is
 * bounded by MaxRecursionDepth. */

#include "platform/uastack/opcua_types.h"
#include "platform/uastack/opcua_encodeabletype.h"
#include "platform/uastack/opcua_messagecontext.h"
#include "platform/uastack/opcua_stream.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_Decoder OpcUa_Decoder;

struct _OpcUa_Decoder {
    OpcUa_Handle Handle;

    OpcUa_StatusCode (*Open)(OpcUa_Decoder* pDecoder, OpcUa_InputStream* pStream, const OpcUa_MessageContext* pContext);
    OpcUa_Void (*Close)(OpcUa_Decoder* pDecoder);
    OpcUa_Void (*Delete)(OpcUa_Decoder** ppDecoder);

    OpcUa_StatusCode (*ReadBoolean)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Boolean* pValue);
    OpcUa_StatusCode (*ReadSByte)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_SByte* pValue);
    OpcUa_StatusCode (*ReadByte)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Byte* pValue);
    OpcUa_StatusCode (*ReadInt16)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Int16* pValue);
    OpcUa_StatusCode (*ReadUInt16)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_UInt16* pValue);
    OpcUa_StatusCode (*ReadInt32)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Int32* pValue);
    OpcUa_StatusCode (*ReadUInt32)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_UInt32* pValue);
    OpcUa_StatusCode (*ReadInt64)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Int64* pValue);
    OpcUa_StatusCode (*ReadUInt64)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_UInt64* pValue);
    OpcUa_StatusCode (*ReadFloat)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Float* pValue);
    OpcUa_StatusCode (*ReadDouble)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Double* pValue);
    OpcUa_StatusCode (*ReadString)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_String* pValue);
    OpcUa_StatusCode (*ReadDateTime)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_DateTime* pValue);
    OpcUa_StatusCode (*ReadGuid)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Guid* pValue);
    OpcUa_StatusCode (*ReadByteString)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                       OpcUa_ByteString* pValue);
    OpcUa_StatusCode (*ReadXmlElement)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                       OpcUa_XmlElement* pValue);
    OpcUa_StatusCode (*ReadNodeId)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_NodeId* pValue);
    OpcUa_StatusCode (*ReadExpandedNodeId)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                           OpcUa_ExpandedNodeId* pValue);
    OpcUa_StatusCode (*ReadStatusCode)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                       OpcUa_StatusCode* pValue);
    OpcUa_StatusCode (*ReadDiagnosticInfo)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                           OpcUa_DiagnosticInfo* pValue);
    OpcUa_StatusCode (*ReadLocalizedText)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                          OpcUa_LocalizedText* pValue);
    OpcUa_StatusCode (*ReadQualifiedName)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                          OpcUa_QualifiedName* pValue);
    OpcUa_StatusCode (*ReadExtensionObject)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                            OpcUa_ExtensionObject* pValue);
    OpcUa_StatusCode (*ReadDataValue)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_DataValue* pValue);
    OpcUa_StatusCode (*ReadVariant)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Variant* pValue);
    /* Into an object the caller made for the record (OpcUa_EncodeableObject_Create). */
    OpcUa_StatusCode (*ReadEncodeable)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                       OpcUa_EncodeableType* pType, OpcUa_Void* pValue);
    OpcUa_StatusCode (*ReadEnumerated)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                       OpcUa_EnumeratedType* pType, OpcUa_Int32* pValue);

    /* Arrays: a new heap array (NULL for length -1 or 0) and its count (-1
     * for the null array); the caller frees it with
     * OpcUa_BuiltInType_ClearArray. */
    OpcUa_StatusCode (*ReadBooleanArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                         OpcUa_Boolean** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadSByteArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_SByte** ppArray,
                                       OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadByteArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Byte** ppArray,
                                      OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadInt16Array)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Int16** ppArray,
                                       OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadUInt16Array)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_UInt16** ppArray,
                                        OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadInt32Array)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Int32** ppArray,
                                       OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadUInt32Array)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_UInt32** ppArray,
                                        OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadInt64Array)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Int64** ppArray,
                                       OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadUInt64Array)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_UInt64** ppArray,
                                        OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadFloatArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Float** ppArray,
                                       OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadDoubleArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Double** ppArray,
                                        OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadStringArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_String** ppArray,
                                        OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadDateTimeArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                          OpcUa_DateTime** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadGuidArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_Guid** ppArray,
                                      OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadByteStringArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                            OpcUa_ByteString** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadXmlElementArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                            OpcUa_XmlElement** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadNodeIdArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName, OpcUa_NodeId** ppArray,
                                        OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadExpandedNodeIdArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                                OpcUa_ExpandedNodeId** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadStatusCodeArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                            OpcUa_StatusCode** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadDiagnosticInfoArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                                OpcUa_DiagnosticInfo** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadLocalizedTextArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                               OpcUa_LocalizedText** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadQualifiedNameArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                               OpcUa_QualifiedName** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadExtensionObjectArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                                 OpcUa_ExtensionObject** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadDataValueArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                           OpcUa_DataValue** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadVariantArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                         OpcUa_Variant** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadEncodeableArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                            OpcUa_EncodeableType* pType, OpcUa_Void** ppArray, OpcUa_Int32* pCount);
    OpcUa_StatusCode (*ReadEnumeratedArray)(OpcUa_Decoder* pDecoder, const OpcUa_CharA* sFieldName,
                                            OpcUa_EnumeratedType* pType, OpcUa_Int32** ppArray, OpcUa_Int32* pCount);

    /* A message body: the encoding id, looked up in the type table, then a new
     * object of that type (OpcUa_EncodeableObject_Create) decoded from the
     * rest. BadDecodingError for an unknown type. With *ppType set on entry
     * only that type is accepted. */
    OpcUa_StatusCode (*ReadMessage)(OpcUa_Decoder* pDecoder, OpcUa_EncodeableType** ppType, OpcUa_Void** ppMessage);
};

OpcUa_StatusCode OpcUa_BinaryDecoder_Create(OpcUa_Decoder** ppDecoder);

/* How many more bytes an open binary decoder may read: what its stream
 * still holds, within the message limit. 0xFFFFFFFF when that cannot be
 * told (a stream that does not know its end, or another decoder). A caller
 * decoding an array of its own bounds what it reserves by it. */
OpcUa_UInt32 OpcUa_BinaryDecoder_GetRemaining(OpcUa_Decoder* pDecoder);

/* Reads nCount bytes as they come, under the same checks as any read (the
 * bytes left, the message limit): for a caller that knows a run of fixed-
 * size fields. BadNotSupported for another decoder. */
OpcUa_StatusCode OpcUa_BinaryDecoder_ReadRaw(OpcUa_Decoder* pDecoder, OpcUa_Void* pTarget, OpcUa_UInt32 nCount);

/* Reads the length of a String under the checks ReadString makes (the
 * string and allocation limits, the bytes left) and stops before its bytes,
 * for a caller that takes them itself with ReadRaw: no buffer of the
 * stack's own comes between. -1 is a null string. BadNotSupported for
 * another decoder. */
OpcUa_StatusCode OpcUa_BinaryDecoder_ReadStringLength(OpcUa_Decoder* pDecoder, OpcUa_Int32* pLength);

/* Frees an array of encodeable objects from ReadEncodeableArray. */
OpcUa_Void OpcUa_EncodeableArray_Clear(OpcUa_EncodeableType* pType, OpcUa_Void** ppArray, OpcUa_Int32 nCount);

OPCUA_END_EXTERN_C
