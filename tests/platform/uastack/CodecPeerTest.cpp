// Our encoder's bytes against node-opcua's for the same values, and the
// round trip of each value through our decoder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "tests/platform/uastack/CodecSupport.h"

namespace pexol::test::uastack {
namespace {

// Builds a table of named codec cases, each pairing a value made in C++ with the JSON that makes
// node-opcua write the same value, or with hex worked out by hand. A case holds three closures
// that encode the value, ask the encoder for its size only, and decode bytes and encode the result
// again. Two templates make the closures, one for built-in types and one for structures, and the
// closures build fresh values on every call, so no state passes between them. Three tests walk the
// table; a fourth feeds fixed bytes straight to the decoder.
constexpr OpcUa_Int64 kTicksTo1970 = 116444736000000000LL;

// Makes a null or initialised string hold a copy of text. ASSERT_EQ needs a function that returns
// void, and on failure it leaves only this function: the caller goes on filling the rest of the
// value and the test is marked as failed.
void Text(OpcUa_String& target, const char* text) { ASSERT_EQ(OpcUa_String_AttachCopy(&target, text), OpcUa_Good); }

// Replaces the pointer without releasing what was there, so the target must be freshly
// initialised. The buffer comes from the stack's own allocator because the value's Clear function
// later releases it.
void Blob(OpcUa_ByteString& target, const Bytes& bytes) {
    target.Length = static_cast<OpcUa_Int32>(bytes.size());
    target.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes.size())));
    std::memcpy(target.Data, bytes.data(), bytes.size());
}

