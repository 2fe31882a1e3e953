#pragma once
/* Records that describe structured types to the stack, the stack's own list
 * of them, and the tables it looks them up in. */

#include "platform/uastack/opcua_platformdefs.h"
#include "platform/uastack/opcua_statuscodes.h"

OPCUA_BEGIN_EXTERN_C

struct _OpcUa_Encoder;
struct _OpcUa_Decoder;

typedef OpcUa_Void (*OpcUa_EncodeableObject_PfnInitialize)(OpcUa_Void* pValue);
typedef OpcUa_Void (*OpcUa_EncodeableObject_PfnClear)(OpcUa_Void* pValue);
typedef OpcUa_StatusCode (*OpcUa_EncodeableObject_PfnGetSize)(OpcUa_Void* pValue, struct _OpcUa_Encoder* pEncoder,
                                                              OpcUa_Int32* pSize);
typedef OpcUa_StatusCode (*OpcUa_EncodeableObject_PfnEncode)(OpcUa_Void* pValue, struct _OpcUa_Encoder* pEncoder);
typedef OpcUa_StatusCode (*OpcUa_EncodeableObject_PfnDecode)(OpcUa_Void* pValue, struct _OpcUa_Decoder* pDecoder);

/* The published record of a structured type: name, identifiers, object size
 * and callbacks, in this order. The ids are numeric node ids in the
 * namespace NamespaceUri (NULL: the OPC UA namespace). */
typedef struct _OpcUa_EncodeableType {
    OpcUa_CharA* TypeName;
    OpcUa_UInt32 TypeId;
    OpcUa_UInt32 BinaryEncodingTypeId;
    OpcUa_UInt32 XmlEncodingTypeId;
    OpcUa_CharA* NamespaceUri;
    OpcUa_UInt32 AllocationSize;
    OpcUa_EncodeableObject_PfnInitialize Initialize;
    OpcUa_EncodeableObject_PfnClear Clear;
    OpcUa_EncodeableObject_PfnGetSize GetSize;
    OpcUa_EncodeableObject_PfnEncode Encode;
    OpcUa_EncodeableObject_PfnDecode Decode;
} OpcUa_EncodeableType;

/* Every record the stack is given (its known list, OpcUa_ProxyStub_AddTypes)
 * is read in this longer form: the published record followed by a base-type
 * record and two factories. A record whose Create is NULL has objects made
 * from AllocationSize bytes of the stack's heap and its Initialize; with a
 * Create, objects are made by Create (on the stack's heap, so that the
 * stack may release them through Clear and OpcUa_Memory_Free). */
typedef struct _OpcUa_EncodeableTypeRecord {
    OpcUa_EncodeableType Type;
    const struct _OpcUa_EncodeableTypeRecord* BaseType;
    OpcUa_Void* (*Create)(void);
    OpcUa_Void* (*Clone)(const OpcUa_Void* pSource);
} OpcUa_EncodeableTypeRecord;

/* Enumerations: a name and its (name, value) pairs, ended by a NULL name. */
typedef struct _OpcUa_EnumeratedValue {
    OpcUa_CharA* Name;
    OpcUa_Int32 Value;
} OpcUa_EnumeratedValue;

typedef struct _OpcUa_EnumeratedType {
    OpcUa_CharA* TypeName;
    OpcUa_EnumeratedValue* Values;
} OpcUa_EnumeratedType;

/* The stack's own records (secure-channel messages, ServiceFault, request
 * and response headers, channel security token, signature data), NULL-
 * terminated, at most 20 entries. Callers may point entries at records of
 * their own before OpcUa_ProxyStub_Initialize, which is the only place the
 * stack reads the list; OpcUa_P_Clean puts the stack's records back. */
extern OpcUa_EncodeableType* OpcUa_KnownEncodeableTypes[];

/* A new object of the record's type: through Create when the record has
 * one, else AllocationSize zeroed bytes passed to Initialize. */
OpcUa_StatusCode OpcUa_EncodeableObject_Create(const OpcUa_EncodeableType* pType, OpcUa_Void** ppObject);
/* Clear through the record, then free; *ppObject becomes NULL. */
OpcUa_Void OpcUa_EncodeableObject_Delete(const OpcUa_EncodeableType* pType, OpcUa_Void** ppObject);

/* A lookup table of records and namespace URIs. Records added later win
 * over earlier ones with the same id in the same namespace. Safe for
 * concurrent lookups while types are added. */
typedef struct _OpcUa_EncodeableTypeTable OpcUa_EncodeableTypeTable;

OpcUa_StatusCode OpcUa_EncodeableTypeTable_Create(OpcUa_EncodeableTypeTable** ppTable);
OpcUa_Void OpcUa_EncodeableTypeTable_Delete(OpcUa_EncodeableTypeTable** ppTable);
/* Adds a NULL-terminated list; the records stay owned by the caller and
 * must outlive the table. */
OpcUa_StatusCode OpcUa_EncodeableTypeTable_AddTypes(OpcUa_EncodeableTypeTable* pTable, OpcUa_EncodeableType** ppTypes);
/* Replaces the namespace URIs (NULL-terminated, copied): entry i is the
 * namespace of index i. Index 0 is always the OPC UA namespace. */
OpcUa_StatusCode OpcUa_EncodeableTypeTable_SetNamespaceUris(OpcUa_EncodeableTypeTable* pTable,
                                                            OpcUa_StringA* pNamespaceUris);
/* Finds the record whose type id, binary or XML encoding id is nTypeId in
 * the namespace (NULL: the OPC UA namespace); BadNotFound otherwise. */
OpcUa_StatusCode OpcUa_EncodeableTypeTable_Find(const OpcUa_EncodeableTypeTable* pTable, OpcUa_UInt32 nTypeId,
                                                const OpcUa_CharA* sNamespaceUri, OpcUa_EncodeableType** ppType);
/* The same with a namespace index, mapped through the namespace URIs. */
OpcUa_StatusCode OpcUa_EncodeableTypeTable_FindByIndex(const OpcUa_EncodeableTypeTable* pTable, OpcUa_UInt32 nTypeId,
                                                       OpcUa_UInt16 nNamespaceIndex, OpcUa_EncodeableType** ppType);
/* The index of a namespace URI; BadNotFound when it is not in the table. */
OpcUa_StatusCode OpcUa_EncodeableTypeTable_GetNamespaceIndex(const OpcUa_EncodeableTypeTable* pTable,
                                                             const OpcUa_CharA* sNamespaceUri, OpcUa_UInt16* pIndex);

#define OpcUa_Namespace_Uri "http://opcfoundation.org/UA/"

OPCUA_END_EXTERN_C
