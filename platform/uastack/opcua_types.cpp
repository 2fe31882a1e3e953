/*
 * Creates, copies and frees the OPC UA built-in values that the stack keeps in plain C structs.
 * Initialize writes the empty value over whatever the memory holds, while Clear releases owned
 * blocks first and then empties the struct, so a struct has to be initialized before its first
 * Clear. The copy functions clear their destination and then build a deep copy in it. The
 * BuiltInType functions pick the right routine from a type id; ClearArray runs them over a
 * contiguous block, and Variant_Clear relies on both, which lets variants nested in arrays be
 * released in turn. Owned blocks belong to the OpcUa_Memory heap.
 */
#include "platform/uastack/opcua_types.h"

#include <cstdio>
#include <cstring>

#include "platform/uastack/internal/BuiltInTypes.h"
#include "platform/uastack/opcua_encodeabletype.h"
#include "platform/uastack/opcua_memory.h"

namespace {

// The empty (not null) string points here; it is never freed.
char g_emptyText[1] = {0};

// A scalar number (or nothing) holds no block of its own.
bool OwnsNothing(const OpcUa_Variant& value) {
    // The scalar shape is required because an array of numbers still owns its element block.
    // Datatype Null passes as well, so a zeroed variant counts as owning nothing.
    return value.ArrayType == OpcUa_VariantArrayType_Scalar &&
           (value.Datatype == OpcUaId_Null || value.Datatype == OpcUaId_Boolean ||
            pexol::uastack::IsWireLayout(value.Datatype));
}

}  // namespace

extern "C" {

// ---- String

OpcUa_Void OpcUa_String_Initialize(OpcUa_String* pString) {
    // Overwrites the fields without freeing, so it is meant for fresh memory; a string that may
    // own text goes through Clear instead.
    if (pString == nullptr)
        return;
    pString->uFlags = 0;
    pString->uLength = 0;
    pString->strContent = nullptr;
}

OpcUa_Void OpcUa_String_Clear(OpcUa_String* pString) {
    if (pString == nullptr)
        return;
    // The flag alone decides the free. Borrowed constants and the shared empty text have it unset,
    // so their memory is left untouched and only the reference is dropped.
    if ((pString->uFlags & OPCUA_STRING_OWNED) != 0)
        OpcUa_Memory_Free(pString->strContent);
    OpcUa_String_Initialize(pString);
}

// The block must come from OpcUa_Memory_Alloc, since Clear hands it to OpcUa_Memory_Free. When
// pString is null the call fails without taking the block, which stays with the caller. A null
// strSource gives the null string.
OpcUa_StatusCode OpcUa_String_AttachWithOwnership(OpcUa_String* pString, OpcUa_StringA strSource) {
    if (pString == nullptr)
        return OpcUa_BadInvalidArgument;
    // The old text goes before strSource is read, so strSource must not point into text this
    // string already owns.
    OpcUa_String_Clear(pString);
    if (strSource == nullptr)
        return OpcUa_Good;
    pString->strContent = strSource;
    pString->uLength = static_cast<OpcUa_UInt32>(std::strlen(strSource));
    // Set after pointer and length; from here on Clear will free the block.
    pString->uFlags = OPCUA_STRING_OWNED;
    return OpcUa_Good;
}

// Borrows the text, so strSource has to outlive the string or at least its next Clear or attach.
// The length is measured once here; later changes to the text are not noticed.
OpcUa_StatusCode OpcUa_String_AttachToString(OpcUa_String* pString, const OpcUa_CharA* strSource) {
    if (pString == nullptr)
        return OpcUa_BadInvalidArgument;
    OpcUa_String_Clear(pString);
    if (strSource == nullptr)
        return OpcUa_Good;
    // The const is dropped only to fit the field type. Text attached this way must not be written
    // through strContent.
    pString->strContent = const_cast<OpcUa_CharA*>(strSource);
    pString->uLength = static_cast<OpcUa_UInt32>(std::strlen(strSource));
    // uFlags is still 0 from the Clear above, which marks the text as not owned.
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_String_AttachCopy(OpcUa_String* pString, const OpcUa_CharA* strSource) {
    if (pString == nullptr)
        return OpcUa_BadInvalidArgument;
    // Clearing comes before the length check and the allocation, so if either fails the string is
    // left null rather than with its former text.
    OpcUa_String_Clear(pString);
    if (strSource == nullptr)
        return OpcUa_Good;
    size_t length = std::strlen(strSource);
    // Keeps length plus NUL within a signed 32-bit count: the longest text accepted is 2147483646
    // bytes, which takes a block of 2147483647.
    if (length >= 0x7FFFFFFFu)
        return OpcUa_BadOutOfRange;
    auto* copy = static_cast<OpcUa_CharA*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length + 1)));
    if (copy == nullptr)
        return OpcUa_BadOutOfMemory;
    std::memcpy(copy, strSource, length + 1);
    pString->strContent = copy;
    pString->uLength = static_cast<OpcUa_UInt32>(length);
    pString->uFlags = OPCUA_STRING_OWNED;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_String_CopyTo(const OpcUa_String* pSource, OpcUa_String* pDestination) {
    if (pSource == nullptr || pDestination == nullptr)
        return OpcUa_BadInvalidArgument;
    // Without this test, copying a string onto itself would clear the source before it is read.
    if (pSource == pDestination)
        return OpcUa_Good;
    OpcUa_String_Clear(pDestination);
    if (pSource->strContent == nullptr)
        return OpcUa_Good;
    // An empty source must stay distinct from a null one, so the copy needs a non-null pointer.
    // The shared one-byte text supplies it without an allocation, and the unset owned flag keeps
    // Clear from freeing it. Since every such string shares that byte, it must not be written to.
    if (pSource->uLength == 0) {
        pDestination->strContent = g_emptyText;
        return OpcUa_Good;
    }
    auto* copy = static_cast<OpcUa_CharA*>(OpcUa_Memory_Alloc(pSource->uLength + 1));
    if (copy == nullptr)
        return OpcUa_BadOutOfMemory;
    // Copies by uLength, not up to the first NUL, so bytes after an embedded NUL survive; the
    // terminator is then added by hand. The copy owns its text even when the source only borrowed
    // it.
    std::memcpy(copy, pSource->strContent, pSource->uLength);
    copy[pSource->uLength] = 0;
    pDestination->strContent = copy;
    pDestination->uLength = pSource->uLength;
    pDestination->uFlags = OPCUA_STRING_OWNED;
    return OpcUa_Good;
}

