/*
 * Declares plain structures for service messages, a global type record for each of them, and
 * helpers to create, fill and free them. A test registers the records with the stack through
 * ServiceTypes(), makes an object with New(), sets its text with SetString() and gives it back
 * with Delete(). Strings and arrays in the structures belong to the object and are released by its
 * record's Clear callback, so what is put there must come from the stack's heap.
 */
#pragma once
// Small hand-written records of the services the transport tests call
// (GetEndpoints, CreateSession, ActivateSession, Read) and a test service of
// our own, until the generated types exist. Field order and ids follow the
// OPC UA binary encoding.

#include <string>

#include "platform/uastack/opcua.h"

namespace pexol::test::uastack {

// Like the other structures here, it has no constructor: its members are undefined until the
// record's Initialize callback has run.
struct UserTokenPolicy {
    OpcUa_String PolicyId;
    // An enumeration, held as the Int32 it has on the wire.
    OpcUa_Int32 TokenType;
    OpcUa_String IssuedTokenType;
    OpcUa_String IssuerEndpointUrl;
    OpcUa_String SecurityPolicyUri;
};

struct ApplicationDescription {
    OpcUa_String ApplicationUri;
    OpcUa_String ProductUri;
    OpcUa_LocalizedText ApplicationName;
    OpcUa_Int32 ApplicationType;
    OpcUa_String GatewayServerUri;
    OpcUa_String DiscoveryProfileUri;
    // Length of the array in the next member. The two must be changed together, because encoding
    // and clearing trust the count; the other NoOf members work the same way.
    OpcUa_Int32 NoOfDiscoveryUrls;
    OpcUa_String* DiscoveryUrls;
};

struct EndpointDescription {
    OpcUa_String EndpointUrl;
    // Held by value, so it is initialized and cleared along with the endpoint.
    ApplicationDescription Server;
    OpcUa_ByteString ServerCertificate;
    OpcUa_Int32 SecurityMode;
    OpcUa_String SecurityPolicyUri;
    OpcUa_Int32 NoOfUserIdentityTokens;
    UserTokenPolicy* UserIdentityTokens;
    OpcUa_String TransportProfileUri;
    // A single byte on the wire, unlike the Int32 enumerations above.
    OpcUa_Byte SecurityLevel;
};

struct GetEndpointsRequest {
    OpcUa_RequestHeader RequestHeader;
    OpcUa_String EndpointUrl;
    OpcUa_Int32 NoOfLocaleIds;
    OpcUa_String* LocaleIds;
    OpcUa_Int32 NoOfProfileUris;
    OpcUa_String* ProfileUris;
};

struct GetEndpointsResponse {
    OpcUa_ResponseHeader ResponseHeader;
    OpcUa_Int32 NoOfEndpoints;
    EndpointDescription* Endpoints;
};

struct SignedSoftwareCertificate {
    OpcUa_ByteString CertificateData;
    OpcUa_ByteString Signature;
};

struct CreateSessionRequest {
    OpcUa_RequestHeader RequestHeader;
    ApplicationDescription ClientDescription;
    OpcUa_String ServerUri;
    OpcUa_String EndpointUrl;
    OpcUa_String SessionName;
    OpcUa_ByteString ClientNonce;
    OpcUa_ByteString ClientCertificate;
    // In milliseconds, as OPC UA durations are.
    OpcUa_Double RequestedSessionTimeout;
    OpcUa_UInt32 MaxResponseMessageSize;
};

struct CreateSessionResponse {
    OpcUa_ResponseHeader ResponseHeader;
    OpcUa_NodeId SessionId;
    // The client puts this id into the request headers of its later calls in the session.
    OpcUa_NodeId AuthenticationToken;
    OpcUa_Double RevisedSessionTimeout;
    OpcUa_ByteString ServerNonce;
    OpcUa_ByteString ServerCertificate;
    OpcUa_Int32 NoOfServerEndpoints;
    EndpointDescription* ServerEndpoints;
    OpcUa_Int32 NoOfServerSoftwareCertificates;
    SignedSoftwareCertificate* ServerSoftwareCertificates;
    OpcUa_SignatureData ServerSignature;
    OpcUa_UInt32 MaxRequestMessageSize;
};

struct ActivateSessionRequest {
    OpcUa_RequestHeader RequestHeader;
    OpcUa_SignatureData ClientSignature;
    OpcUa_Int32 NoOfClientSoftwareCertificates;
    SignedSoftwareCertificate* ClientSoftwareCertificates;
    OpcUa_Int32 NoOfLocaleIds;
    OpcUa_String* LocaleIds;
    // Holds one of several token types; the extension object's type id tells which.
    OpcUa_ExtensionObject UserIdentityToken;
    OpcUa_SignatureData UserTokenSignature;
};

struct ActivateSessionResponse {
    OpcUa_ResponseHeader ResponseHeader;
    OpcUa_ByteString ServerNonce;
    OpcUa_Int32 NoOfResults;
    // Plain status codes, so the elements own nothing; the array itself is still freed by Clear.
    OpcUa_StatusCode* Results;
    OpcUa_Int32 NoOfDiagnosticInfos;
    OpcUa_DiagnosticInfo* DiagnosticInfos;
};

struct ReadValueId {
    OpcUa_NodeId NodeId;
    OpcUa_UInt32 AttributeId;
    OpcUa_String IndexRange;
    OpcUa_QualifiedName DataEncoding;
};

struct ReadRequest {
    OpcUa_RequestHeader RequestHeader;
    // In milliseconds, like the session timeouts.
    OpcUa_Double MaxAge;
    OpcUa_Int32 TimestampsToReturn;
    OpcUa_Int32 NoOfNodesToRead;
    ReadValueId* NodesToRead;
};

struct ReadResponse {
    OpcUa_ResponseHeader ResponseHeader;
    OpcUa_Int32 NoOfResults;
    // Results answer NodesToRead by position: entry 0 belongs to item 0.
    OpcUa_DataValue* Results;
    OpcUa_Int32 NoOfDiagnosticInfos;
    OpcUa_DiagnosticInfo* DiagnosticInfos;
};

// The standard's TestStack service: a number in, the same number out.
struct TestStackRequest {
    OpcUa_RequestHeader RequestHeader;
    OpcUa_UInt32 TestId;
    OpcUa_Int32 Iteration;
    OpcUa_Variant Input;
};

struct TestStackResponse {
    OpcUa_ResponseHeader ResponseHeader;
    OpcUa_Variant Output;
};

// The records are not const, since the stack's functions and type tables take non-const pointers
// to them.
extern OpcUa_EncodeableTypeRecord UserTokenPolicy_Record;
extern OpcUa_EncodeableTypeRecord ApplicationDescription_Record;
extern OpcUa_EncodeableTypeRecord EndpointDescription_Record;
extern OpcUa_EncodeableTypeRecord GetEndpointsRequest_Record;
extern OpcUa_EncodeableTypeRecord GetEndpointsResponse_Record;
extern OpcUa_EncodeableTypeRecord SignedSoftwareCertificate_Record;
extern OpcUa_EncodeableTypeRecord CreateSessionRequest_Record;
extern OpcUa_EncodeableTypeRecord CreateSessionResponse_Record;
extern OpcUa_EncodeableTypeRecord ActivateSessionRequest_Record;
extern OpcUa_EncodeableTypeRecord ActivateSessionResponse_Record;
extern OpcUa_EncodeableTypeRecord ReadValueId_Record;
extern OpcUa_EncodeableTypeRecord ReadRequest_Record;
extern OpcUa_EncodeableTypeRecord ReadResponse_Record;
extern OpcUa_EncodeableTypeRecord TestStackRequest_Record;
extern OpcUa_EncodeableTypeRecord TestStackResponse_Record;

// All of the above, NULL-terminated, for OpcUa_ProxyStub_AddTypes.
OpcUa_EncodeableType** ServiceTypes();

// Objects made and freed through a record, as the stack does.
template <class T>
T* New(OpcUa_EncodeableTypeRecord& record) {
    // Stays null if the creation fails, so the caller gets null. T must be the structure of the
    // given record, as the cast is not checked.
    OpcUa_Void* object = nullptr;
    OpcUa_EncodeableObject_Create(&record.Type, &object);
    return static_cast<T*>(object);
}
// Accepts null, so it can follow a failed New() or decode. The pointer is passed by value: the
// caller's own copy is not reset and must not be used again.
inline void Delete(OpcUa_EncodeableType* type, OpcUa_Void* object) {
    if (object != nullptr)
        OpcUa_EncodeableObject_Delete(type, &object);
}

// A heap copy of text for a string field.
void SetString(OpcUa_String& target, const std::string& text);
// Returns an empty string for a null value too.
std::string GetString(const OpcUa_String& value);

}  // namespace pexol::test::uastack
