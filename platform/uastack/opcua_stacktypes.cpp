/*
 * Turns one field list per structure into the five operations its type record needs: initialise,
 * clear, size, encode and decode. A Fields overload walks the members in wire order and calls one
 * visitor method for each, stopping at the first bad status; the visitor passed in decides what
 * happens to the member. Record stores the matching template functions in a type record, and a
 * nested structure is handled through its own record. The records are listed twice, in a table
 * other code can reach and write and in a private copy that can restore it.
 */
#include "platform/uastack/opcua_stacktypes.h"

#include <cstring>

#include "platform/uastack/internal/BuiltInTypes.h"
#include "platform/uastack/internal/StackState.h"
#include "platform/uastack/opcua_decoder.h"
#include "platform/uastack/opcua_encoder.h"

namespace pexol::uastack {
namespace {

// Each structure lists its fields once (Fields below); these visitors turn
// the list into sizing, encoding, decoding, initialising and clearing.

struct SizeVisitor {
    OpcUa_Encoder* e;
    // Sum over the fields visited so far. It starts at 0 for each structure, because a nested one
    // is sized by its own visitor and comes back as a single n.
    OpcUa_Int32 total = 0;
    // Called after the write (the size only exists once it returned).
    OpcUa_StatusCode Add(OpcUa_StatusCode status, const OpcUa_Int32& n) {
        // Uncertain counts as success here and its size is added; a bad status leaves total as it
        // was and goes back to Fields, which ends the walk.
        if (OpcUa_IsNotBad(status))
            total += n;
        return status;
    }
// The last argument selects the mode of the encoder's write calls: with a size pointer they report
// the encoded size in n, while EncodeVisitor passes nullptr to have the value written. Sizing and
// encoding thus go through the same calls and cannot disagree about the field order.
#define UA_FIELD(T)                                                       \
    OpcUa_StatusCode T(const char* name, OpcUa_##T& value) {              \
        OpcUa_Int32 n = 0;                                                \
        const OpcUa_StatusCode status = e->Write##T(e, name, &value, &n); \
        return Add(status, n);                                            \
    }
    UA_FIELD(UInt32)
    UA_FIELD(DateTime)
    UA_FIELD(StatusCode)
    UA_FIELD(String)
    UA_FIELD(ByteString)
    UA_FIELD(NodeId)
    UA_FIELD(DiagnosticInfo)
    UA_FIELD(ExtensionObject)
#undef UA_FIELD
    OpcUa_StatusCode Enumerated(const char* name, OpcUa_Int32& value, OpcUa_EnumeratedType& type) {
        OpcUa_Int32 n = 0;
        const OpcUa_StatusCode status = e->WriteEnumerated(e, name, &value, &type, &n);
        return Add(status, n);
    }
    // The visitors take the count before the array, as the structures declare them, but the
    // encoder wants the array first.
    OpcUa_StatusCode StringArray(const char* name, OpcUa_Int32& count, OpcUa_String*& array) {
        OpcUa_Int32 n = 0;
        const OpcUa_StatusCode status = e->WriteStringArray(e, name, array, count, &n);
        return Add(status, n);
    }
    // A nested structure goes back to the encoder together with its own type record, so that its
    // size comes from that type's functions and not from a second field list here.
    template <class T>
    OpcUa_StatusCode Encodeable(const char* name, T& value, OpcUa_EncodeableTypeRecord& record) {
        OpcUa_Int32 n = 0;
        const OpcUa_StatusCode status = e->WriteEncodeable(e, name, &value, &record.Type, &n);
        return Add(status, n);
    }
};

// Writes the fields one after another. There is no state besides the encoder, so a failure part
// way leaves the earlier fields written.
struct EncodeVisitor {
    OpcUa_Encoder* e;
#define UA_FIELD(T) \
    OpcUa_StatusCode T(const char* name, OpcUa_##T& value) { return e->Write##T(e, name, &value, nullptr); }
    UA_FIELD(UInt32)
    UA_FIELD(DateTime)
    UA_FIELD(StatusCode)
    UA_FIELD(String)
    UA_FIELD(ByteString)
    UA_FIELD(NodeId)
    UA_FIELD(DiagnosticInfo)
    UA_FIELD(ExtensionObject)
#undef UA_FIELD
    OpcUa_StatusCode Enumerated(const char* name, OpcUa_Int32& value, OpcUa_EnumeratedType& type) {
        return e->WriteEnumerated(e, name, &value, &type, nullptr);
    }
    OpcUa_StatusCode StringArray(const char* name, OpcUa_Int32& count, OpcUa_String*& array) {
        return e->WriteStringArray(e, name, array, count, nullptr);
    }
    template <class T>
    OpcUa_StatusCode Encodeable(const char* name, T& value, OpcUa_EncodeableTypeRecord& record) {
        return e->WriteEncodeable(e, name, &value, &record.Type, nullptr);
    }
};

// Mirror of EncodeVisitor: the same names in the same order, with each value read into the member.
// The members are overwritten in place, so the object has to be initialised before it is decoded
// into.
struct DecodeVisitor {
    OpcUa_Decoder* d;
#define UA_FIELD(T) \
    OpcUa_StatusCode T(const char* name, OpcUa_##T& value) { return d->Read##T(d, name, &value); }
    UA_FIELD(UInt32)
    UA_FIELD(DateTime)
    UA_FIELD(StatusCode)
    UA_FIELD(String)
    UA_FIELD(ByteString)
    UA_FIELD(NodeId)
    UA_FIELD(DiagnosticInfo)
    UA_FIELD(ExtensionObject)
#undef UA_FIELD
    OpcUa_StatusCode Enumerated(const char* name, OpcUa_Int32& value, OpcUa_EnumeratedType& type) {
        // The decoder takes the enumeration's type before the value, the reverse of the encoder's
        // argument order.
        return d->ReadEnumerated(d, name, &type, &value);
    }
    OpcUa_StatusCode StringArray(const char* name, OpcUa_Int32& count, OpcUa_String*& array) {
        // An array left from earlier use is released before the read replaces pointer and count,
        // or its strings would leak. This reads both members, so uninitialised memory here would
        // mean freeing a stray pointer.
        OpcUa_BuiltInType_ClearArray(OpcUaId_String, reinterpret_cast<OpcUa_Void**>(&array), count);
        return d->ReadStringArray(d, name, &array, &count);
    }
    template <class T>
    OpcUa_StatusCode Encodeable(const char* name, T& value, OpcUa_EncodeableTypeRecord& record) {
        return d->ReadEncodeable(d, name, &record.Type, &value);
    }
};

// Initialize (Clear = false) or Clear (Clear = true) every field.
template <bool Clear>
struct ResetVisitor {
    // Numbers own nothing, so initialising and clearing are the same step. Enumerations come here
    // too: a reset RequestType is 0 (Issue) and a reset SecurityMode is 0 (Invalid).
    template <class N>
    OpcUa_StatusCode Number(N& value) {
        value = 0;
        return OpcUa_Good;
    }
    OpcUa_StatusCode UInt32(const char*, OpcUa_UInt32& value) { return Number(value); }
    OpcUa_StatusCode DateTime(const char*, OpcUa_DateTime& value) { return Number(value); }
    OpcUa_StatusCode StatusCode(const char*, OpcUa_StatusCode& value) { return Number(value); }
    OpcUa_StatusCode Enumerated(const char*, OpcUa_Int32& value, OpcUa_EnumeratedType&) { return Number(value); }
// The branch is chosen at compile time: ResetVisitor<true> releases what the value owns, while
// ResetVisitor<false> sets up raw memory without trusting its old content.
#define UA_FIELD(T)                                     \
    OpcUa_StatusCode T(const char*, OpcUa_##T& value) { \
        if constexpr (Clear)                            \
            OpcUa_##T##_Clear(&value);                  \
        else                                            \
            OpcUa_##T##_Initialize(&value);             \
        return OpcUa_Good;                              \
    }
    UA_FIELD(String)
    UA_FIELD(ByteString)
    UA_FIELD(NodeId)
    UA_FIELD(DiagnosticInfo)
    UA_FIELD(ExtensionObject)
#undef UA_FIELD
    OpcUa_StatusCode StringArray(const char*, OpcUa_Int32& count, OpcUa_String*& array) {
        // Only clearing may look at the old pointer and count; when initialising they can be
        // garbage.
        if constexpr (Clear)
            OpcUa_BuiltInType_ClearArray(OpcUaId_String, reinterpret_cast<OpcUa_Void**>(&array), count);
        array = nullptr;
        // A reset array is empty (0), which is different from the null array (-1).
        count = 0;
        return OpcUa_Good;
    }
    // Reached through the record's function pointers, so that a nested header releases its own
    // strings and extension object when the outer structure is cleared.
    template <class T>
    OpcUa_StatusCode Encodeable(const char*, T& value, OpcUa_EncodeableTypeRecord& record) {
        if constexpr (Clear)
            record.Type.Clear(&value);
        else
            record.Type.Initialize(&value);
        return OpcUa_Good;
    }
};

// The order of the calls is the order on the wire for encoding and decoding alike, so moving,
// adding or dropping a line changes the message format. The member order in the struct has no
// influence on it.
template <class V>
OpcUa_StatusCode Fields(V& v, OpcUa_RequestHeader& x) {
    UA_RETURN_IF_BAD(v.NodeId("AuthenticationToken", x.AuthenticationToken));
    UA_RETURN_IF_BAD(v.DateTime("Timestamp", x.Timestamp));
    UA_RETURN_IF_BAD(v.UInt32("RequestHandle", x.RequestHandle));
    UA_RETURN_IF_BAD(v.UInt32("ReturnDiagnostics", x.ReturnDiagnostics));
    UA_RETURN_IF_BAD(v.String("AuditEntryId", x.AuditEntryId));
    UA_RETURN_IF_BAD(v.UInt32("TimeoutHint", x.TimeoutHint));
    return v.ExtensionObject("AdditionalHeader", x.AdditionalHeader);
}

template <class V>
OpcUa_StatusCode Fields(V& v, OpcUa_ResponseHeader& x) {
    UA_RETURN_IF_BAD(v.DateTime("Timestamp", x.Timestamp));
    UA_RETURN_IF_BAD(v.UInt32("RequestHandle", x.RequestHandle));
    UA_RETURN_IF_BAD(v.StatusCode("ServiceResult", x.ServiceResult));
    UA_RETURN_IF_BAD(v.DiagnosticInfo("ServiceDiagnostics", x.ServiceDiagnostics));
    // Count and array form one wire field; the count has no line of its own because the array call
    // carries it.
    UA_RETURN_IF_BAD(v.StringArray("StringTable", x.NoOfStringTable, x.StringTable));
    return v.ExtensionObject("AdditionalHeader", x.AdditionalHeader);
}

// A fault is a response header and nothing else; the reason for the failure travels in its
// ServiceResult and diagnostics.
template <class V>
OpcUa_StatusCode Fields(V& v, OpcUa_ServiceFault& x) {
    return v.Encodeable("ResponseHeader", x.ResponseHeader, OpcUa_ResponseHeader_EncodeableType);
}

template <class V>
OpcUa_StatusCode Fields(V& v, OpcUa_ChannelSecurityToken& x) {
    UA_RETURN_IF_BAD(v.UInt32("ChannelId", x.ChannelId));
    UA_RETURN_IF_BAD(v.UInt32("TokenId", x.TokenId));
    UA_RETURN_IF_BAD(v.DateTime("CreatedAt", x.CreatedAt));
    return v.UInt32("RevisedLifetime", x.RevisedLifetime);
}

template <class V>
OpcUa_StatusCode Fields(V& v, OpcUa_OpenSecureChannelRequest& x) {
    UA_RETURN_IF_BAD(v.Encodeable("RequestHeader", x.RequestHeader, OpcUa_RequestHeader_EncodeableType));
    UA_RETURN_IF_BAD(v.UInt32("ClientProtocolVersion", x.ClientProtocolVersion));
    // Both enumerations are passed with their value tables, so the encoder or decoder knows the
    // names and numbers that belong to the field.
    UA_RETURN_IF_BAD(v.Enumerated("RequestType", x.RequestType, OpcUa_SecurityTokenRequestType_EnumeratedType));
    UA_RETURN_IF_BAD(v.Enumerated("SecurityMode", x.SecurityMode, OpcUa_MessageSecurityMode_EnumeratedType));
    UA_RETURN_IF_BAD(v.ByteString("ClientNonce", x.ClientNonce));
    return v.UInt32("RequestedLifetime", x.RequestedLifetime);
}

template <class V>
OpcUa_StatusCode Fields(V& v, OpcUa_OpenSecureChannelResponse& x) {
    UA_RETURN_IF_BAD(v.Encodeable("ResponseHeader", x.ResponseHeader, OpcUa_ResponseHeader_EncodeableType));
    UA_RETURN_IF_BAD(v.UInt32("ServerProtocolVersion", x.ServerProtocolVersion));
    // The token sits between the protocol version and the nonce as a nested structure, encoded by
    // way of its own record.
    UA_RETURN_IF_BAD(v.Encodeable("SecurityToken", x.SecurityToken, OpcUa_ChannelSecurityToken_EncodeableType));
    return v.ByteString("ServerNonce", x.ServerNonce);
}

template <class V>
OpcUa_StatusCode Fields(V& v, OpcUa_CloseSecureChannelRequest& x) {
    return v.Encodeable("RequestHeader", x.RequestHeader, OpcUa_RequestHeader_EncodeableType);
}

template <class V>
OpcUa_StatusCode Fields(V& v, OpcUa_CloseSecureChannelResponse& x) {
    return v.Encodeable("ResponseHeader", x.ResponseHeader, OpcUa_ResponseHeader_EncodeableType);
}

template <class V>
OpcUa_StatusCode Fields(V& v, OpcUa_SignatureData& x) {
    UA_RETURN_IF_BAD(v.String("Algorithm", x.Algorithm));
    return v.ByteString("Signature", x.Signature);
}

// Takes a void pointer so that one function pointer type in the record fits every structure; T
// brings the real type back. The status of Fields can be dropped because every ResetVisitor method
// returns Good, which also means that no field is skipped.
template <class T>
OpcUa_Void Initialize(OpcUa_Void* object) {
    if (object == nullptr)
        return;
    ResetVisitor<false> v;
    Fields(v, *static_cast<T*>(object));
}

// Same walk as Initialize, but it releases what the fields own first. The object must have been
// initialised before, since its pointers are followed.
template <class T>
OpcUa_Void Clear(OpcUa_Void* object) {
    if (object == nullptr)
        return;
    ResetVisitor<true> v;
    Fields(v, *static_cast<T*>(object));
}

// Adds up the field sizes without writing the object. In the binary encoding a
// ChannelSecurityToken gives 4 (ChannelId) + 4 (TokenId) + 8 (CreatedAt) + 4 (RevisedLifetime) =
// 20.
template <class T>
OpcUa_StatusCode GetSize(OpcUa_Void* object, OpcUa_Encoder* encoder, OpcUa_Int32* size) {
    if (object == nullptr || encoder == nullptr || size == nullptr)
        return OpcUa_BadInvalidArgument;
    SizeVisitor v{encoder};
    *size = 0;
    // The total is handed out only after the whole walk; if a field fails, the caller finds 0 and
    // not a partial sum.
    UA_RETURN_IF_BAD(Fields(v, *static_cast<T*>(object)));
    *size = v.total;
    return OpcUa_Good;
}

// Returns the first bad status. Nothing is taken back then, so the output may already hold the
// fields before the failing one.
template <class T>
OpcUa_StatusCode Encode(OpcUa_Void* object, OpcUa_Encoder* encoder) {
    if (object == nullptr || encoder == nullptr)
        return OpcUa_BadInvalidArgument;
    EncodeVisitor v{encoder};
    return Fields(v, *static_cast<T*>(object));
}

// Stops at the first field that cannot be read and leaves the fields before it filled in. Nothing
// is cleared here, so whoever owns the object still has to clear it after a failure.
template <class T>
OpcUa_StatusCode Decode(OpcUa_Void* object, OpcUa_Decoder* decoder) {
    if (object == nullptr || decoder == nullptr)
        return OpcUa_BadInvalidArgument;
    DecodeVisitor v{decoder};
    return Fields(v, *static_cast<T*>(object));
}

// Mind the order of the ids: the parameters are type, XML, binary, but the record stores type,
// binary, XML. Being constexpr with constant arguments, it lets the records be set up before any
// code runs, so start-up order does not matter to their users.
template <class T>
constexpr OpcUa_EncodeableTypeRecord Record(const char* name, OpcUa_UInt32 typeId, OpcUa_UInt32 xmlId,
                                            OpcUa_UInt32 binaryId) {
    return OpcUa_EncodeableTypeRecord{
        {const_cast<OpcUa_CharA*>(name), typeId, binaryId, xmlId, nullptr, static_cast<OpcUa_UInt32>(sizeof(T)),
         &Initialize<T>, &Clear<T>, &GetSize<T>, &Encode<T>, &Decode<T>},
        nullptr,
        nullptr,
        nullptr};
}

// The entry with the null name ends the list, as no length is stored with it. The numbers must
// match the enum in the header. The const_cast only satisfies the non-const name member; the
// literals must not be written to.
OpcUa_EnumeratedValue g_securityTokenRequestTypeValues[] = {
    {const_cast<OpcUa_CharA*>("Issue"), 0}, {const_cast<OpcUa_CharA*>("Renew"), 1}, {nullptr, 0}};
OpcUa_EnumeratedValue g_messageSecurityModeValues[] = {{const_cast<OpcUa_CharA*>("Invalid"), 0},
                                                       {const_cast<OpcUa_CharA*>("None"), 1},
                                                       {const_cast<OpcUa_CharA*>("Sign"), 2},
                                                       {const_cast<OpcUa_CharA*>("SignAndEncrypt"), 3},
                                                       {nullptr, 0}};

}  // namespace
}  // namespace pexol::uastack

using namespace pexol::uastack;

extern "C" {

OpcUa_EnumeratedType OpcUa_SecurityTokenRequestType_EnumeratedType = {
    const_cast<OpcUa_CharA*>("SecurityTokenRequestType"), g_securityTokenRequestTypeValues};
OpcUa_EnumeratedType OpcUa_MessageSecurityMode_EnumeratedType = {const_cast<OpcUa_CharA*>("MessageSecurityMode"),
                                                                 g_messageSecurityModeValues};

// Defines a type's record and its typed Initialize and Clear. XML and binary ids follow the type
// id directly: RequestHeader is 389, so its XML encoding is 390 and its binary encoding 391. That
// holds for the types listed below; one with other spacing would need its record written out.
#define UA_STACK_TYPE(xName, xTypeId)                                                                   \
    OpcUa_EncodeableTypeRecord OpcUa_##xName##_EncodeableType =                                         \
        Record<OpcUa_##xName>(#xName, xTypeId, (xTypeId) + 1, (xTypeId) + 2);                           \
    OpcUa_Void OpcUa_##xName##_Initialize(OpcUa_##xName* pValue) { Initialize<OpcUa_##xName>(pValue); } \
    OpcUa_Void OpcUa_##xName##_Clear(OpcUa_##xName* pValue) { Clear<OpcUa_##xName>(pValue); }

UA_STACK_TYPE(RequestHeader, 389)
UA_STACK_TYPE(ResponseHeader, 392)
UA_STACK_TYPE(ServiceFault, 395)
UA_STACK_TYPE(ChannelSecurityToken, 441)
UA_STACK_TYPE(OpenSecureChannelRequest, 444)
UA_STACK_TYPE(OpenSecureChannelResponse, 447)
UA_STACK_TYPE(CloseSecureChannelRequest, 450)
UA_STACK_TYPE(CloseSecureChannelResponse, 453)
UA_STACK_TYPE(SignatureData, 456)

#undef UA_STACK_TYPE

OpcUa_EncodeableType* OpcUa_KnownEncodeableTypes[] = {&OpcUa_RequestHeader_EncodeableType.Type,
                                                      &OpcUa_ResponseHeader_EncodeableType.Type,
                                                      &OpcUa_ServiceFault_EncodeableType.Type,
                                                      &OpcUa_ChannelSecurityToken_EncodeableType.Type,
                                                      &OpcUa_OpenSecureChannelRequest_EncodeableType.Type,
                                                      &OpcUa_OpenSecureChannelResponse_EncodeableType.Type,
                                                      &OpcUa_CloseSecureChannelRequest_EncodeableType.Type,
                                                      &OpcUa_CloseSecureChannelResponse_EncodeableType.Type,
                                                      &OpcUa_SignatureData_EncodeableType.Type,
                                                      nullptr};

}  // extern "C"

namespace pexol::uastack {

// Puts the table back to the stack's own records, whatever was stored in it meanwhile. The copy
// takes no lock, so nothing else may be using the table at that moment.
void RestoreKnownEncodeableTypes() {
    // The private copy is const and local, so code that writes to the public table cannot reach
    // it.
    static OpcUa_EncodeableType* const kOwn[] = {&OpcUa_RequestHeader_EncodeableType.Type,
                                                 &OpcUa_ResponseHeader_EncodeableType.Type,
                                                 &OpcUa_ServiceFault_EncodeableType.Type,
                                                 &OpcUa_ChannelSecurityToken_EncodeableType.Type,
                                                 &OpcUa_OpenSecureChannelRequest_EncodeableType.Type,
                                                 &OpcUa_OpenSecureChannelResponse_EncodeableType.Type,
                                                 &OpcUa_CloseSecureChannelRequest_EncodeableType.Type,
                                                 &OpcUa_CloseSecureChannelResponse_EncodeableType.Type,
                                                 &OpcUa_SignatureData_EncodeableType.Type,
                                                 nullptr};
    // Makes the memcpy below fit exactly and breaks the build when a type is added to one list
    // only. It compares sizes, not entries, so both lists need the same edit.
    static_assert(sizeof(kOwn) == sizeof(OpcUa_KnownEncodeableTypes), "one list, two copies");
    // 21 slots are 20 types and the closing null; the nine types here take 10.
    static_assert(sizeof(kOwn) / sizeof(kOwn[0]) <= 21, "at most 20 known types");
    std::memcpy(OpcUa_KnownEncodeableTypes, kOwn, sizeof(kOwn));
}

}  // namespace pexol::uastack