// The same GUID that the JSON cases spell as 72962B91-FA75-4AE6-8D28-B404DC7DAF63. The last two
// groups of the text are the eight trailing bytes in order, while the first three are integers
// that go out little-endian, so the wire bytes begin 912b9672 75fae64a.
OpcUa_Guid SampleGuid() {
    return OpcUa_Guid{0x72962B91u, 0xFA75u, 0x4AE6u, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
}

// The table of the stack's own types, for extension-object bodies.
OpcUa_MessageContext ContextWithKnownTypes() {
    // Built on the first call and then shared by every context for the life of the process.
    // Sessions hold only a pointer to it, so it must not be deleted while any of them is in use.
    static OpcUa_EncodeableTypeTable* table = [] {
        OpcUa_EncodeableTypeTable* t = nullptr;
        OpcUa_EncodeableTypeTable_Create(&t);
        OpcUa_EncodeableTypeTable_AddTypes(t, OpcUa_KnownEncodeableTypes);
        return t;
    }();
    OpcUa_MessageContext context = DefaultContext();
    context.KnownTypes = table;
    return context;
}

// One row of the table. Either json or handHex supplies the expected bytes, and json wins if both
// are set. The closures own copies of what they need, so a case can outlive the function that made
// it.
struct PeerCase {
    std::string name;
    std::string json;     // for node-opcua; empty when it cannot write the case
    std::string handHex;  // bytes worked out by hand where node-opcua cannot
    std::function<Bytes()> encode;
    std::function<OpcUa_Int32()> size;
    std::function<Bytes(const Bytes&)> roundTrip;
};

// A case of one built-in type: fill sets the value, the table operations
// write and read it.
template <class T>
PeerCase BuiltIn(std::string name, std::string json, OpcUa_Byte id,
                 OpcUa_StatusCode (*OpcUa_Encoder::*write)(OpcUa_Encoder*, const OpcUa_CharA*, const T*, OpcUa_Int32*),
                 OpcUa_StatusCode (*OpcUa_Decoder::*read)(OpcUa_Decoder*, const OpcUa_CharA*, T*),
                 std::function<void(T&)> fill, std::string handHex = {}) {
    // Makes a filled value whose deleter first clears the members through the stack and then frees
    // the struct. The plain new leaves a C struct unset, so Initialize has to run before fill: the
    // fill functions set only the fields they care about and rely on the defaults for the rest.
    auto make = [id, fill] {
        auto value = std::shared_ptr<T>(new T, [id](T* p) {
            OpcUa_BuiltInType_Clear(id, p);
            delete p;
        });
        OpcUa_BuiltInType_Initialize(id, value.get());
        fill(*value);
        return value;
    };
    PeerCase c{std::move(name), std::move(json), std::move(handHex), {}, {}, {}};
    // The encoder is a struct of function pointers, and write is a pointer to one of those
    // members. So encoder.get()->*write picks the function, and the encoder must then be passed
    // again as its first argument.
    c.encode = [=] {
        auto value = make();
        EncoderSession encoder(ContextWithKnownTypes());
        EXPECT_EQ((encoder.get()->*write)(encoder.get(), "Field", value.get(), nullptr), OpcUa_Good);
        return encoder.bytes();
    };
    c.size = [=] {
        auto value = make();
        EncoderSession encoder(ContextWithKnownTypes());
        // The odd starting value tells storing from adding: for an Int32 a correct write leaves 4,
        // while one that added would leave 12349. Starting from 0 would hide the difference.
        OpcUa_Int32 size = 12345;  // a size-only write stores, it does not add
        EXPECT_EQ((encoder.get()->*write)(encoder.get(), "Field", value.get(), &size), OpcUa_Good);
        EXPECT_TRUE(encoder.bytes().empty());
        return size;
    };
    // Decodes into a value that is initialised but never filled, so what is encoded again can come
    // only from the bytes. Comparing bytes instead of values also works for NaN, which is not
    // equal to itself, and spares a comparison function per type.
    c.roundTrip = [=](const Bytes& bytes) {
        auto value = std::shared_ptr<T>(new T, [id](T* p) {
            OpcUa_BuiltInType_Clear(id, p);
            delete p;
        });
        OpcUa_BuiltInType_Initialize(id, value.get());
        DecoderSession decoder(bytes, ContextWithKnownTypes());
        EXPECT_EQ((decoder.get()->*read)(decoder.get(), "Field", value.get()), OpcUa_Good);
        // A decoder that stopped early could still give back a plausible value, so the whole input
        // must be used up.
        EXPECT_EQ(decoder.remaining(), 0u);
        EncoderSession encoder(ContextWithKnownTypes());
        EXPECT_EQ((encoder.get()->*write)(encoder.get(), "Field", value.get(), nullptr), OpcUa_Good);
        return encoder.bytes();
    };
    return c;
}

// A case of one of the stack's own structures, written as its bare body.
template <class T>
PeerCase Structure(std::string name, std::string json, OpcUa_EncodeableTypeRecord& record,
                   std::function<void(T&)> fill) {
    // Only the address is kept, so the record must outlive the case. The callers pass the stack's
    // global type records.
    OpcUa_EncodeableType* type = &record.Type;
    // Works like its counterpart for built-in types, but initialises and clears through the
    // functions in the type record, since a structure has no built-in type id.
    auto make = [type, fill] {
        auto value = std::shared_ptr<T>(new T, [type](T* p) {
            type->Clear(p);
            delete p;
        });
        type->Initialize(value.get());
        fill(*value);
        return value;
    };
    // There is no hex parameter here, so handHex stays empty and json must be given: a structure
    // without it would be compared with an empty string.
    PeerCase c{std::move(name), std::move(json), {}, {}, {}, {}};
    c.encode = [=] {
        auto value = make();
        EncoderSession encoder(ContextWithKnownTypes());
        // WriteEncodeable writes the fields alone, with no type id or length in front, unlike the
        // same structure inside an extension object.
        EXPECT_EQ(encoder->WriteEncodeable(encoder.get(), "Field", value.get(), type, nullptr), OpcUa_Good);
        return encoder.bytes();
    };
    c.size = [=] {
        auto value = make();
        EncoderSession encoder(ContextWithKnownTypes());
        OpcUa_Int32 size = 12345;
        EXPECT_EQ(encoder->WriteEncodeable(encoder.get(), "Field", value.get(), type, &size), OpcUa_Good);
        return size;
    };
    c.roundTrip = [=](const Bytes& bytes) {
        auto value = make();
        // make returns a filled value, so it is cleared and initialised again before decoding.
        // Otherwise a field that the decoder skipped would keep the right content from fill and
        // the test would pass wrongly.
        type->Clear(value.get());
        type->Initialize(value.get());
        DecoderSession decoder(bytes, ContextWithKnownTypes());
        EXPECT_EQ(decoder->ReadEncodeable(decoder.get(), "Field", type, value.get()), OpcUa_Good);
        EXPECT_EQ(decoder.remaining(), 0u);
        EncoderSession encoder(ContextWithKnownTypes());
        EXPECT_EQ(encoder->WriteEncodeable(encoder.get(), "Field", value.get(), type, nullptr), OpcUa_Good);
        return encoder.bytes();
    };
    return c;
}

// Builds a chain of three levels with different fields present: the outer one has them all, the
// middle one only a symbolic id besides its link, the innermost only additional info. This
// exercises the presence mask at each level. It must be kept in step with kDiagnosticsJson.
void FillDiagnostics(OpcUa_DiagnosticInfo& info) {
    info.SymbolicId = 1;
    info.NamespaceUri = 2;
    info.Locale = 3;
    info.LocalizedText = 4;
    Text(info.AdditionalInfo, "outer");
    info.InnerStatusCode = 0x80340000u;
    // The nested levels are heap blocks from the stack's allocator because the outer value takes
    // ownership of them, and clearing it releases the whole chain. Each is initialised first so
    // that its unset fields count as absent.
    auto* middle = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
    OpcUa_DiagnosticInfo_Initialize(middle);
    middle->SymbolicId = 5;
    auto* inner = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
    OpcUa_DiagnosticInfo_Initialize(inner);
    Text(inner->AdditionalInfo, "deep");
    middle->InnerDiagnosticInfo = inner;
    info.InnerDiagnosticInfo = middle;
}
// The JSON form of FillDiagnostics. The status code is in decimal: 2150891520 is 0x80340000.
const char* kDiagnosticsJson =
    R"({"symbolicId":1,"namespaceUri":2,"locale":3,"localizedText":4,"additionalInfo":"outer",)"
    R"("innerStatusCode":2150891520,"innerDiagnosticInfo":{"symbolicId":5,"innerDiagnosticInfo":{"additionalInfo":"deep"}}})";

// Shared by the request cases, whose JSON comes from kRequestHeaderJson; a change to one needs the
// same change in the other. Fields not set here keep their initialised defaults, among them the
// numeric identifier type of the token.
void FillRequestHeader(OpcUa_RequestHeader& header) {
    header.AuthenticationToken.NamespaceIndex = 1;
    header.AuthenticationToken.Identifier.Numeric = 1000;
    // Turns Unix milliseconds into the 100 ns ticks since 1601 that OPC UA uses. One millisecond
    // is 10000 ticks, so 1700000000123 becomes 17000000001230000, and adding the offset to 1970
    // gives 133444736001230000.
    header.Timestamp = 1700000000123LL * 10000 + kTicksTo1970;
    header.RequestHandle = 7;
    header.ReturnDiagnostics = 0x3FF;
    Text(header.AuditEntryId, "audit");
    header.TimeoutHint = 30000;
}
// Holds the members without the enclosing braces, so that the cases can place them directly under
// "value" or under "requestHeader".
const char* kRequestHeaderJson =
    R"("authenticationToken":"ns=1;i=1000","timestamp":{"$date":1700000000123},"requestHandle":7,)"
    R"("returnDiagnostics":1023,"auditEntryId":"audit","timeoutHint":30000)";

// Counterpart of kResponseHeaderJson, shared by the response cases and the service fault.
void FillResponseHeader(OpcUa_ResponseHeader& header) {
    header.Timestamp = 1700000000456LL * 10000 + kTicksTo1970;
    header.RequestHandle = 7;
    header.ServiceResult = 0x80340000u;
    // Zero is a real value here and not an absent field: the JSON names symbolicId 0 as well. The
    // empty diagnostics case, by contrast, leaves the field as initialised and passes {}.
    header.ServiceDiagnostics.SymbolicId = 0;
    // The count must match the elements allocated below, since encoding and clearing both go by
    // it. The array is raw memory, so each string is initialised before Text attaches anything to
    // it.
    header.NoOfStringTable = 2;
    header.StringTable = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_String)));
    OpcUa_String_Initialize(&header.StringTable[0]);
    OpcUa_String_Initialize(&header.StringTable[1]);
    Text(header.StringTable[0], "BadNodeIdUnknown");
    Text(header.StringTable[1], "x");
}
const char* kResponseHeaderJson =
    R"("timestamp":{"$date":1700000000456},"requestHandle":7,"serviceResult":{"$statusCode":2150891520},)"
    R"("serviceDiagnostics":{"symbolicId":0},"stringTable":["BadNodeIdUnknown","x"])";

