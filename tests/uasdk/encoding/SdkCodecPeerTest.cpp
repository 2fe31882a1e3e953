// Every built-in value through the SDK's encoder: the bytes equal
// node-opcua's for the same value, the size accumulator counts them, and the
// SDK's decoder reads back a value that encodes to the same bytes again.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "tests/uasdk/encoding/EncodingTestSupport.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/DiagnosticInfo.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/Variant.h"

namespace pexol::test::encoding {
namespace {

using namespace Opc::Ua;

// One value in two notations: JSON for the peer and a C++ value held inside the functions. Both
// must describe the same value, so a change to one needs the matching change to the other. The
// functions hide the value's type, which lets a single loop run cases of different types.
struct PeerCase {
    std::string name;
    std::string json;
    // Called twice per case, once to produce bytes and once to count them; the size pointer is
    // handed through to the encoder unchanged.
    std::function<void(IEncoder&, int32_t*)> write;
    // Decodes into a fresh value and writes what it read.
    std::function<Bytes(const Bytes&)> roundTrip;
};

// Binds a value to the encoder and decoder members for its type. Callers name T themselves, since
// a literal such as -100 would deduce int and clash with the int8_t in the member pointers.
template <class T>
PeerCase Case(std::string name, std::string json, T value, void (IEncoder::*write)(const T*, const char*, int32_t*),
              void (IDecoder::*read)(T*, const char*)) {
    // std::function needs a copyable callable. The shared pointer makes the closure copyable
    // whatever T is, and copies of a case share this one value.
    auto held = std::make_shared<T>(std::move(value));
    auto writer = [held, write](IEncoder& encoder, int32_t* size) { (encoder.*write)(held.get(), "f", size); };
    // Captures the member pointers but not the held value, so what it returns can come from
    // nothing but the bytes passed in.
    auto roundTrip = [write, read](const Bytes& bytes) {
        // Value-initialised, so a number the decoder failed to set would be 0 and not
        // indeterminate.
        T decoded{};
        const uint32_t left = SdkDecode(bytes, [&](IDecoder& decoder) { (decoder.*read)(&decoded, "f"); });
        // Bytes left over mean the decoder stopped short. A non-fatal check is needed here,
        // because the fatal gtest assertions return without a value and this lambda must return
        // one.
        EXPECT_EQ(left, 0u);
        // The result is judged by its encoding and not by ==, which also works for NaN, a value
        // unequal to itself.
        return SdkEncode([&](IEncoder& encoder, int32_t* size) { (encoder.*write)(&decoded, "f", size); });
    };
    return PeerCase{std::move(name), std::move(json), writer, roundTrip};
}

// Puts the variant's own JSON into the outer type and value object: {"dataType":"Null"} becomes
// {"type":"Variant","value":{"dataType":"Null"}}.
PeerCase VariantCase(std::string name, std::string variantJson, CVariant value) {
    return Case<CVariant>(std::move(name), R"({"type":"Variant","value":)" + variantJson + "}", std::move(value),
                          &IEncoder::WriteVariant, &IDecoder::ReadVariant);
}

// The same GUID as kGuidText, field by field. The first three groups of the text are numbers, the
// last two are the eight bytes in the order written, so 8D28 is 0x8D, 0x28. Change the two
// together.
CGuid SampleGuid() {
    GUID g{0x72962B91u, 0xFA75u, 0x4AE6u, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
    return CGuid(g);
}
constexpr const char* kGuidText = "72962B91-FA75-4AE6-8D28-B404DC7DAF63";

// 2024-01-02T03:04:05.678Z
constexpr int64_t kSampleMs = 1704164645678;
// Milliseconds to ticks of 100 ns: 1704164645678 becomes 17041646456780000. The JSON texts carry
// the milliseconds, so they must follow kSampleMs by hand.
DateTime SampleTime() { return DateTimeFromTicks(kSampleMs * 10000); }

CNodeId StringNodeId(uint16_t ns, const std::wstring& text) {
    CNodeId id;
    id.SetNamespaceIndex(ns);
    id.SetString(text);
    return id;
}

// The element type T settles the built-in type of the variant, which matters for an empty array,
// where no element could tell it.
template <class T>
CVariant Holding(const BuiltInArray<T>& container) {
    CVariant v;
    v.SetContainer(container);
    return v;
}

// Takes the elements as one flat list. The callers keep the product of the dimensions equal to the
// element count, such as 2 x 3 for six.
template <class T>
CVariant MatrixOf(std::vector<T> elements, BuiltInArray<uint32_t> dimensions) {
    BuiltInMatrix<T> matrix;
    // Assigns through the vector base, which replaces the elements and leaves the dimensions to
    // the call below.
    static_cast<std::vector<T>&>(matrix) = std::move(elements);
    matrix.SetDimensions(dimensions);
    CVariant v;
    v.SetContainer(matrix);
    return v;
}

// Takes the setter as a function so that a filled variant can be written as a single expression
// inside a case; the setter chosen there fixes the variant's type.
template <class F>
CVariant Scalar(F set) {
    CVariant v;
    set(v);
    return v;
}

CExtensionObject BinaryBody(uint32_t typeId, CByteString bytes) {
    CExtensionObject object;
    object.SetBinaryBody(std::make_shared<CByteString>(std::move(bytes)));
    // Follows the body, in the same order as the extension object samples: setting a body can
    // touch the type id, so the id goes in last.
    object.SetTypeId(CExpandedNodeId(CNodeId(0, typeId)));
    return object;
}

// Three records deep, with different fields set at each level: the outer has its indexes, text and
// status, the middle one index, the innermost one text. The JSON of the chain case repeats this
// shape and must change with it.
CDiagnosticInfo DiagnosticChain() {
    CDiagnosticInfo info;
    info.SymbolicId = 1;
    info.NamespaceUri = 2;
    info.LocalizedText = 3;
    info.Locale = 4;
    info.AdditionalInfo = L"more";
    info.InnerStatusCode = CStatusCode(0x80340000u);
    info.InnerDiagnosticInfo = std::make_unique<CDiagnosticInfo>();
    info.InnerDiagnosticInfo->SymbolicId = 7;
    // Hung on the middle record, which therefore has to exist first.
    info.InnerDiagnosticInfo->InnerDiagnosticInfo = std::make_unique<CDiagnosticInfo>();
    info.InnerDiagnosticInfo->InnerDiagnosticInfo->AdditionalInfo = L"innermost";
    return info;
}

// Serves both the plain data value case and the one inside a variant, so an edit here has to reach
// two JSON texts.
CDataValue FullDataValue() {
    CDataValue value;
    value.Value.SetDouble(2.5);
    value.StatusCode = CStatusCode(0x40000000u);
    value.SourceTimestamp = SampleTime();
    // Counted in tens of picoseconds: 10 here stands against 100 in the JSON, and 20 below against
    // 200.
    value.SourcePicoseconds = 10;
    // One second after the source stamp, 1704164646678 in the JSON, so the two stamps cannot be
    // mixed up unnoticed.
    value.ServerTimestamp = DateTimeFromTicks((kSampleMs + 1000) * 10000);
    value.ServerPicoseconds = 20;
    return value;
}

// Builds the table of cases. Its order carries no meaning, but it fixes the index by which the
// peer's answers are matched later.
std::vector<PeerCase> Cases() {
    std::vector<PeerCase> cases;
    auto add = [&](PeerCase c) { cases.push_back(std::move(c)); };

    // Scalars through their own writers.
    add(Case<bool>("Boolean", R"({"type":"Boolean","value":true})", true, &IEncoder::WriteBoolean,
                   &IDecoder::ReadBoolean));
    add(Case<int8_t>("SByte", R"({"type":"SByte","value":-100})", -100, &IEncoder::WriteSByte, &IDecoder::ReadSByte));
    add(Case<uint8_t>("Byte", R"({"type":"Byte","value":200})", 200, &IEncoder::WriteByte, &IDecoder::ReadByte));
    add(Case<int16_t>("Int16", R"({"type":"Int16","value":-30000})", -30000, &IEncoder::WriteInt16,
                      &IDecoder::ReadInt16));
    add(Case<uint16_t>("UInt16", R"({"type":"UInt16","value":60000})", 60000, &IEncoder::WriteUInt16,
                       &IDecoder::ReadUInt16));
    add(Case<int32_t>("Int32", R"({"type":"Int32","value":-2000000000})", -2000000000, &IEncoder::WriteInt32,
                      &IDecoder::ReadInt32));
    add(Case<uint32_t>("UInt32", R"({"type":"UInt32","value":4000000000})", 4000000000u, &IEncoder::WriteUInt32,
                       &IDecoder::ReadUInt32));
    // The 64-bit integers are quoted in JSON because a JavaScript number is exact only up to 2^53,
    // and this value lies beyond it.
    add(Case<int64_t>("Int64", R"({"type":"Int64","value":"-81985529216486896"})", -81985529216486896LL,
                      &IEncoder::WriteInt64, &IDecoder::ReadInt64));
    add(Case<uint64_t>("UInt64", R"({"type":"UInt64","value":"18364758544493064720"})", 18364758544493064720ULL,
                       &IEncoder::WriteUInt64, &IDecoder::ReadUInt64));
    add(Case<float>("Float", R"({"type":"Float","value":3.25})", 3.25f, &IEncoder::WriteFloat, &IDecoder::ReadFloat));
    add(Case<double>("Double", R"({"type":"Double","value":3.14159265358979})", 3.14159265358979,
                     &IEncoder::WriteDouble, &IDecoder::ReadDouble));
    // JSON has no literal for NaN, hence the string. As bytes are compared, the bit pattern of the
    // NaN has to agree with the peer's, not just the fact of being one.
    add(Case<double>("Double NaN", R"({"type":"Double","value":"NaN"})", std::numeric_limits<double>::quiet_NaN(),
                     &IEncoder::WriteDouble, &IDecoder::ReadDouble));
    add(Case<std::wstring>("String non-ASCII", R"({"type":"String","value":"Grüße 😀 ünïcødé"})", L"Grüße 😀 ünïcødé",
                           &IEncoder::WriteString, &IDecoder::ReadString));
    // A std::wstring has no null state of its own, so the empty string is paired with the peer's
    // null.
    add(Case<std::wstring>("String empty is null", R"({"type":"String","value":null})", L"", &IEncoder::WriteString,
                           &IDecoder::ReadString));
    add(Case<DateTime>("DateTime", R"({"type":"DateTime","value":1704164645678})", SampleTime(),
                       &IEncoder::WriteDateTime, &IDecoder::ReadDateTime));
    // A default DateTime is paired with 0 milliseconds, the start of 1970.
    add(Case<DateTime>("DateTime 0 is 1970", R"({"type":"DateTime","value":0})", DateTime{}, &IEncoder::WriteDateTime,
                       &IDecoder::ReadDateTime));
    add(Case<CGuid>("Guid", std::string(R"({"type":"Guid","value":")") + kGuidText + "\"}", SampleGuid(),
                    &IEncoder::WriteGuid, &IDecoder::ReadGuid));
    add(Case<CByteString>("ByteString", R"({"type":"ByteString","value":"00ff10"})", CByteString{0x00, 0xFF, 0x10},
                          &IEncoder::WriteByteString, &IDecoder::ReadByteString));
    add(Case<CByteString>("ByteString empty is null", R"({"type":"ByteString","value":null})", CByteString{},
                          &IEncoder::WriteByteString, &IDecoder::ReadByteString));
    // The element is held as UTF-8 bytes: 0xC3, 0xBC is the ü of the JSON text.
    add(Case<CXmlElement>("XmlElement", R"({"type":"XmlElement","value":"<a>ü</a>"})",
                          CXmlElement{'<', 'a', '>', 0xC3, 0xBC, '<', '/', 'a', '>'}, &IEncoder::WriteXmlElement,
                          &IDecoder::ReadXmlElement));
    // This and the next two cases pick the numeric forms of the binary encoding by size. Namespace
    // 0 with a number up to 255 fits the two-byte form.
    add(Case<CNodeId>("NodeId two-byte", R"({"type":"NodeId","value":"i=85"})", CNodeId(0, 85), &IEncoder::WriteNodeId,
                      &IDecoder::ReadNodeId));
    // 300 no longer fits one byte, while namespace 2 still does and the number fits 16 bits, which
    // gives the four-byte form.
    add(Case<CNodeId>("NodeId four-byte", R"({"type":"NodeId","value":"ns=2;i=300"})", CNodeId(2, 300),
                      &IEncoder::WriteNodeId, &IDecoder::ReadNodeId));
    // Both parts exceed the four-byte form: namespace 300 is above 255 and 70000 is above 65535.
    add(Case<CNodeId>("NodeId numeric", R"({"type":"NodeId","value":"ns=300;i=70000"})", CNodeId(300, 70000),
                      &IEncoder::WriteNodeId, &IDecoder::ReadNodeId));
    add(Case<CNodeId>("NodeId null", R"({"type":"NodeId","value":"i=0"})", CNodeId(), &IEncoder::WriteNodeId,
                      &IDecoder::ReadNodeId));
    add(Case<CNodeId>("NodeId string", R"({"type":"NodeId","value":"ns=1;s=Grüße"})", StringNodeId(1, L"Grüße"),
                      &IEncoder::WriteNodeId, &IDecoder::ReadNodeId));
    CNodeId guidId;
    guidId.SetNamespaceIndex(1);
    guidId.SetGuid(SampleGuid());
    add(Case<CNodeId>("NodeId guid", std::string(R"({"type":"NodeId","value":"ns=1;g=)") + kGuidText + "\"}", guidId,
                      &IEncoder::WriteNodeId, &IDecoder::ReadNodeId));
    CNodeId opaqueId;
    opaqueId.SetNamespaceIndex(1);
    opaqueId.SetOpaque(CByteString{1, 2, 3});
    // AQID is the Base64 text of the bytes 1, 2, 3 set above.
    add(Case<CNodeId>("NodeId opaque", R"({"type":"NodeId","value":"ns=1;b=AQID"})", opaqueId, &IEncoder::WriteNodeId,
                      &IDecoder::ReadNodeId));
    add(Case<CExpandedNodeId>(
        "ExpandedNodeId uri and server",
        R"({"type":"ExpandedNodeId","value":{"nodeId":"i=7","namespaceUri":"urn:x","serverIndex":3}})",
        CExpandedNodeId(CNodeId(0, 7), L"urn:x", 3), &IEncoder::WriteExpandedNodeId, &IDecoder::ReadExpandedNodeId));
    // Without a URI or a server index, as opposed to the case before, which sets both.
    add(Case<CExpandedNodeId>("ExpandedNodeId plain", R"({"type":"ExpandedNodeId","value":{"nodeId":"ns=2;s=a"}})",
                              CExpandedNodeId(StringNodeId(2, L"a")), &IEncoder::WriteExpandedNodeId,
                              &IDecoder::ReadExpandedNodeId));
    // 2150891520 is 0x80340000 in decimal; the later cases use the same pair.
    add(Case<CStatusCode>("StatusCode", R"({"type":"StatusCode","value":2150891520})", CStatusCode(0x80340000u),
                          &IEncoder::WriteStatusCode, &IDecoder::ReadStatusCode));
    add(Case<CQualifiedName>("QualifiedName", R"({"type":"QualifiedName","value":{"namespaceIndex":2,"name":"Höhe"}})",
                             CQualifiedName(2, L"Höhe"), &IEncoder::WriteQualifiedName, &IDecoder::ReadQualifiedName));
    add(Case<CLocalizedText>("LocalizedText", R"({"type":"LocalizedText","value":{"locale":"de","text":"Grüße 😀"}})",
                             CLocalizedText(L"de", L"Grüße 😀"), &IEncoder::WriteLocalizedText,
                             &IDecoder::ReadLocalizedText));
    // The empty locale on this side corresponds to a locale left out of the JSON.
    add(Case<CLocalizedText>("LocalizedText text only", R"({"type":"LocalizedText","value":{"text":"x"}})",
                             CLocalizedText(L"", L"x"), &IEncoder::WriteLocalizedText, &IDecoder::ReadLocalizedText));
    add(Case<CDiagnosticInfo>(
        "DiagnosticInfo chain",
        R"({"type":"DiagnosticInfo","value":{"symbolicId":1,"namespaceUri":2,"localizedText":3,"locale":4,)"
        R"("additionalInfo":"more","innerStatusCode":2150891520,"innerDiagnosticInfo":{"symbolicId":7,)"
        R"("innerDiagnosticInfo":{"additionalInfo":"innermost"}}}})",
        DiagnosticChain(), &IEncoder::WriteDiagnosticInfo, &IDecoder::ReadDiagnosticInfo));
    add(Case<CExtensionObject>(
        "ExtensionObject binary body", R"({"type":"ExtensionObject","value":{"typeId":"i=12345","body":"0102ff"}})",
        BinaryBody(12345, CByteString{1, 2, 0xFF}), &IEncoder::WriteExtensionObject, &IDecoder::ReadExtensionObject));
    add(Case<CExtensionObject>("ExtensionObject empty", R"({"type":"ExtensionObject","value":null})",
                               CExtensionObject(), &IEncoder::WriteExtensionObject, &IDecoder::ReadExtensionObject));
    // node-opcua takes picoseconds and writes tens of them, as the wire
    // counts; the SDK holds the wire's count.
    add(Case<CDataValue>("DataValue every part",
                         R"({"type":"DataValue","value":{"value":{"dataType":"Double","value":2.5},)"
                         R"("statusCode":1073741824,"sourceTimestamp":1704164645678,"sourcePicoseconds":100,)"
                         R"("serverTimestamp":1704164646678,"serverPicoseconds":200}})",
                         FullDataValue(), &IEncoder::WriteDataValue, &IDecoder::ReadDataValue));
    // Used again as the first element of the data value array further down, so it must keep the
    // status code as its sole content.
    CDataValue statusOnly;
    statusOnly.StatusCode = CStatusCode(0x80340000u);
    add(Case<CDataValue>("DataValue status only", R"({"type":"DataValue","value":{"statusCode":2150891520}})",
                         statusOnly, &IEncoder::WriteDataValue, &IDecoder::ReadDataValue));
    add(Case<CDataValue>("DataValue null", R"({"type":"DataValue","value":{}})", CDataValue(),
                         &IEncoder::WriteDataValue, &IDecoder::ReadDataValue));

    // Variants: every scalar type, arrays, matrices, nesting.
    add(VariantCase("Variant empty", R"({"dataType":"Null"})", CVariant()));
    // False has to survive as a Boolean variant and not turn into an empty one.
    add(VariantCase("Variant Boolean", R"({"dataType":"Boolean","value":false})",
                    Scalar([](CVariant& v) { v.SetBoolean(false); })));
    add(VariantCase("Variant SByte", R"({"dataType":"SByte","value":-5})",
                    Scalar([](CVariant& v) { v.SetSByte(-5); })));
    add(VariantCase("Variant Byte", R"({"dataType":"Byte","value":5})", Scalar([](CVariant& v) { v.SetByte(5); })));
    add(VariantCase("Variant Int16", R"({"dataType":"Int16","value":-7})",
                    Scalar([](CVariant& v) { v.SetInt16(-7); })));
    add(VariantCase("Variant UInt16", R"({"dataType":"UInt16","value":7})",
                    Scalar([](CVariant& v) { v.SetUInt16(7); })));
    add(VariantCase("Variant Int32", R"({"dataType":"Int32","value":-70000})",
                    Scalar([](CVariant& v) { v.SetInt32(-70000); })));
    add(VariantCase("Variant UInt32", R"({"dataType":"UInt32","value":70000})",
                    Scalar([](CVariant& v) { v.SetUInt32(70000); })));
    add(VariantCase("Variant Int64", R"({"dataType":"Int64","value":"-5"})",
                    Scalar([](CVariant& v) { v.SetInt64(-5); })));
    // The largest 64-bit value, 2^64 - 1, which a signed reading would turn into -1.
    add(VariantCase("Variant UInt64", R"({"dataType":"UInt64","value":"18446744073709551615"})",
                    Scalar([](CVariant& v) { v.SetUInt64(18446744073709551615ULL); })));
    add(VariantCase("Variant Float", R"({"dataType":"Float","value":-0.5})",
                    Scalar([](CVariant& v) { v.SetFloat(-0.5f); })));
    // Far outside the range of a float, so a detour through single precision would show.
    add(VariantCase("Variant Double", R"({"dataType":"Double","value":1e300})",
                    Scalar([](CVariant& v) { v.SetDouble(1e300); })));
    add(VariantCase("Variant String", R"({"dataType":"String","value":"𝄞 clef"})",
                    Scalar([](CVariant& v) { v.SetString(std::wstring(L"𝄞 clef")); })));
    add(VariantCase("Variant DateTime", R"({"dataType":"DateTime","value":1704164645678})",
                    Scalar([](CVariant& v) { v.SetDateTime(SampleTime()); })));
    add(VariantCase("Variant Guid", std::string(R"({"dataType":"Guid","value":")") + kGuidText + "\"}",
                    Scalar([](CVariant& v) { v.SetGuid(SampleGuid()); })));
    add(VariantCase("Variant ByteString", R"({"dataType":"ByteString","value":"0a0b"})", Scalar([](CVariant& v) {
                        v.SetByteString(CByteString{0x0A, 0x0B});
                    })));
    add(VariantCase("Variant XmlElement", R"({"dataType":"XmlElement","value":"<x/>"})", Scalar([](CVariant& v) {
                        v.SetXmlElement(CXmlElement{'<', 'x', '/', '>'});
                    })));
    add(VariantCase("Variant NodeId", R"({"dataType":"NodeId","value":"ns=3;s=n"})",
                    Scalar([](CVariant& v) { v.SetNodeId(StringNodeId(3, L"n")); })));
    // Server index 0 here matches its absence from the JSON.
    add(VariantCase("Variant ExpandedNodeId",
                    R"({"dataType":"ExpandedNodeId","value":{"nodeId":"i=9","namespaceUri":"urn:y"}})",
                    Scalar([](CVariant& v) { v.SetExpandedNodeId(CExpandedNodeId(CNodeId(0, 9), L"urn:y", 0)); })));
    add(VariantCase("Variant StatusCode", R"({"dataType":"StatusCode","value":2150891520})",
                    Scalar([](CVariant& v) { v.SetStatusCode(CStatusCode(0x80340000u)); })));
    add(VariantCase("Variant QualifiedName", R"({"dataType":"QualifiedName","value":{"namespaceIndex":1,"name":"q"}})",
                    Scalar([](CVariant& v) { v.SetQualifiedName(CQualifiedName(1, L"q")); })));
    add(VariantCase("Variant LocalizedText", R"({"dataType":"LocalizedText","value":{"locale":"en","text":"t"}})",
                    Scalar([](CVariant& v) { v.SetLocalizedText(CLocalizedText(L"en", L"t")); })));
    add(VariantCase("Variant ExtensionObject",
                    R"({"dataType":"ExtensionObject","value":{"typeId":"ns=2;i=5001","body":"cafe"}})",
                    Scalar([](CVariant& v) {
                        CExtensionObject object;
                        object.SetBinaryBody(std::make_shared<CByteString>(CByteString{0xCA, 0xFE}));
                        // Again set after the body; ns=2;i=5001 in the JSON names the same id.
                        object.SetTypeId(CExpandedNodeId(CNodeId(2, 5001)));
                        v.SetExtensionObject(object);
                    })));
    add(VariantCase("Variant DataValue",
                    R"({"dataType":"DataValue","value":{"value":{"dataType":"Double","value":2.5},)"
                    R"("statusCode":1073741824,"sourceTimestamp":1704164645678,"sourcePicoseconds":100,)"
                    R"("serverTimestamp":1704164646678,"serverPicoseconds":200}})",
                    Scalar([](CVariant& v) { v.SetDataValue(FullDataValue()); })));

    // The elements are Boolean and not bool, since std::vector<bool> packs its elements and hands
    // out proxies in place of references.
    add(VariantCase("Variant Boolean array", R"({"dataType":"Boolean","arrayType":"Array","value":[true,false,true]})",
                    Holding(BuiltInArray<Boolean>{true, false, true})));
    add(VariantCase("Variant SByte array", R"({"dataType":"SByte","arrayType":"Array","value":[-1,2]})",
                    Holding(BuiltInArray<int8_t>{-1, 2})));
    add(VariantCase("Variant Byte array", R"({"dataType":"Byte","arrayType":"Array","value":[1,255]})",
                    Holding(BuiltInArray<uint8_t>{1, 255})));
    add(VariantCase("Variant Int16 array", R"({"dataType":"Int16","arrayType":"Array","value":[-1,2]})",
                    Holding(BuiltInArray<int16_t>{-1, 2})));
    add(VariantCase("Variant UInt16 array", R"({"dataType":"UInt16","arrayType":"Array","value":[1,65535]})",
                    Holding(BuiltInArray<uint16_t>{1, 65535})));
    add(VariantCase("Variant Int32 array", R"({"dataType":"Int32","arrayType":"Array","value":[-1,2,3]})",
                    Holding(BuiltInArray<int32_t>{-1, 2, 3})));
    // An array with no elements, which differs from an empty variant: it still has its element
    // type and array type.
    add(VariantCase("Variant Int32 array empty", R"({"dataType":"Int32","arrayType":"Array","value":[]})",
                    Holding(BuiltInArray<int32_t>{})));
    add(VariantCase("Variant UInt32 array", R"({"dataType":"UInt32","arrayType":"Array","value":[1,4000000000]})",
                    Holding(BuiltInArray<uint32_t>{1, 4000000000u})));
    add(VariantCase("Variant Int64 array", R"({"dataType":"Int64","arrayType":"Array","value":["-1","2"]})",
                    Holding(BuiltInArray<int64_t>{-1, 2})));
    add(VariantCase("Variant UInt64 array", R"({"dataType":"UInt64","arrayType":"Array","value":["1","2"]})",
                    Holding(BuiltInArray<uint64_t>{1, 2})));
    add(VariantCase("Variant Float array", R"({"dataType":"Float","arrayType":"Array","value":[0.5,-2]})",
                    Holding(BuiltInArray<float>{0.5f, -2.0f})));
    // Infinity, like NaN, has no JSON literal and travels as a string.
    add(VariantCase("Variant Double array", R"({"dataType":"Double","arrayType":"Array","value":[0.25,"Infinity"]})",
                    Holding(BuiltInArray<double>{0.25, std::numeric_limits<double>::infinity()})));
    // The empty string in the middle is paired with null, so the array mixes null and non-null
    // elements.
    add(VariantCase("Variant String array", R"({"dataType":"String","arrayType":"Array","value":["a",null,"ü"]})",
                    Holding(BuiltInArray<std::wstring>{L"a", L"", L"ü"})));
    add(VariantCase("Variant DateTime array",
                    R"({"dataType":"DateTime","arrayType":"Array","value":[1704164645678,0]})",
                    Holding(BuiltInArray<DateTime>{SampleTime(), DateTime{}})));
    add(VariantCase("Variant Guid array",
                    std::string(R"({"dataType":"Guid","arrayType":"Array","value":[")") + kGuidText + "\"]}",
                    Holding(BuiltInArray<CGuid>{SampleGuid()})));
    add(VariantCase("Variant ByteString array", R"({"dataType":"ByteString","arrayType":"Array","value":["01",null]})",
                    Holding(BuiltInArray<CByteString>{CByteString{1}, CByteString{}})));
    add(VariantCase("Variant XmlElement array", R"({"dataType":"XmlElement","arrayType":"Array","value":["<a/>"]})",
                    Holding(BuiltInArray<CXmlElement>{CXmlElement{'<', 'a', '/', '>'}})));
    add(VariantCase("Variant NodeId array", R"({"dataType":"NodeId","arrayType":"Array","value":["i=1","ns=1;s=x"]})",
                    Holding(BuiltInArray<CNodeId>{CNodeId(0, 1), StringNodeId(1, L"x")})));
    add(VariantCase("Variant ExpandedNodeId array",
                    R"({"dataType":"ExpandedNodeId","arrayType":"Array","value":[{"nodeId":"i=1","serverIndex":2}]})",
                    Holding(BuiltInArray<CExpandedNodeId>{CExpandedNodeId(CNodeId(0, 1), L"", 2)})));
    // Puts code 0 next to a Bad one, so an element with the default value still has to be written.
    add(VariantCase("Variant StatusCode array",
                    R"({"dataType":"StatusCode","arrayType":"Array","value":[0,2150891520]})",
                    Holding(BuiltInArray<CStatusCode>{CStatusCode(0), CStatusCode(0x80340000u)})));
    add(VariantCase("Variant QualifiedName array",
                    R"({"dataType":"QualifiedName","arrayType":"Array","value":[{"namespaceIndex":0,"name":"a"}]})",
                    Holding(BuiltInArray<CQualifiedName>{CQualifiedName(0, L"a")})));
    add(VariantCase("Variant LocalizedText array",
                    R"({"dataType":"LocalizedText","arrayType":"Array","value":[{"locale":"de","text":"b"}]})",
                    Holding(BuiltInArray<CLocalizedText>{CLocalizedText(L"de", L"b")})));
    // The second element has neither type id nor body and is paired with null.
    add(VariantCase(
        "Variant ExtensionObject array",
        R"({"dataType":"ExtensionObject","arrayType":"Array","value":[{"typeId":"i=77","body":"00"},null]})",
        Holding(BuiltInArray<CExtensionObject>{BinaryBody(77, CByteString{0}), CExtensionObject()})));
    add(VariantCase("Variant DataValue array",
                    R"({"dataType":"DataValue","arrayType":"Array","value":[{"statusCode":2150891520},)"
                    R"({"value":{"dataType":"Int32","value":3}}]})",
                    Holding(BuiltInArray<CDataValue>{statusOnly, [] {
                                                         CDataValue d;
                                                         d.Value.SetInt32(3);
                                                         return d;
                                                     }()})));
    // Variants inside variants, three levels deep, with an array inside.
    add(VariantCase(
        "Variant nested variant arrays",
        R"({"dataType":"Variant","arrayType":"Array","value":[{"dataType":"Int32","value":5},)"
        R"({"dataType":"Variant","arrayType":"Array","value":[{"dataType":"String","arrayType":"Array","value":["a","b"]},)"
        R"({"dataType":"Null"}]}]})",
        Holding(BuiltInArray<CVariant>{
            Scalar([](CVariant& v) { v.SetInt32(5); }),
            Holding(BuiltInArray<CVariant>{Holding(BuiltInArray<std::wstring>{L"a", L"b"}), CVariant()})})));
    // Six elements in one flat list with the dimensions given separately; 2 x 3 matches the count.
    add(VariantCase("Variant Int32 matrix 2x3",
                    R"({"dataType":"Int32","arrayType":"Matrix","value":[1,2,3,4,5,6],"dimensions":[2,3]})",
                    MatrixOf<int32_t>({1, 2, 3, 4, 5, 6}, {2, 3})));
    // A dimension of length 1 must be kept, or the matrix would shrink to a plain array of two.
    add(VariantCase("Variant String matrix 2x1",
                    R"({"dataType":"String","arrayType":"Matrix","value":["x","y"],"dimensions":[2,1]})",
                    MatrixOf<std::wstring>({L"x", L"y"}, {2, 1})));
    add(VariantCase(
        "Variant Double matrix 3x2",
        R"({"dataType":"Double","arrayType":"Matrix","value":[0.5,1.5,2.5,3.5,4.5,5.5],"dimensions":[3,2]})",
        MatrixOf<double>({0.5, 1.5, 2.5, 3.5, 4.5, 5.5}, {3, 2})));
    return cases;
}

// Sends the JSON of the whole table to the peer in one call, then checks the cases one at a time
// against its answers.
TEST(SdkCodecPeerTest, EveryBuiltInValueEncodesAsNodeOpcuaAndReadsBack) {
    const std::vector<PeerCase> cases = Cases();
    std::vector<std::string> json;
    for (const PeerCase& c : cases)
        json.push_back(c.json);
    std::vector<std::string> peer;
    std::string why;
    const uastack::PeerResult result = uastack::PeerEncode(json, peer, why);
    // Checked before the assertion below, so a missing peer skips the test with the reason given,
    // while another failure of the peer makes it fail.
    if (result == uastack::PeerResult::Unavailable)
        GTEST_SKIP() << why;
    ASSERT_EQ(result, uastack::PeerResult::Ok) << why;
    // Has to be fatal: the loop indexes peer with the positions of cases, so a shorter answer
    // would be read past its end.
    ASSERT_EQ(peer.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const PeerCase& c = cases[i];
        // Adds the case name to failures within this pass. The checks below are non-fatal, so one
        // bad case does not hide the ones after it.
        SCOPED_TRACE(c.name);
        const Bytes ours = SdkEncode(c.write);
        // The peer's answers are compared as text, so they must be spelled as Hex spells them; a
        // failure then prints both encodings readably.
        EXPECT_EQ(Hex(ours), peer[i]);
        // A second run of the same writer, this time just counting; its result must match the
        // bytes produced above.
        EXPECT_EQ(SdkSize(c.write), static_cast<int32_t>(ours.size()));
        // Starts from our own bytes and not the peer's, so the round trip is checked even where
        // the line before last has failed.
        EXPECT_EQ(Hex(c.roundTrip(ours)), Hex(ours));
    }
}

}  // namespace
}  // namespace pexol::test::encoding