const OpcUa_CharA* OpcUa_String_GetRawString(const OpcUa_String* pString) {
    // The pointer still belongs to the string and is valid only until the string is cleared or
    // given other text.
    return pString == nullptr ? nullptr : pString->strContent;
}

OpcUa_UInt32 OpcUa_String_StrLen(const OpcUa_String* pString) {
    return (pString == nullptr || pString->strContent == nullptr) ? 0 : pString->uLength;
}

OpcUa_Boolean OpcUa_String_IsNull(const OpcUa_String* pString) {
    return (pString == nullptr || pString->strContent == nullptr) ? OpcUa_True : OpcUa_False;
}

OpcUa_Boolean OpcUa_String_IsEmpty(const OpcUa_String* pString) {
    // StrLen reports 0 for a null pointer, a null string and an empty string alike, so telling
    // null from empty takes IsNull.
    return OpcUa_String_StrLen(pString) == 0 ? OpcUa_True : OpcUa_False;
}

// ---- ByteString

OpcUa_Void OpcUa_ByteString_Initialize(OpcUa_ByteString* pValue) {
    if (pValue == nullptr)
        return;
    // Length -1 is what marks null; a struct merely filled with zeros would read as an empty byte
    // string instead.
    pValue->Length = -1;
    pValue->Data = nullptr;
}

OpcUa_Void OpcUa_ByteString_Clear(OpcUa_ByteString* pValue) {
    if (pValue == nullptr)
        return;
    // Data has no owned flag as OpcUa_String has, so it must always be a heap block of its own,
    // never a pointer to borrowed bytes.
    OpcUa_Memory_Free(pValue->Data);
    OpcUa_ByteString_Initialize(pValue);
}