// Builds the whole table anew on each call. The order matters only within one table, where the
// peer's answers are matched to the cases by position.
std::vector<PeerCase> Cases() {
    using E = OpcUa_Encoder;
    using D = OpcUa_Decoder;
    std::vector<PeerCase> cases;
    // The value type is named explicitly because it cannot be deduced from a lambda passed as a
    // std::function. Naming it also picks the type that the generic lambda's auto& stands for.
    cases.push_back(BuiltIn<OpcUa_Boolean>("Boolean", R"({"type":"Boolean","value":true})", OpcUaId_Boolean,
                                           &E::WriteBoolean, &D::ReadBoolean, [](auto& v) { v = OpcUa_True; }));
    cases.push_back(BuiltIn<OpcUa_SByte>("SByte", R"({"type":"SByte","value":-5})", OpcUaId_SByte, &E::WriteSByte,
                                         &D::ReadSByte, [](auto& v) { v = -5; }));
    cases.push_back(BuiltIn<OpcUa_Byte>("Byte", R"({"type":"Byte","value":200})", OpcUaId_Byte, &E::WriteByte,
                                        &D::ReadByte, [](auto& v) { v = 200; }));
    cases.push_back(BuiltIn<OpcUa_Int16>("Int16", R"({"type":"Int16","value":-1234})", OpcUaId_Int16, &E::WriteInt16,
                                         &D::ReadInt16, [](auto& v) { v = -1234; }));
    cases.push_back(BuiltIn<OpcUa_UInt16>("UInt16", R"({"type":"UInt16","value":65000})", OpcUaId_UInt16,
                                          &E::WriteUInt16, &D::ReadUInt16, [](auto& v) { v = 65000; }));
    cases.push_back(BuiltIn<OpcUa_Int32>("Int32", R"({"type":"Int32","value":-123456789})", OpcUaId_Int32,
                                         &E::WriteInt32, &D::ReadInt32, [](auto& v) { v = -123456789; }));
    cases.push_back(BuiltIn<OpcUa_UInt32>("UInt32", R"({"type":"UInt32","value":4000000000})", OpcUaId_UInt32,
                                          &E::WriteUInt32, &D::ReadUInt32, [](auto& v) { v = 4000000000u; }));
    cases.push_back(BuiltIn<OpcUa_Int64>("Int64", R"({"type":"Int64","value":"-9000000000000"})", OpcUaId_Int64,
                                         &E::WriteInt64, &D::ReadInt64, [](auto& v) { v = -9000000000000LL; }));
    // The largest UInt64 is passed as a string because JavaScript reads JSON numbers as doubles,
    // which hold integers exactly only up to 2^53.
    cases.push_back(BuiltIn<OpcUa_UInt64>("UInt64", R"({"type":"UInt64","value":"18446744073709551615"})",
                                          OpcUaId_UInt64, &E::WriteUInt64, &D::ReadUInt64,
                                          [](auto& v) { v = 18446744073709551615ULL; }));
    cases.push_back(BuiltIn<OpcUa_Float>("Float", R"({"type":"Float","value":1.5})", OpcUaId_Float, &E::WriteFloat,
                                         &D::ReadFloat, [](auto& v) { v = 1.5f; }));
    cases.push_back(BuiltIn<OpcUa_Double>("Double", R"({"type":"Double","value":-2.25e100})", OpcUaId_Double,
                                          &E::WriteDouble, &D::ReadDouble, [](auto& v) { v = -2.25e100; }));
    // JSON has no NaN literal, so the peer gets the word as a string. The test then also pins the
    // bit pattern that goes on the wire.
    cases.push_back(BuiltIn<OpcUa_Double>("DoubleNaN", R"({"type":"Double","value":"NaN"})", OpcUaId_Double,
                                          &E::WriteDouble, &D::ReadDouble,
                                          [](auto& v) { v = std::numeric_limits<double>::quiet_NaN(); }));
    cases.push_back(BuiltIn<OpcUa_String>("String", R"({"type":"String","value":"Grüße 温度"})", OpcUaId_String,
                                          &E::WriteString, &D::ReadString, [](auto& v) { Text(v, "Grüße 温度"); }));
    // The empty fill leaves the string null, which is written as length -1 (ffffffff). The next
    // case is a string of length 0 (00000000), and the two must stay distinct through the decoder
    // too.
    cases.push_back(BuiltIn<OpcUa_String>("NullString", R"({"type":"String","value":null})", OpcUaId_String,
                                          &E::WriteString, &D::ReadString, [](auto&) {}));
    cases.push_back(BuiltIn<OpcUa_String>("EmptyString", R"({"type":"String","value":""})", OpcUaId_String,
                                          &E::WriteString, &D::ReadString, [](auto& v) { Text(v, ""); }));
    cases.push_back(BuiltIn<OpcUa_DateTime>("DateTime", R"({"type":"DateTime","value":1700000000123})",
                                            OpcUaId_DateTime, &E::WriteDateTime, &D::ReadDateTime,
                                            [](auto& v) { v = 1700000000123LL * 10000 + kTicksTo1970; }));
    // Zero ticks is the null time, so the offset to 1970 is not added here.
    cases.push_back(BuiltIn<OpcUa_DateTime>("NullDateTime", R"({"type":"DateTime","value":null})", OpcUaId_DateTime,
                                            &E::WriteDateTime, &D::ReadDateTime, [](auto& v) { v = 0; }));
    cases.push_back(BuiltIn<OpcUa_Guid>("Guid", R"({"type":"Guid","value":"72962B91-FA75-4AE6-8D28-B404DC7DAF63"})",
                                        OpcUaId_Guid, &E::WriteGuid, &D::ReadGuid, [](auto& v) { v = SampleGuid(); }));
    cases.push_back(BuiltIn<OpcUa_ByteString>("ByteString", R"({"type":"ByteString","value":"00ff10"})",
                                              OpcUaId_ByteString, &E::WriteByteString, &D::ReadByteString, [](auto& v) {
                                                  Blob(v, {0x00, 0xFF, 0x10});
                                              }));
    cases.push_back(BuiltIn<OpcUa_ByteString>("NullByteString", R"({"type":"ByteString","value":null})",
                                              OpcUaId_ByteString, &E::WriteByteString, &D::ReadByteString,
                                              [](auto&) {}));
    // The stack holds an XML element as a byte string, so it is filled as raw UTF-8 bytes without
    // a terminator.
    cases.push_back(BuiltIn<OpcUa_XmlElement>("XmlElement", R"({"type":"XmlElement","value":"<a>1</a>"})",
                                              OpcUaId_XmlElement, &E::WriteXmlElement, &D::ReadXmlElement, [](auto& v) {
                                                  Blob(v, {'<', 'a', '>', '1', '<', '/', 'a', '>'});
                                              }));
    // The node id cases differ only in name, text form and fill, so they are listed in a small
    // table and turned into full cases by the loop below.
    struct NodeIdCase {
        const char* name;
        const char* text;
        std::function<void(OpcUa_NodeId&)> fill;
    };
    // The three numeric ids each need a different wire form. Namespace 0 with id 5 fits the
    // two-byte form (00 05); namespace 1 with id 1000 needs the four-byte form (01 01 e803);
    // namespace 300 exceeds a byte and 70000 exceeds 16 bits, so the last takes the full form (02
    // 2c01 70110100).
    const NodeIdCase nodeIds[] = {
        {"NodeIdTwoByte", "i=5", [](OpcUa_NodeId& n) { n.Identifier.Numeric = 5; }},
        {"NodeIdFourByte", "ns=1;i=1000",
         [](OpcUa_NodeId& n) {
             n.NamespaceIndex = 1;
             n.Identifier.Numeric = 1000;
         }},
        {"NodeIdNumeric", "ns=300;i=70000",
         [](OpcUa_NodeId& n) {
             n.NamespaceIndex = 300;
             n.Identifier.Numeric = 70000;
         }},
        {"NodeIdString", "ns=2;s=Temperature",
         [](OpcUa_NodeId& n) {
             n.NamespaceIndex = 2;
             // The identifier is a union, and IdentifierType says which member is live. Encoding
             // and clearing both go by it, so it must be set together with the matching member.
             n.IdentifierType = OpcUa_IdentifierType_String;
             Text(n.Identifier.String, "Temperature");
         }},
        {"NodeIdGuid", "ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63",
         [](OpcUa_NodeId& n) {
             n.NamespaceIndex = 1;
             n.IdentifierType = OpcUa_IdentifierType_Guid;
             // The union holds only a pointer to the GUID, so the GUID needs a block of its own
             // from the stack's allocator, which goes when the node id is cleared.
             n.Identifier.Guid = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
             *n.Identifier.Guid = SampleGuid();
         }},
        {"NodeIdOpaque", "ns=1;b=AQID",
         [](OpcUa_NodeId& n) {
             n.NamespaceIndex = 1;
             n.IdentifierType = OpcUa_IdentifierType_Opaque;
             // These are the bytes that the base64 text AQID in the JSON stands for.
             Blob(n.Identifier.ByteString, {1, 2, 3});
         }},
    };
    // Name, text and fill are copied into the case, so nothing refers to the local table after the
    // function returns.
    for (const NodeIdCase& n : nodeIds) {
        cases.push_back(BuiltIn<OpcUa_NodeId>(n.name, std::string(R"({"type":"NodeId","value":")") + n.text + "\"}",
                                              OpcUaId_NodeId, &E::WriteNodeId, &D::ReadNodeId, n.fill));
    }
    // Both optional parts are present, which sets the flags 0x80 for the namespace URI and 0x40
    // for the server index in the first byte. With the four-byte form of id 2000 the encoding
    // starts c1 00 d007; the plain case below has neither flag.
    cases.push_back(BuiltIn<OpcUa_ExpandedNodeId>(
        "ExpandedNodeId",
        R"({"type":"ExpandedNodeId","value":{"nodeId":"ns=0;i=2000","namespaceUri":"urn:test:ns","serverIndex":3}})",
        OpcUaId_ExpandedNodeId, &E::WriteExpandedNodeId, &D::ReadExpandedNodeId, [](auto& v) {
            v.NodeId.Identifier.Numeric = 2000;
            Text(v.NamespaceUri, "urn:test:ns");
            v.ServerIndex = 3;
        }));
    cases.push_back(BuiltIn<OpcUa_ExpandedNodeId>(
        "ExpandedNodeIdPlain", R"({"type":"ExpandedNodeId","value":{"nodeId":"ns=4;s=x"}})", OpcUaId_ExpandedNodeId,
        &E::WriteExpandedNodeId, &D::ReadExpandedNodeId, [](auto& v) {
            v.NodeId.NamespaceIndex = 4;
            v.NodeId.IdentifierType = OpcUa_IdentifierType_String;
            Text(v.NodeId.Identifier.String, "x");
        }));
    cases.push_back(BuiltIn<OpcUa_StatusCode>("StatusCode", R"({"type":"StatusCode","value":2158690304})",
                                              OpcUaId_StatusCode, &E::WriteStatusCode, &D::ReadStatusCode,
                                              [](auto& v) { v = OpcUa_BadInvalidArgument; }));
    cases.push_back(BuiltIn<OpcUa_QualifiedName>(
        "QualifiedName", R"({"type":"QualifiedName","value":{"namespaceIndex":3,"name":"Temp"}})",
        OpcUaId_QualifiedName, &E::WriteQualifiedName, &D::ReadQualifiedName, [](auto& v) {
            v.NamespaceIndex = 3;
            Text(v.Name, "Temp");
        }));
    cases.push_back(BuiltIn<OpcUa_LocalizedText>(
        "LocalizedText", R"({"type":"LocalizedText","value":{"locale":"de","text":"Hallo"}})", OpcUaId_LocalizedText,
        &E::WriteLocalizedText, &D::ReadLocalizedText, [](auto& v) {
            Text(v.Locale, "de");
            Text(v.Text, "Hallo");
        }));
    // With the locale left null only the text bit of the mask is set, so the encoding starts with
    // 02 instead of 03 and no locale follows.
    cases.push_back(BuiltIn<OpcUa_LocalizedText>(
        "LocalizedTextOnly", R"({"type":"LocalizedText","value":{"text":"Hallo"}})", OpcUaId_LocalizedText,
        &E::WriteLocalizedText, &D::ReadLocalizedText, [](auto& v) { Text(v.Text, "Hallo"); }));
    cases.push_back(BuiltIn<OpcUa_DiagnosticInfo>(
        "DiagnosticInfoChain", std::string(R"({"type":"DiagnosticInfo","value":)") + kDiagnosticsJson + "}",
        OpcUaId_DiagnosticInfo, &E::WriteDiagnosticInfo, &D::ReadDiagnosticInfo, FillDiagnostics));
    // Nothing is present, so the encoding is a single zero mask byte.
    cases.push_back(BuiltIn<OpcUa_DiagnosticInfo>("DiagnosticInfoEmpty", R"({"type":"DiagnosticInfo","value":{}})",
                                                  OpcUaId_DiagnosticInfo, &E::WriteDiagnosticInfo,
                                                  &D::ReadDiagnosticInfo, [](auto&) {}));
    cases.push_back(BuiltIn<OpcUa_ExtensionObject>("ExtensionObjectEmpty", R"({"type":"ExtensionObject","value":null})",
                                                   OpcUaId_ExtensionObject, &E::WriteExtensionObject,
                                                   &D::ReadExtensionObject, [](auto&) {}));
    cases.push_back(BuiltIn<OpcUa_ExtensionObject>(
        "ExtensionObjectBinary", R"({"type":"ExtensionObject","value":{"typeId":"ns=2;i=77","body":"0102"}})",
        OpcUaId_ExtensionObject, &E::WriteExtensionObject, &D::ReadExtensionObject, [](auto& v) {
            v.TypeId.NodeId.NamespaceIndex = 2;
            v.TypeId.NodeId.Identifier.Numeric = 77;
            v.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            Blob(v.Body.Binary, {1, 2});
        }));
    cases.push_back(BuiltIn<OpcUa_ExtensionObject>(
        "ExtensionObjectObject",
        R"({"type":"ExtensionObject","value":{"type":"ChannelSecurityToken","value":)"
        R"({"channelId":5,"tokenId":6,"createdAt":{"$date":1700000000123},"revisedLifetime":600000}}})",
        OpcUaId_ExtensionObject, &E::WriteExtensionObject, &D::ReadExtensionObject, [](auto& v) {
            // The body is a live object instead of bytes. TypeId is left unset, so the encoder has
            // to take the id from the type record, and the decoder has to find the type again
            // through the table in the context.
            OpcUa_EncodeableType* type = &OpcUa_ChannelSecurityToken_EncodeableType.Type;
            void* object = nullptr;
            // Create allocates and initialises the token. Once it is stored in the body below, the
            // extension object owns it and clearing the value releases it.
            ASSERT_EQ(OpcUa_EncodeableObject_Create(type, &object), OpcUa_Good);
            auto* token = static_cast<OpcUa_ChannelSecurityToken*>(object);
            token->ChannelId = 5;
            token->TokenId = 6;
            token->CreatedAt = 1700000000123LL * 10000 + kTicksTo1970;
            token->RevisedLifetime = 600000;
            v.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
            v.Body.EncodeableObject.Type = type;
            v.Body.EncodeableObject.Object = object;
        }));
    // node-opcua writes no XML bodies: type id ns=1;i=9 (01 01 0900), body
    // encoding 02, then the XML as a length-prefixed UTF-8 string.
    cases.push_back(BuiltIn<OpcUa_ExtensionObject>(
        "ExtensionObjectXml", "", OpcUaId_ExtensionObject, &E::WriteExtensionObject, &D::ReadExtensionObject,
        [](auto& v) {
            v.TypeId.NodeId.NamespaceIndex = 1;
            v.TypeId.NodeId.Identifier.Numeric = 9;
            v.Encoding = OpcUa_ExtensionObjectEncoding_Xml;
            // The length prefix is this byte count, 4, written as 04000000, and the four
            // characters are 3c 61 2f 3e.
            Blob(v.Body.Xml, {'<', 'a', '/', '>'});
        },
        "01010900"
        "02"
        "04000000"
        "3c612f3e"));
    cases.push_back(BuiltIn<OpcUa_Variant>(
        "VariantMatrix",
        R"({"type":"Variant","value":{"dataType":"Int32","arrayType":"Matrix","value":[1,2,3,4,5,6],"dimensions":[2,3]}})",
        OpcUaId_Variant, &E::WriteVariant, &D::ReadVariant, [](auto& v) {
            v.Datatype = OpcUaId_Int32;
            v.ArrayType = OpcUa_VariantArrayType_Matrix;
            // A matrix keeps its elements in one flat array, last dimension fastest, so the rows
            // here are 1 2 3 and 4 5 6. The product of the dimensions, 2 * 3, must equal the six
            // elements allocated. On the wire the first byte is c6: type 6 with the array bit 0x80
            // and the dimensions bit 0x40.
            auto* values = static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(6 * sizeof(OpcUa_Int32)));
            for (int i = 0; i < 6; ++i)
                values[i] = i + 1;
            v.Value.Matrix.Value.Int32Array = values;
            v.Value.Matrix.NoOfDimensions = 2;
            v.Value.Matrix.Dimensions = static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_Int32)));
            v.Value.Matrix.Dimensions[0] = 2;
            v.Value.Matrix.Dimensions[1] = 3;
        }));
    cases.push_back(BuiltIn<OpcUa_Variant>(
        "VariantStringArray",
        R"({"type":"Variant","value":{"dataType":"String","arrayType":"Array","value":["a","bc"]}})", OpcUaId_Variant,
        &E::WriteVariant, &D::ReadVariant, [](auto& v) {
            v.Datatype = OpcUaId_String;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            // Elements that own memory must be initialised one by one before use, unlike the
            // number arrays in the other variant cases, which are simply assigned.
            auto* values = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_String)));
            OpcUa_String_Initialize(&values[0]);
            OpcUa_String_Initialize(&values[1]);
            Text(values[0], "a");
            Text(values[1], "bc");
            v.Value.Array.Length = 2;
            v.Value.Array.Value.StringArray = values;
        }));
    // Only the value, the status and the source timestamp are set, so the mask is 07 (01 + 02 +
    // 04). The server timestamp and both picosecond fields must be left out altogether.
    cases.push_back(BuiltIn<OpcUa_DataValue>(
        "DataValue",
        R"({"type":"DataValue","value":{"value":{"dataType":"Double","value":3.5},"statusCode":1073741824,)"
        R"("sourceTimestamp":1700000000123}})",
        OpcUaId_DataValue, &E::WriteDataValue, &D::ReadDataValue, [](auto& v) {
            v.Value.Datatype = OpcUaId_Double;
            v.Value.Value.Double = 3.5;
            v.StatusCode = OpcUa_Uncertain;
            v.SourceTimestamp = 1700000000123LL * 10000 + kTicksTo1970;
        }));
    // Numbers in a data value go in with one room check and arrays of them
    // in one copy; a Boolean is still written as 0 or 1 whatever its byte.
    // node-opcua takes picoseconds and writes them in the wire's 10 ps units.
    cases.push_back(BuiltIn<OpcUa_DataValue>(
        "DataValueWithEveryField",
        R"({"type":"DataValue","value":{"value":{"dataType":"Int16","value":-2},"statusCode":2148139008,)"
        R"("sourceTimestamp":1700000000123,"sourcePicoseconds":100,"serverTimestamp":1700000000128,)"
        R"("serverPicoseconds":200}})",
        OpcUaId_DataValue, &E::WriteDataValue, &D::ReadDataValue, [](auto& v) {
            v.Value.Datatype = OpcUaId_Int16;
            v.Value.Value.Int16 = -2;
            v.StatusCode = OpcUa_BadTimeout;
            v.SourceTimestamp = 1700000000123LL * 10000 + kTicksTo1970;
            // The struct holds the wire's units directly: 10 here is the 100 ps of the JSON, and
            // 20 below is its 200 ps. With all six fields present the mask is 3f.
            v.SourcePicoseconds = 10;
            v.ServerTimestamp = 1700000000128LL * 10000 + kTicksTo1970;
            v.ServerPicoseconds = 20;
        }));
    cases.push_back(BuiltIn<OpcUa_DataValue>(
        "DataValueOfABooleanHeldAsTwo", R"({"type":"DataValue","value":{"value":{"dataType":"Boolean","value":true}}})",
        OpcUaId_DataValue, &E::WriteDataValue, &D::ReadDataValue, [](auto& v) {
            v.Value.Datatype = OpcUaId_Boolean;
            // In C any non-zero byte is true, so a caller may leave 2 here. The peer writes true
            // as 01, and the encoder must do the same and not copy the byte through.
            v.Value.Value.Boolean = 2;
        }));
    cases.push_back(BuiltIn<OpcUa_Variant>(
        "VariantFloatArray",
        R"({"type":"Variant","value":{"dataType":"Float","arrayType":"Array","value":[1.5,-2.25,3]}})", OpcUaId_Variant,
        &E::WriteVariant, &D::ReadVariant, [](auto& v) {
            v.Datatype = OpcUaId_Float;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            auto* values = static_cast<OpcUa_Float*>(OpcUa_Memory_Alloc(3 * sizeof(OpcUa_Float)));
            // These values have exact binary forms, so the decimals in the JSON reach the same
            // float bits without rounding.
            values[0] = 1.5f;
            values[1] = -2.25f;
            values[2] = 3.0f;
            v.Value.Array.Length = 3;
            v.Value.Array.Value.FloatArray = values;
        }));
    cases.push_back(BuiltIn<OpcUa_Variant>(
        "VariantBooleanArray",
        R"({"type":"Variant","value":{"dataType":"Boolean","arrayType":"Array","value":[true,false,true]}})",
        OpcUaId_Variant, &E::WriteVariant, &D::ReadVariant, [](auto& v) {
            v.Datatype = OpcUaId_Boolean;
            v.ArrayType = OpcUa_VariantArrayType_Array;
            auto* values = static_cast<OpcUa_Boolean*>(OpcUa_Memory_Alloc(3 * sizeof(OpcUa_Boolean)));
            // The 7 is true and must come out as 01, giving 01 00 01. A block copy of the array,
            // which is fine for floats, would fail here.
            values[0] = 7;
            values[1] = 0;
            values[2] = 1;
            v.Value.Array.Length = 3;
            v.Value.Array.Value.BooleanArray = values;
        }));
    cases.push_back(Structure<OpcUa_RequestHeader>(
        "RequestHeader", std::string(R"({"type":"RequestHeader","value":{)") + kRequestHeaderJson + "}}",
        OpcUa_RequestHeader_EncodeableType, FillRequestHeader));
    // Checks the initialised defaults. The audit entry id is null in the JSON because an
    // initialised string is null, not empty; the other fields rely on both sides having the same
    // defaults.
    cases.push_back(Structure<OpcUa_RequestHeader>("RequestHeaderDefault",
                                                   R"({"type":"RequestHeader","value":{"auditEntryId":null}})",
                                                   OpcUa_RequestHeader_EncodeableType, [](auto&) {}));
    cases.push_back(Structure<OpcUa_ResponseHeader>(
        "ResponseHeader", std::string(R"({"type":"ResponseHeader","value":{)") + kResponseHeaderJson + "}}",
        OpcUa_ResponseHeader_EncodeableType, FillResponseHeader));
    cases.push_back(Structure<OpcUa_ServiceFault>(
        "ServiceFault",
        std::string(R"({"type":"ServiceFault","value":{"responseHeader":{)") + kResponseHeaderJson + "}}}",
        OpcUa_ServiceFault_EncodeableType, [](auto& v) { FillResponseHeader(v.ResponseHeader); }));
    // The shared header text has no braces, so the literals around it open and close the object.
    // requestType 1 is Renew and securityMode 3 is SignAndEncrypt; the protocol version stays at
    // its initialised 0.
    cases.push_back(Structure<OpcUa_OpenSecureChannelRequest>(
        "OpenSecureChannelRequest",
        std::string(R"({"type":"OpenSecureChannelRequest","value":{"requestHeader":{)") + kRequestHeaderJson +
            R"(},"clientProtocolVersion":0,"requestType":1,"securityMode":3,"clientNonce":{"$bytes":"a1b2c3"},)"
            R"("requestedLifetime":3600000}})",
        OpcUa_OpenSecureChannelRequest_EncodeableType, [](auto& v) {
            FillRequestHeader(v.RequestHeader);
            v.RequestType = OpcUa_SecurityTokenRequestType_Renew;
            v.SecurityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
            Blob(v.ClientNonce, {0xA1, 0xB2, 0xC3});
            v.RequestedLifetime = 3600000;
        }));
    cases.push_back(Structure<OpcUa_OpenSecureChannelResponse>(
        "OpenSecureChannelResponse",
        std::string(R"({"type":"OpenSecureChannelResponse","value":{"responseHeader":{)") + kResponseHeaderJson +
            R"(},"serverProtocolVersion":0,"securityToken":{"channelId":9,"tokenId":2,)"
            R"("createdAt":{"$date":1700000000123},"revisedLifetime":600000},"serverNonce":{"$bytes":"0001"}}})",
        OpcUa_OpenSecureChannelResponse_EncodeableType, [](auto& v) {
            FillResponseHeader(v.ResponseHeader);
            v.SecurityToken.ChannelId = 9;
            v.SecurityToken.TokenId = 2;
            v.SecurityToken.CreatedAt = 1700000000123LL * 10000 + kTicksTo1970;
            v.SecurityToken.RevisedLifetime = 600000;
            Blob(v.ServerNonce, {0x00, 0x01});
        }));
    cases.push_back(Structure<OpcUa_CloseSecureChannelRequest>(
        "CloseSecureChannelRequest",
        std::string(R"({"type":"CloseSecureChannelRequest","value":{"requestHeader":{)") + kRequestHeaderJson + "}}}",
        OpcUa_CloseSecureChannelRequest_EncodeableType, [](auto& v) { FillRequestHeader(v.RequestHeader); }));
    cases.push_back(Structure<OpcUa_SignatureData>(
        "SignatureData",
        R"({"type":"SignatureData","value":{"algorithm":"http://www.w3.org/2000/09/xmldsig#rsa-sha1","signature":{"$bytes":"beef"}}})",
        OpcUa_SignatureData_EncodeableType, [](auto& v) {
            Text(v.Algorithm, "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
            Blob(v.Signature, {0xBE, 0xEF});
        }));
    return cases;
}

