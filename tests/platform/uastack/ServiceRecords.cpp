/*
 * Turns one field list per structure into the callbacks of a stack type record. A Fields()
 * overload names the members in wire order, and a visitor decides what happens to them: Writer
 * encodes or sizes, Reader decodes, Resetter initializes or clears. Callbacks<T> builds the
 * visitor and runs it over an object, MakeRecord() puts those functions into a record, and RECORD
 * defines the global record together with the StructOf entry through which the visitors find the
 * records of nested structures. ServiceTypes() hands the records out as one table.
 */
#include "ServiceRecords.h"

#include <cstring>

namespace pexol::test::uastack {
namespace {

// Each structure lists its fields once in Fields(); the visitors below turn
// that list into the record's callbacks.

template <class T>
struct StructOf;  // maps a test structure to its record

// Leaves the enclosing function with the first bad status, so the fields after it are not visited.
// The argument is evaluated once, into s_, and the do/while makes the macro a single statement.
#define RETURN_IF_BAD(x)                 \
    do {                                 \
        const OpcUa_StatusCode s_ = (x); \
        if (OpcUa_IsBad(s_))             \
            return s_;                   \
    } while (0)

// Works in two modes, chosen by total. With total null, Size() gives null and the encoder writes
// the value; with total set, the encoder puts the value's size into n and Add() sums it up. One
// path for both keeps the computed size and the written bytes in step.
struct Writer {
    OpcUa_Encoder* e;
    OpcUa_Int32* total;  // sizing when set
    // Size of the latest value only; the running sum is in *total.
    OpcUa_Int32 n = 0;
    OpcUa_StatusCode Add(OpcUa_StatusCode s) {
        // The encoder call is an argument of Add(), so n is already filled here. A failed call
        // adds nothing to the sum.
        if (total != nullptr && OpcUa_IsNotBad(s))
            *total += n;
        return s;
    }
    OpcUa_Int32* Size() { return total != nullptr ? &n : nullptr; }
// These exact overloads win over the template below, so built-in types go straight to the encoder.
// Enumerations are held as OpcUa_Int32 and take that overload. The field name is passed as null
// because the binary encoding carries no names.
#define SCALAR(T) \
    OpcUa_StatusCode operator()(OpcUa_##T& v) { return Add(e->Write##T(e, nullptr, &v, Size())); }
    SCALAR(Byte)
    SCALAR(Int32)
    SCALAR(UInt32)
    SCALAR(Double)
    SCALAR(String)
    SCALAR(ByteString)
    SCALAR(NodeId)
    SCALAR(LocalizedText)
    SCALAR(QualifiedName)
    SCALAR(ExtensionObject)
    SCALAR(Variant)
#undef SCALAR
    OpcUa_StatusCode Record(void* v, OpcUa_EncodeableTypeRecord& r) {
        return Add(e->WriteEncodeable(e, nullptr, v, &r.Type, Size()));
    }
    // The stack's own structures have no StructOf entry, so the template below would not compile
    // for them; they name their record here.
    OpcUa_StatusCode operator()(OpcUa_RequestHeader& v) { return Record(&v, OpcUa_RequestHeader_EncodeableType); }
    OpcUa_StatusCode operator()(OpcUa_ResponseHeader& v) { return Record(&v, OpcUa_ResponseHeader_EncodeableType); }
    OpcUa_StatusCode operator()(OpcUa_SignatureData& v) { return Record(&v, OpcUa_SignatureData_EncodeableType); }
    template <class T>
    OpcUa_StatusCode operator()(T& v) {
        // A nested structure goes through its own record, whose callbacks run Fields() with a
        // Writer of their own. When sizing, the size of the whole structure comes back in n as one
        // value.
        return Record(&v, StructOf<T>::Get());
    }
#define ARRAY(T)                                                      \
    OpcUa_StatusCode Array(OpcUa_Int32& count, OpcUa_##T*& a) {       \
        return Add(e->Write##T##Array(e, nullptr, a, count, Size())); \
    }
    ARRAY(String)
    ARRAY(StatusCode)
    ARRAY(DataValue)
    ARRAY(DiagnosticInfo)
#undef ARRAY
    template <class T>
    OpcUa_StatusCode Array(OpcUa_Int32& count, T*& a) {
        // Taken for element types without an ARRAY overload above; those need a StructOf entry,
        // which supplies the element's record.
        return Add(e->WriteEncodeableArray(e, nullptr, a, count, &StructOf<T>::Get().Type, Size()));
    }
};

// Decodes into the members in place. It does not initialize them: after a failure the fields
// behind the failing one keep what they held, so the object must have been initialized before for
// a later Clear to be valid.
struct Reader {
    OpcUa_Decoder* d;
#define SCALAR(T) \
    OpcUa_StatusCode operator()(OpcUa_##T& v) { return d->Read##T(d, nullptr, &v); }
    SCALAR(Byte)
    SCALAR(Int32)
    SCALAR(UInt32)
    SCALAR(Double)
    SCALAR(String)
    SCALAR(ByteString)
    SCALAR(NodeId)
    SCALAR(LocalizedText)
    SCALAR(QualifiedName)
    SCALAR(ExtensionObject)
    SCALAR(Variant)
#undef SCALAR
    OpcUa_StatusCode Record(void* v, OpcUa_EncodeableTypeRecord& r) {
        return d->ReadEncodeable(d, nullptr, &r.Type, v);
    }
    OpcUa_StatusCode operator()(OpcUa_RequestHeader& v) { return Record(&v, OpcUa_RequestHeader_EncodeableType); }
    OpcUa_StatusCode operator()(OpcUa_ResponseHeader& v) { return Record(&v, OpcUa_ResponseHeader_EncodeableType); }
    OpcUa_StatusCode operator()(OpcUa_SignatureData& v) { return Record(&v, OpcUa_SignatureData_EncodeableType); }
    template <class T>
    OpcUa_StatusCode operator()(T& v) {
        return Record(&v, StructOf<T>::Get());
    }
// Pointer and count are passed by address, since the decoder supplies both.
#define ARRAY(T) \
    OpcUa_StatusCode Array(OpcUa_Int32& count, OpcUa_##T*& a) { return d->Read##T##Array(d, nullptr, &a, &count); }
    ARRAY(String)
    ARRAY(StatusCode)
    ARRAY(DataValue)
    ARRAY(DiagnosticInfo)
#undef ARRAY
    template <class T>
    OpcUa_StatusCode Array(OpcUa_Int32& count, T*& a) {
        // A T** does not convert to the void** the decoder wants, so the result passes through
        // raw. It starts null and is stored before the status is returned, so after a failure the
        // member holds what the decoder left in raw and not an old pointer.
        OpcUa_Void* raw = nullptr;
        const OpcUa_StatusCode s = d->ReadEncodeableArray(d, nullptr, &StructOf<T>::Get().Type, &raw, &count);
        a = static_cast<T*>(raw);
        return s;
    }
};

// Initialize (clear = false) or Clear (clear = true) of every field.
struct Resetter {
    // Both modes report OpcUa_Good for every field, so RETURN_IF_BAD never cuts a field list short
    // here.
    bool clear;
#define SCALAR(T)                               \
    OpcUa_StatusCode operator()(OpcUa_##T& v) { \
        if (clear)                              \
            OpcUa_##T##_Clear(&v);              \
        else                                    \
            OpcUa_##T##_Initialize(&v);         \
        return OpcUa_Good;                      \
    }
    SCALAR(String)
    SCALAR(ByteString)
    SCALAR(NodeId)
    SCALAR(LocalizedText)
    SCALAR(QualifiedName)
    SCALAR(ExtensionObject)
    SCALAR(Variant)
    SCALAR(RequestHeader)
    SCALAR(ResponseHeader)
    SCALAR(SignatureData)
#undef SCALAR
    OpcUa_StatusCode operator()(OpcUa_Byte& v) {
        // Numbers own no memory, so both modes just set them to zero.
        v = 0;
        return OpcUa_Good;
    }
    OpcUa_StatusCode operator()(OpcUa_Int32& v) {
        v = 0;
        return OpcUa_Good;
    }
    OpcUa_StatusCode operator()(OpcUa_UInt32& v) {
        v = 0;
        return OpcUa_Good;
    }
    OpcUa_StatusCode operator()(OpcUa_Double& v) {
        v = 0;
        return OpcUa_Good;
    }
    template <class T>
    OpcUa_StatusCode operator()(T& v) {
        // A nested structure is part of the outer object's memory: its record resets the contents,
        // and its storage is not freed here.
        auto& r = StructOf<T>::Get();
        if (clear)
            r.Type.Clear(&v);
        else
            r.Type.Initialize(&v);
        return OpcUa_Good;
    }
    template <class T>
    OpcUa_StatusCode BuiltIn(OpcUa_Byte id, OpcUa_Int32& count, T*& a) {
        // The old pointer is read only when clearing, because Initialize may be given raw memory.
        // Pointer and count are then reset together, so clearing twice finds a null array of
        // length 0. The id must match T: the array travels as void*, and the compiler cannot check
        // it.
        if (clear) {
            OpcUa_Void* raw = a;
            OpcUa_BuiltInType_ClearArray(id, &raw, count);
        }
        a = nullptr;
        count = 0;
        return OpcUa_Good;
    }
    OpcUa_StatusCode Array(OpcUa_Int32& c, OpcUa_String*& a) { return BuiltIn(OpcUaId_String, c, a); }
    OpcUa_StatusCode Array(OpcUa_Int32& c, OpcUa_StatusCode*& a) { return BuiltIn(OpcUaId_StatusCode, c, a); }
    OpcUa_StatusCode Array(OpcUa_Int32& c, OpcUa_DataValue*& a) { return BuiltIn(OpcUaId_DataValue, c, a); }
    OpcUa_StatusCode Array(OpcUa_Int32& c, OpcUa_DiagnosticInfo*& a) { return BuiltIn(OpcUaId_DiagnosticInfo, c, a); }
    template <class T>
    OpcUa_StatusCode Array(OpcUa_Int32& count, T*& a) {
        // As in BuiltIn(), but the element's record takes the place of the type id.
        if (clear) {
            OpcUa_Void* raw = a;
            OpcUa_EncodeableArray_Clear(&StructOf<T>::Get().Type, &raw, count);
        }
        a = nullptr;
        count = 0;
        return OpcUa_Good;
    }
};

// Field lists.
template <class V>
OpcUa_StatusCode Fields(V& v, UserTokenPolicy& x) {
    // The order of these calls is the wire order; the member order in the header does not matter.
    // Two strings swapped here would still make the round trip between these records but would not
    // match another OPC UA peer. With its four strings null, a policy takes 5 * 4 = 20 bytes: a
    // length of -1 for each string and the Int32.
    RETURN_IF_BAD(v(x.PolicyId));
    RETURN_IF_BAD(v(x.TokenType));
    RETURN_IF_BAD(v(x.IssuedTokenType));
    RETURN_IF_BAD(v(x.IssuerEndpointUrl));
    return v(x.SecurityPolicyUri);
}
template <class V>
OpcUa_StatusCode Fields(V& v, ApplicationDescription& x) {
    RETURN_IF_BAD(v(x.ApplicationUri));
    RETURN_IF_BAD(v(x.ProductUri));
    RETURN_IF_BAD(v(x.ApplicationName));
    RETURN_IF_BAD(v(x.ApplicationType));
    RETURN_IF_BAD(v(x.GatewayServerUri));
    RETURN_IF_BAD(v(x.DiscoveryProfileUri));
    // Array() takes count and pointer as a pair, because the wire form is an Int32 length followed
    // by the elements.
    return v.Array(x.NoOfDiscoveryUrls, x.DiscoveryUrls);
}
template <class V>
OpcUa_StatusCode Fields(V& v, EndpointDescription& x) {
    RETURN_IF_BAD(v(x.EndpointUrl));
    // Server is held by value and goes through the ApplicationDescription record.
    RETURN_IF_BAD(v(x.Server));
    RETURN_IF_BAD(v(x.ServerCertificate));
    RETURN_IF_BAD(v(x.SecurityMode));
    RETURN_IF_BAD(v(x.SecurityPolicyUri));
    RETURN_IF_BAD(v.Array(x.NoOfUserIdentityTokens, x.UserIdentityTokens));
    RETURN_IF_BAD(v(x.TransportProfileUri));
    return v(x.SecurityLevel);
}
template <class V>
OpcUa_StatusCode Fields(V& v, GetEndpointsRequest& x) {
    RETURN_IF_BAD(v(x.RequestHeader));
    RETURN_IF_BAD(v(x.EndpointUrl));
    RETURN_IF_BAD(v.Array(x.NoOfLocaleIds, x.LocaleIds));
    return v.Array(x.NoOfProfileUris, x.ProfileUris);
}
template <class V>
OpcUa_StatusCode Fields(V& v, GetEndpointsResponse& x) {
    RETURN_IF_BAD(v(x.ResponseHeader));
    return v.Array(x.NoOfEndpoints, x.Endpoints);
}
template <class V>
OpcUa_StatusCode Fields(V& v, SignedSoftwareCertificate& x) {
    RETURN_IF_BAD(v(x.CertificateData));
    return v(x.Signature);
}
template <class V>
OpcUa_StatusCode Fields(V& v, CreateSessionRequest& x) {
    RETURN_IF_BAD(v(x.RequestHeader));
    RETURN_IF_BAD(v(x.ClientDescription));
    RETURN_IF_BAD(v(x.ServerUri));
    RETURN_IF_BAD(v(x.EndpointUrl));
    RETURN_IF_BAD(v(x.SessionName));
    RETURN_IF_BAD(v(x.ClientNonce));
    RETURN_IF_BAD(v(x.ClientCertificate));
    RETURN_IF_BAD(v(x.RequestedSessionTimeout));
    return v(x.MaxResponseMessageSize);
}
template <class V>
OpcUa_StatusCode Fields(V& v, CreateSessionResponse& x) {
    RETURN_IF_BAD(v(x.ResponseHeader));
    RETURN_IF_BAD(v(x.SessionId));
    RETURN_IF_BAD(v(x.AuthenticationToken));
    RETURN_IF_BAD(v(x.RevisedSessionTimeout));
    RETURN_IF_BAD(v(x.ServerNonce));
    RETURN_IF_BAD(v(x.ServerCertificate));
    RETURN_IF_BAD(v.Array(x.NoOfServerEndpoints, x.ServerEndpoints));
    RETURN_IF_BAD(v.Array(x.NoOfServerSoftwareCertificates, x.ServerSoftwareCertificates));
    RETURN_IF_BAD(v(x.ServerSignature));
    return v(x.MaxRequestMessageSize);
}
template <class V>
OpcUa_StatusCode Fields(V& v, ActivateSessionRequest& x) {
    RETURN_IF_BAD(v(x.RequestHeader));
    RETURN_IF_BAD(v(x.ClientSignature));
    RETURN_IF_BAD(v.Array(x.NoOfClientSoftwareCertificates, x.ClientSoftwareCertificates));
    RETURN_IF_BAD(v.Array(x.NoOfLocaleIds, x.LocaleIds));
    // An extension object names the type of its body, so the kind of token can differ without a
    // change to this list.
    RETURN_IF_BAD(v(x.UserIdentityToken));
    return v(x.UserTokenSignature);
}
template <class V>
OpcUa_StatusCode Fields(V& v, ActivateSessionResponse& x) {
    RETURN_IF_BAD(v(x.ResponseHeader));
    RETURN_IF_BAD(v(x.ServerNonce));
    RETURN_IF_BAD(v.Array(x.NoOfResults, x.Results));
    return v.Array(x.NoOfDiagnosticInfos, x.DiagnosticInfos);
}
template <class V>
OpcUa_StatusCode Fields(V& v, ReadValueId& x) {
    // With a null NodeId in the two-byte form and null strings, an item takes 2 + 4 + 4 + 6 = 16
    // bytes; the 6 are the namespace index and the name length of DataEncoding.
    RETURN_IF_BAD(v(x.NodeId));
    RETURN_IF_BAD(v(x.AttributeId));
    RETURN_IF_BAD(v(x.IndexRange));
    return v(x.DataEncoding);
}
template <class V>
OpcUa_StatusCode Fields(V& v, ReadRequest& x) {
    RETURN_IF_BAD(v(x.RequestHeader));
    RETURN_IF_BAD(v(x.MaxAge));
    RETURN_IF_BAD(v(x.TimestampsToReturn));
    return v.Array(x.NoOfNodesToRead, x.NodesToRead);
}
template <class V>
OpcUa_StatusCode Fields(V& v, ReadResponse& x) {
    RETURN_IF_BAD(v(x.ResponseHeader));
    RETURN_IF_BAD(v.Array(x.NoOfResults, x.Results));
    return v.Array(x.NoOfDiagnosticInfos, x.DiagnosticInfos);
}
template <class V>
OpcUa_StatusCode Fields(V& v, TestStackRequest& x) {
    RETURN_IF_BAD(v(x.RequestHeader));
    RETURN_IF_BAD(v(x.TestId));
    RETURN_IF_BAD(v(x.Iteration));
    // A Variant carries its own type tag, so Input needs no type field beside it.
    return v(x.Input);
}
template <class V>
OpcUa_StatusCode Fields(V& v, TestStackResponse& x) {
    RETURN_IF_BAD(v(x.ResponseHeader));
    return v(x.Output);
}

// Adapts the visitors to the plain function pointers of a type record. The stack passes the object
// as void*, so the casts hold only for an object made for the record of the same T.
template <class T>
struct Callbacks {
    static OpcUa_Void Initialize(OpcUa_Void* p) {
        Resetter r{false};
        Fields(r, *static_cast<T*>(p));
    }
    static OpcUa_Void Clear(OpcUa_Void* p) {
        Resetter r{true};
        Fields(r, *static_cast<T*>(p));
    }
    static OpcUa_StatusCode GetSize(OpcUa_Void* p, OpcUa_Encoder* e, OpcUa_Int32* size) {
        *size = 0;
        // Writer only adds, hence the zero above. For a SignedSoftwareCertificate with two null
        // byte strings, each call sets n to 4 and *size goes from 0 to 4 to 8. After a failure
        // *size holds a partial sum.
        Writer w{e, size};
        return Fields(w, *static_cast<T*>(p));
    }
    static OpcUa_StatusCode Encode(OpcUa_Void* p, OpcUa_Encoder* e) {
        Writer w{e, nullptr};
        return Fields(w, *static_cast<T*>(p));
    }
    static OpcUa_StatusCode Decode(OpcUa_Void* p, OpcUa_Decoder* d) {
        Reader r{d};
        return Fields(r, *static_cast<T*>(p));
    }
};

// Fills a record from the structure's name, ids and size. The third id is derived from the binary
// one, 306 giving 305, which is how the standard numbers the XML encoding of these types. The
// namespace URI stays null, as the types belong to OPC UA's own namespace, and no factory is set.
template <class T>
constexpr OpcUa_EncodeableTypeRecord MakeRecord(const char* name, OpcUa_UInt32 typeId, OpcUa_UInt32 binaryId) {
    return OpcUa_EncodeableTypeRecord{
        {const_cast<OpcUa_CharA*>(name), typeId, binaryId, binaryId - 1, nullptr, sizeof(T), &Callbacks<T>::Initialize,
         &Callbacks<T>::Clear, &Callbacks<T>::GetSize, &Callbacks<T>::Encode, &Callbacks<T>::Decode},
        nullptr,
        nullptr,
        nullptr};
}

}  // namespace

// The record is defined outside the unnamed namespace because the header declares it extern, while
// StructOf lives inside, so the macro reopens that namespace to specialize it.
#define RECORD(T, typeId, binaryId)                                              \
    OpcUa_EncodeableTypeRecord T##_Record = MakeRecord<T>(#T, typeId, binaryId); \
    namespace {                                                                  \
    template <>                                                                  \
    struct StructOf<T> {                                                         \
        static OpcUa_EncodeableTypeRecord& Get() { return T##_Record; }          \
    };                                                                           \
    }

// Nested structures come before those that hold them, so that a StructOf entry is declared before
// it is needed. A new structure needs a Fields() overload, a line here, an extern in the header
// and an entry in ServiceTypes().
RECORD(UserTokenPolicy, 304, 306)
RECORD(ApplicationDescription, 308, 310)
RECORD(EndpointDescription, 312, 314)
RECORD(GetEndpointsRequest, 426, 428)
RECORD(GetEndpointsResponse, 429, 431)
RECORD(SignedSoftwareCertificate, 344, 346)
RECORD(CreateSessionRequest, 459, 461)
RECORD(CreateSessionResponse, 462, 464)
RECORD(ActivateSessionRequest, 465, 467)
RECORD(ActivateSessionResponse, 468, 470)
RECORD(ReadValueId, 626, 628)
RECORD(ReadRequest, 629, 631)
RECORD(ReadResponse, 632, 634)
RECORD(TestStackRequest, 410, 412)
RECORD(TestStackResponse, 413, 415)

OpcUa_EncodeableType** ServiceTypes() {
    // Static, because callers get a pointer to the table itself and not a copy. The null must stay
    // last, as it is the only mark of the table's end.
    static OpcUa_EncodeableType* types[] = {&UserTokenPolicy_Record.Type,
                                            &ApplicationDescription_Record.Type,
                                            &EndpointDescription_Record.Type,
                                            &GetEndpointsRequest_Record.Type,
                                            &GetEndpointsResponse_Record.Type,
                                            &SignedSoftwareCertificate_Record.Type,
                                            &CreateSessionRequest_Record.Type,
                                            &CreateSessionResponse_Record.Type,
                                            &ActivateSessionRequest_Record.Type,
                                            &ActivateSessionResponse_Record.Type,
                                            &ReadValueId_Record.Type,
                                            &ReadRequest_Record.Type,
                                            &ReadResponse_Record.Type,
                                            &TestStackRequest_Record.Type,
                                            &TestStackResponse_Record.Type,
                                            nullptr};
    return types;
}

// Goes through c_str(), so text after an embedded NUL is not copied.
void SetString(OpcUa_String& target, const std::string& text) { OpcUa_String_AttachCopy(&target, text.c_str()); }

std::string GetString(const OpcUa_String& value) {
    // A null string gives a null pointer, from which std::string must not be built. Null and empty
    // strings therefore look the same to the caller.
    const OpcUa_CharA* raw = OpcUa_String_GetRawString(&value);
    return raw != nullptr ? std::string(raw) : std::string();
}

}  // namespace pexol::test::uastack