OpcUa_StatusCode OpcUa_ByteString_CopyTo(const OpcUa_ByteString* pSource, OpcUa_ByteString* pDestination) {
    if (pSource == nullptr || pDestination == nullptr)
        return OpcUa_BadInvalidArgument;
    if (pSource == pDestination)
        return OpcUa_Good;
    OpcUa_ByteString_Clear(pDestination);
    // Any negative length counts as null, and the destination already is null after the Clear.
    if (pSource->Length < 0)
        return OpcUa_Good;
    if (pSource->Length > 0) {
        // A positive length without data is refused. The destination has been cleared by then, so
        // its former value is gone.
        if (pSource->Data == nullptr)
            return OpcUa_BadInvalidArgument;
        pDestination->Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(pSource->Length)));
        if (pDestination->Data == nullptr)
            return OpcUa_BadOutOfMemory;
        std::memcpy(pDestination->Data, pSource->Data, static_cast<size_t>(pSource->Length));
    }
    // Length is set last, so a failed allocation leaves the null value and not a length without
    // data. A source of length 0 arrives here directly and gives Length 0 with null Data, which is
    // empty but not null.
    pDestination->Length = pSource->Length;
    return OpcUa_Good;
}

// ---- Guid

OpcUa_Void OpcUa_Guid_Initialize(OpcUa_Guid* pValue) {
    if (pValue != nullptr)
        std::memset(pValue, 0, sizeof(*pValue));
}

OpcUa_Void OpcUa_Guid_Clear(OpcUa_Guid* pValue) { OpcUa_Guid_Initialize(pValue); }

OpcUa_Boolean OpcUa_Guid_IsNull(const OpcUa_Guid* pValue) {
    static const OpcUa_Guid zero = {};
    // A bytewise compare is enough because the fields fill the struct without padding: 4 + 2 + 2 +
    // 8 = 16 bytes. A null pointer counts as the null Guid, which NodeId_IsNull relies on.
    return (pValue == nullptr || std::memcmp(pValue, &zero, sizeof(zero)) == 0) ? OpcUa_True : OpcUa_False;
}

OpcUa_StatusCode OpcUa_Guid_ToString(const OpcUa_Guid* pGuid, OpcUa_CharA** pText) {
    if (pGuid == nullptr || pText == nullptr)
        return OpcUa_BadInvalidArgument;
    // 32 hex digits plus 4 hyphens; the NUL is added where the block is allocated.
    constexpr OpcUa_UInt32 kLength = 36;
    auto* text = static_cast<OpcUa_CharA*>(OpcUa_Memory_Alloc(kLength + 1));
    if (text == nullptr)
        return OpcUa_BadOutOfMemory;
    // Each field is padded with zeros to its full width, so the length is the same for every
    // value: a Data1 of 0x1A2B prints as 00001A2B. Data4 is split into its first two bytes and its
    // last six. *pText is written only on success.
    std::snprintf(text, kLength + 1, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(pGuid->Data1), static_cast<unsigned>(pGuid->Data2),
                  static_cast<unsigned>(pGuid->Data3), pGuid->Data4[0], pGuid->Data4[1], pGuid->Data4[2],
                  pGuid->Data4[3], pGuid->Data4[4], pGuid->Data4[5], pGuid->Data4[6], pGuid->Data4[7]);
    *pText = text;
    return OpcUa_Good;
}

// ---- NodeId

OpcUa_Void OpcUa_NodeId_Initialize(OpcUa_NodeId* pValue) {
    if (pValue == nullptr)
        return;
    // All zeros means numeric identifier 0 in namespace 0, which is the null node id. It also
    // leaves the identifier union with null pointers and an unset owned flag, a state
    // NodeId_CopyTo builds on.
    std::memset(pValue, 0, sizeof(*pValue));
}

OpcUa_Void OpcUa_NodeId_Clear(OpcUa_NodeId* pValue) {
    if (pValue == nullptr)
        return;
    // IdentifierType says which union member is live, so it must not be changed by hand while an
    // identifier is held: the string, Guid pointer and byte string overlap, and the wrong case
    // would treat other bytes as a pointer to free.
    switch (pValue->IdentifierType) {
        case OpcUa_IdentifierType_String:
            OpcUa_String_Clear(&pValue->Identifier.String);
            break;
        case OpcUa_IdentifierType_Guid:
            OpcUa_Memory_Free(pValue->Identifier.Guid);
            break;
        case OpcUa_IdentifierType_Opaque:
            OpcUa_ByteString_Clear(&pValue->Identifier.ByteString);
            break;
        default:
            break;
    }
    OpcUa_NodeId_Initialize(pValue);
}