// Sends all JSON cases to the peer in one call and compares the hex text. Without the peer the
// whole test is skipped, including the case with hand-made bytes, which needs no peer.
TEST(UaStackCodec, EncodesEveryValueAsNodeOpcuaDoes) {
    const std::vector<PeerCase> cases = Cases();
    std::vector<std::string> json;
    for (const PeerCase& c : cases) {
        if (!c.json.empty())
            json.push_back(c.json);
    }
    std::vector<std::string> peer;
    std::string why;
    const PeerResult result = PeerEncode(json, peer, why);
    // Checked before the assertion so that a machine without node-opcua reports a skip, while any
    // other result than Ok is a failure.
    if (result == PeerResult::Unavailable)
        GTEST_SKIP() << why;
    ASSERT_EQ(result, PeerResult::Ok) << why;
    size_t next = 0;
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer answers only the cases that were sent, in the order sent, so next moves on only
        // for those; a case with hand-made hex must not use up an answer. The comparison is
        // between strings, so handHex has to be in lower case and without spaces, as Hex writes
        // it.
        const std::string expected = c.json.empty() ? c.handHex : peer[next++];
        EXPECT_EQ(Hex(c.encode()), expected);
    }
}

// Callers use the size to write length prefixes before the content, so it has to equal the bytes
// that a real write produces. A negative size turns into a huge number in the cast and fails as
// well.
TEST(UaStackCodec, SizeOnlyWritesStoreTheEncodedSize) {
    for (const PeerCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<size_t>(c.size()), c.encode().size());
    }
}