OpcUa_Boolean OpcUa_NodeId_IsNull(const OpcUa_NodeId* pValue) {
    if (pValue == nullptr)
        return OpcUa_True;
    // An identifier that is zero or empty is null only in namespace 0; numeric 0 in namespace 2,
    // for example, is not null.
    if (pValue->NamespaceIndex != 0)
        return OpcUa_False;
    switch (pValue->IdentifierType) {
        case OpcUa_IdentifierType_Numeric:
            return pValue->Identifier.Numeric == 0 ? OpcUa_True : OpcUa_False;
        case OpcUa_IdentifierType_String:
            return OpcUa_String_IsEmpty(&pValue->Identifier.String);
        case OpcUa_IdentifierType_Guid:
            return OpcUa_Guid_IsNull(pValue->Identifier.Guid);
        case OpcUa_IdentifierType_Opaque:
            // Covers both the null byte string (-1) and the empty one (0), matching how an empty
            // string identifier is treated above.
            return pValue->Identifier.ByteString.Length <= 0 ? OpcUa_True : OpcUa_False;
        default:
            return OpcUa_False;
    }
}

OpcUa_StatusCode OpcUa_NodeId_CopyTo(const OpcUa_NodeId* pSource, OpcUa_NodeId* pDestination) {
    if (pSource == nullptr || pDestination == nullptr)
        return OpcUa_BadInvalidArgument;
    if (pSource == pDestination)
        return OpcUa_Good;
    // Besides freeing the old identifier, this zeroes the union. The string and byte string copies
    // below clear their own destination first and would otherwise try to free leftover bytes of
    // another identifier kind.
    OpcUa_NodeId_Clear(pDestination);
    pDestination->NamespaceIndex = pSource->NamespaceIndex;
    // The type is set before the identifier is copied, so a failed copy leaves this type with an
    // empty identifier, which Clear can still handle. A failed Guid allocation, for example,
    // leaves type Guid with a null pointer.
    pDestination->IdentifierType = pSource->IdentifierType;
    switch (pSource->IdentifierType) {
        case OpcUa_IdentifierType_Numeric:
            pDestination->Identifier.Numeric = pSource->Identifier.Numeric;
            return OpcUa_Good;
        case OpcUa_IdentifierType_String:
            return OpcUa_String_CopyTo(&pSource->Identifier.String, &pDestination->Identifier.String);
        case OpcUa_IdentifierType_Guid:
            // A Guid identifier without a block is accepted and copied as such; IsNull treats it
            // as a null Guid.
            if (pSource->Identifier.Guid == nullptr)
                return OpcUa_Good;
            pDestination->Identifier.Guid = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
            if (pDestination->Identifier.Guid == nullptr)
                return OpcUa_BadOutOfMemory;
            *pDestination->Identifier.Guid = *pSource->Identifier.Guid;
            return OpcUa_Good;
        case OpcUa_IdentifierType_Opaque:
            OpcUa_ByteString_Initialize(&pDestination->Identifier.ByteString);
            return OpcUa_ByteString_CopyTo(&pSource->Identifier.ByteString, &pDestination->Identifier.ByteString);
        default:
            // Takes back the unknown type stored above, so the caller gets a null node id along
            // with the error.
            OpcUa_NodeId_Initialize(pDestination);
            return OpcUa_BadInvalidArgument;
    }
}

// ---- ExpandedNodeId, QualifiedName, LocalizedText

OpcUa_Void OpcUa_ExpandedNodeId_Initialize(OpcUa_ExpandedNodeId* pValue) {
    if (pValue == nullptr)
        return;
    OpcUa_NodeId_Initialize(&pValue->NodeId);
    OpcUa_String_Initialize(&pValue->NamespaceUri);
    pValue->ServerIndex = 0;
}

OpcUa_Void OpcUa_ExpandedNodeId_Clear(OpcUa_ExpandedNodeId* pValue) {
    if (pValue == nullptr)
        return;
    OpcUa_NodeId_Clear(&pValue->NodeId);
    OpcUa_String_Clear(&pValue->NamespaceUri);
    // The two Clear calls already leave their parts empty; only this plain number needs its own
    // reset.
    pValue->ServerIndex = 0;
}

OpcUa_Void OpcUa_QualifiedName_Initialize(OpcUa_QualifiedName* pValue) {
    if (pValue == nullptr)
        return;
    pValue->NamespaceIndex = 0;
    pValue->Reserved = 0;
    OpcUa_String_Initialize(&pValue->Name);
}

OpcUa_Void OpcUa_QualifiedName_Clear(OpcUa_QualifiedName* pValue) {
    if (pValue == nullptr)
        return;
    OpcUa_String_Clear(&pValue->Name);
    // Resets the namespace index; the name is already empty, and initializing it again loses
    // nothing because its text was freed just before.
    OpcUa_QualifiedName_Initialize(pValue);
}

OpcUa_Void OpcUa_LocalizedText_Initialize(OpcUa_LocalizedText* pValue) {
    if (pValue == nullptr)
        return;
    OpcUa_String_Initialize(&pValue->Locale);
    OpcUa_String_Initialize(&pValue->Text);
}

OpcUa_Void OpcUa_LocalizedText_Clear(OpcUa_LocalizedText* pValue) {
    if (pValue == nullptr)
        return;
    // Both strings are left empty by their own Clear, so no Initialize follows.
    OpcUa_String_Clear(&pValue->Locale);
    OpcUa_String_Clear(&pValue->Text);
}

// ---- DiagnosticInfo

OpcUa_Void OpcUa_DiagnosticInfo_Initialize(OpcUa_DiagnosticInfo* pValue) {
    if (pValue == nullptr)
        return;
    // Absent is -1 because 0 is a valid index into a string table. A zero-filled record is
    // therefore not an empty one, and new records have to go through this function.
    pValue->SymbolicId = -1;
    pValue->NamespaceUri = -1;
    pValue->Locale = -1;
    pValue->LocalizedText = -1;
    OpcUa_String_Initialize(&pValue->AdditionalInfo);
    pValue->InnerStatusCode = OpcUa_Good;
    pValue->InnerDiagnosticInfo = nullptr;
}

OpcUa_Void OpcUa_DiagnosticInfo_Clear(OpcUa_DiagnosticInfo* pValue) {
    if (pValue == nullptr)
        return;
    // Walk the chain instead of recursing: its length comes from outside.
    OpcUa_DiagnosticInfo* inner = pValue->InnerDiagnosticInfo;
    OpcUa_String_Clear(&pValue->AdditionalInfo);
    // This sets InnerDiagnosticInfo to null, which is why the head of the chain was saved
    // beforehand. The outermost record is only emptied, as its memory belongs to the caller; in a
    // chain A, B, C, the blocks of B and C are freed and A stays.
    OpcUa_DiagnosticInfo_Initialize(pValue);
    while (inner != nullptr) {
        // The link is read before the record that holds it is freed.
        OpcUa_DiagnosticInfo* next = inner->InnerDiagnosticInfo;
        OpcUa_String_Clear(&inner->AdditionalInfo);
        OpcUa_Memory_Free(inner);
        inner = next;
    }
}

// ---- ExtensionObject

OpcUa_Void OpcUa_ExtensionObject_Initialize(OpcUa_ExtensionObject* pValue) {
    if (pValue == nullptr)
        return;
    std::memset(pValue, 0, sizeof(*pValue));
    // Runs after the memset so that TypeId gets its own empty value. The zeroed body is not a
    // valid value of any kind by itself; Encoding None says that no member of the union is live.
    OpcUa_ExpandedNodeId_Initialize(&pValue->TypeId);
    pValue->Encoding = OpcUa_ExtensionObjectEncoding_None;
}