// Needs no peer, so it runs everywhere. It cannot notice a mistake that the encoder and decoder
// share, since such bytes would still come back the same; the comparison with node-opcua covers
// that.
TEST(UaStackCodec, EveryValueSurvivesARoundTrip) {
    for (const PeerCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.encode();
        EXPECT_EQ(Hex(c.roundTrip(bytes)), Hex(bytes));
    }
}

// A peer may send any non-zero byte for true; what is read holds 0 or 1,
// as the rest of the stack compares against OpcUa_True.
TEST(UaStackDecoder, BooleansReadAsZeroOrOne) {
    // The first byte 81 is type 1, Boolean, with the array bit 0x80. Then come the length 4 in
    // little-endian order and four elements, of which 02 and ff are unusual forms of true.
    DecoderSession decoder(FromHex("81 04000000 00 01 02 ff"));
    OpcUa_Variant value;
    OpcUa_Variant_Initialize(&value);
    ASSERT_EQ(decoder->ReadVariant(decoder.get(), "Field", &value), OpcUa_Good);
    ASSERT_EQ(value.Value.Array.Length, 4);
    const OpcUa_Boolean* read = value.Value.Array.Value.BooleanArray;
    // Compares the stored bytes and not their truth values, because 02 and ff would also pass as
    // true. The input 00 01 02 ff must be held as 00 01 01 01.
    EXPECT_EQ(Hex(Bytes(read, read + 4)), "00010101");
    OpcUa_Variant_Clear(&value);
}

}  // namespace
}  // namespace pexol::test::uastack