OpcUa_Void OpcUa_ExtensionObject_Clear(OpcUa_ExtensionObject* pValue) {
    if (pValue == nullptr)
        return;
    OpcUa_ExpandedNodeId_Clear(&pValue->TypeId);
    // Encoding selects the live body member, as IdentifierType does in a node id, so it has to
    // match what was stored. TypeId is owned separately and is cleared whatever the encoding.
    switch (pValue->Encoding) {
        case OpcUa_ExtensionObjectEncoding_Binary:
            OpcUa_ByteString_Clear(&pValue->Body.Binary);
            break;
        case OpcUa_ExtensionObjectEncoding_Xml:
            OpcUa_ByteString_Clear(&pValue->Body.Xml);
            break;
        case OpcUa_ExtensionObjectEncoding_EncodeableObject:
            if (pValue->Body.EncodeableObject.Object != nullptr) {
                OpcUa_EncodeableObject_Delete(pValue->Body.EncodeableObject.Type,
                                              &pValue->Body.EncodeableObject.Object);
            }
            break;
        default:
            break;
    }
    OpcUa_ExtensionObject_Initialize(pValue);
}

// ---- Built-in elements, Variant, DataValue

OpcUa_UInt32 OpcUa_BuiltInType_ElementSize(OpcUa_Byte builtInType) {
    switch (builtInType) {
        case OpcUaId_Boolean:
            return sizeof(OpcUa_Boolean);
        case OpcUaId_SByte:
            return sizeof(OpcUa_SByte);
        case OpcUaId_Byte:
            return sizeof(OpcUa_Byte);
        case OpcUaId_Int16:
            return sizeof(OpcUa_Int16);
        case OpcUaId_UInt16:
            return sizeof(OpcUa_UInt16);
        case OpcUaId_Int32:
            return sizeof(OpcUa_Int32);
        case OpcUaId_UInt32:
            return sizeof(OpcUa_UInt32);
        case OpcUaId_Int64:
            return sizeof(OpcUa_Int64);
        case OpcUaId_UInt64:
            return sizeof(OpcUa_UInt64);
        case OpcUaId_Float:
            return sizeof(OpcUa_Float);
        case OpcUaId_Double:
            return sizeof(OpcUa_Double);
        case OpcUaId_String:
            return sizeof(OpcUa_String);
        case OpcUaId_DateTime:
            return sizeof(OpcUa_DateTime);
        case OpcUaId_Guid:
            return sizeof(OpcUa_Guid);
        case OpcUaId_ByteString:
            return sizeof(OpcUa_ByteString);
        case OpcUaId_XmlElement:
            return sizeof(OpcUa_XmlElement);
        case OpcUaId_NodeId:
            return sizeof(OpcUa_NodeId);
        case OpcUaId_ExpandedNodeId:
            return sizeof(OpcUa_ExpandedNodeId);
        case OpcUaId_StatusCode:
            return sizeof(OpcUa_StatusCode);
        case OpcUaId_QualifiedName:
            return sizeof(OpcUa_QualifiedName);
        case OpcUaId_LocalizedText:
            return sizeof(OpcUa_LocalizedText);
        case OpcUaId_ExtensionObject:
            return sizeof(OpcUa_ExtensionObject);
        case OpcUaId_DataValue:
            return sizeof(OpcUa_DataValue);
        case OpcUaId_Variant:
            return sizeof(OpcUa_Variant);
        case OpcUaId_DiagnosticInfo:
            return sizeof(OpcUa_DiagnosticInfo);
        default:
            // With size 0 the memset in the default branches of Initialize and Clear writes
            // nothing, so an unknown id leaves the element untouched.
            return 0;
    }
}

OpcUa_Void OpcUa_BuiltInType_Initialize(OpcUa_Byte builtInType, OpcUa_Void* pElement) {
    if (pElement == nullptr)
        return;
    switch (builtInType) {
        case OpcUaId_String:
            OpcUa_String_Initialize(static_cast<OpcUa_String*>(pElement));
            break;
        case OpcUaId_ByteString:
        case OpcUaId_XmlElement:
            OpcUa_ByteString_Initialize(static_cast<OpcUa_ByteString*>(pElement));
            break;
        case OpcUaId_NodeId:
            OpcUa_NodeId_Initialize(static_cast<OpcUa_NodeId*>(pElement));
            break;
        case OpcUaId_ExpandedNodeId:
            OpcUa_ExpandedNodeId_Initialize(static_cast<OpcUa_ExpandedNodeId*>(pElement));
            break;
        case OpcUaId_QualifiedName:
            OpcUa_QualifiedName_Initialize(static_cast<OpcUa_QualifiedName*>(pElement));
            break;
        case OpcUaId_LocalizedText:
            OpcUa_LocalizedText_Initialize(static_cast<OpcUa_LocalizedText*>(pElement));
            break;
        case OpcUaId_ExtensionObject:
            OpcUa_ExtensionObject_Initialize(static_cast<OpcUa_ExtensionObject*>(pElement));
            break;
        case OpcUaId_DataValue:
            OpcUa_DataValue_Initialize(static_cast<OpcUa_DataValue*>(pElement));
            break;
        case OpcUaId_Variant:
            OpcUa_Variant_Initialize(static_cast<OpcUa_Variant*>(pElement));
            break;
        case OpcUaId_DiagnosticInfo:
            OpcUa_DiagnosticInfo_Initialize(static_cast<OpcUa_DiagnosticInfo*>(pElement));
            break;
        default:
            // Reached by the types whose empty value is all zeros: the numbers, Boolean, DateTime,
            // StatusCode and Guid.
            std::memset(pElement, 0, OpcUa_BuiltInType_ElementSize(builtInType));
            break;
    }
}

// Releases what the element owns but not the element's own memory, so it suits array slots as well
// as boxed scalars, whose block Variant_Clear frees afterwards.
OpcUa_Void OpcUa_BuiltInType_Clear(OpcUa_Byte builtInType, OpcUa_Void* pElement) {
    if (pElement == nullptr)
        return;
    switch (builtInType) {
        case OpcUaId_String:
            OpcUa_String_Clear(static_cast<OpcUa_String*>(pElement));
            break;
        case OpcUaId_ByteString:
        case OpcUaId_XmlElement:
            OpcUa_ByteString_Clear(static_cast<OpcUa_ByteString*>(pElement));
            break;
        case OpcUaId_NodeId:
            OpcUa_NodeId_Clear(static_cast<OpcUa_NodeId*>(pElement));
            break;
        case OpcUaId_ExpandedNodeId:
            OpcUa_ExpandedNodeId_Clear(static_cast<OpcUa_ExpandedNodeId*>(pElement));
            break;
        case OpcUaId_QualifiedName:
            OpcUa_QualifiedName_Clear(static_cast<OpcUa_QualifiedName*>(pElement));
            break;
        case OpcUaId_LocalizedText:
            OpcUa_LocalizedText_Clear(static_cast<OpcUa_LocalizedText*>(pElement));
            break;
        case OpcUaId_ExtensionObject:
            OpcUa_ExtensionObject_Clear(static_cast<OpcUa_ExtensionObject*>(pElement));
            break;
        case OpcUaId_DataValue:
            OpcUa_DataValue_Clear(static_cast<OpcUa_DataValue*>(pElement));
            break;
        case OpcUaId_Variant:
            OpcUa_Variant_Clear(static_cast<OpcUa_Variant*>(pElement));
            break;
        case OpcUaId_DiagnosticInfo:
            OpcUa_DiagnosticInfo_Clear(static_cast<OpcUa_DiagnosticInfo*>(pElement));
            break;
        default:
            // Guid belongs here too: as an element it is stored inline, unlike in a node id, where
            // it is a block of its own.
            std::memset(pElement, 0, OpcUa_BuiltInType_ElementSize(builtInType));
            break;
    }
}

// A count of zero or less skips the loops but still frees the block. nCount must not exceed the
// elements really present and initialized, since each one's pointers may be followed.
OpcUa_Void OpcUa_BuiltInType_ClearArray(OpcUa_Byte builtInType, OpcUa_Void** ppArray, OpcUa_Int32 nCount) {
    if (ppArray == nullptr || *ppArray == nullptr)
        return;
    const OpcUa_UInt32 size = OpcUa_BuiltInType_ElementSize(builtInType);
    auto* bytes = static_cast<OpcUa_Byte*>(*ppArray);
    // Numbers own nothing, nor do variants and data values of a number: only
    // the block goes for them.
    if (builtInType == OpcUaId_Variant || builtInType == OpcUaId_DataValue) {
        for (OpcUa_Int32 i = 0; i < nCount; ++i) {
            // The index is widened before multiplying, because the product can pass 32 bits:
            // 200000000 elements of 24 bytes give an offset of 4800000000.
            void* element = bytes + static_cast<size_t>(i) * size;
            const OpcUa_Variant& value = builtInType == OpcUaId_Variant ? *static_cast<OpcUa_Variant*>(element)
                                                                        : static_cast<OpcUa_DataValue*>(element)->Value;
            // Testing the inner variant is enough for a data value too, as its status and
            // timestamps are plain numbers. Skipped elements are not zeroed, which does not matter
            // because the whole block is freed below.
            if (!OwnsNothing(value))
                OpcUa_BuiltInType_Clear(builtInType, element);
        }
    } else if (!pexol::uastack::IsWireLayout(builtInType) && builtInType != OpcUaId_Boolean) {
        for (OpcUa_Int32 i = 0; i < nCount; ++i)
            OpcUa_BuiltInType_Clear(builtInType, bytes + static_cast<size_t>(i) * size);
    }
    OpcUa_Memory_Free(*ppArray);
    *ppArray = nullptr;
}

OpcUa_Void OpcUa_Variant_Initialize(OpcUa_Variant* pValue) {
    // All zeros reads as a scalar of type Null, the empty variant. Nothing is freed, so a variant
    // in use needs Clear.
    if (pValue != nullptr)
        std::memset(pValue, 0, sizeof(*pValue));
}

OpcUa_Void OpcUa_Variant_Clear(OpcUa_Variant* pValue) {
    if (pValue == nullptr)
        return;
    const OpcUa_Byte type = pValue->Datatype;
    // ArrayType is checked before Datatype because it decides which union member is live; Datatype
    // then names the element type for arrays and matrices.
    if (pValue->ArrayType == OpcUa_VariantArrayType_Array) {
        OpcUa_BuiltInType_ClearArray(type, &pValue->Value.Array.Value.Array, pValue->Value.Array.Length);
    } else if (pValue->ArrayType == OpcUa_VariantArrayType_Matrix) {
        OpcUa_Int32 count = 1;
        bool any = pValue->Value.Matrix.NoOfDimensions > 0;
        // The element count is not stored but worked out from the dimensions: 2, 3 and 4 give 2,
        // then 6, then 24. A dimension of 0 makes it 0, as does having no dimensions, and then
        // only the element block is freed. The product must match the number of elements the block
        // holds.
        for (OpcUa_Int32 i = 0; i < pValue->Value.Matrix.NoOfDimensions && pValue->Value.Matrix.Dimensions; ++i) {
            count *= pValue->Value.Matrix.Dimensions[i];
        }
        OpcUa_BuiltInType_ClearArray(type, &pValue->Value.Matrix.Value.Array, any ? count : 0);
        // The dimensions are a second block, released only after the count has been taken from
        // them.
        OpcUa_Memory_Free(pValue->Value.Matrix.Dimensions);
    } else {
        if (pexol::uastack::IsBoxedScalar(type)) {
            // Boxed scalars are all held as a pointer in the same union storage, so NodeId here
            // merely fetches the address; the type id passed on decides how the block is treated.
            // Its contents are cleared first, then the block is freed.
            OpcUa_Void* boxed = pValue->Value.NodeId;
            OpcUa_BuiltInType_Clear(type, boxed);
            OpcUa_Memory_Free(boxed);
        } else if (type == OpcUaId_String) {
            OpcUa_String_Clear(&pValue->Value.String);
        } else if (type == OpcUaId_ByteString || type == OpcUaId_XmlElement) {
            OpcUa_ByteString_Clear(&pValue->Value.ByteString);
        }
    }
    // Other scalars own nothing and come straight here. Zeroing Datatype and ArrayType as well
    // means a second Clear finds an empty variant and has nothing to free.
    OpcUa_Variant_Initialize(pValue);
}

OpcUa_Void OpcUa_DataValue_Initialize(OpcUa_DataValue* pValue) {
    if (pValue != nullptr)
        std::memset(pValue, 0, sizeof(*pValue));
}

OpcUa_Void OpcUa_DataValue_Clear(OpcUa_DataValue* pValue) {
    if (pValue == nullptr)
        return;
    // Only the variant can own memory; the remaining fields are plain numbers that the Initialize
    // below sets to zero.
    OpcUa_Variant_Clear(&pValue->Value);
    OpcUa_DataValue_Initialize(pValue);
}

}  // extern "C"
