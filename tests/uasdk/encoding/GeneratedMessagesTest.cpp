// Service messages against an independent implementation: the bytes of a
// table of messages equal node-opcua's encoding of the same message
// (tests/peer/encode.js), and node-opcua's bytes decode into the same
// message. The SDK writes empty strings and byte strings as null, so the
// node-opcua side is given null there.
#include <cstdarg>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GeneratedCodec.h"
#include "framework/Trace.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "tests/uasdk/encoding/generated/GeneratedSamples.h"
#include "uasdk/base/StatusCodeTable.h"
#include "uasdk/encoding/EncodeableType.h"
#include "uasdk/encoding/MsgTracer.h"
#include "uasdk/encoding/generated/BrowseResponse.h"
#include "uasdk/encoding/generated/CreateSessionRequest.h"
#include "uasdk/encoding/generated/DataChangeNotification.h"
#include "uasdk/encoding/generated/EventNotificationList.h"
#include "uasdk/encoding/generated/PublishResponse.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/ServiceFault.h"
#include "uasdk/encoding/generated/StatusChangeNotification.h"

namespace pexol::test::encoding {
namespace {

using namespace Opc::Ua;
using pexol::test::uastack::PeerEncode;
using pexol::test::uastack::PeerResult;

// node-opcua holds picoseconds as such and writes them in the wire's units of
// 10 ps, so it is given ten times the SDK's count.
// 2024-01-02T03:04:05.678Z, in milliseconds and in SDK ticks.
constexpr int64_t kMillis = 1704164645678;
// One millisecond is 10000 ticks of 100 ns, and no epoch shift is added because both counts start
// in 1970. At(-1000) is one second before the base time, 03:04:04.678. The product, about 1.7e16,
// stays far inside int64_t.
DateTime At(int64_t offsetMillis = 0) { return DateTimeFromTicks((kMillis + offsetMillis) * 10000); }

CNodeId StringNode(uint16_t ns, const std::wstring& text) {
    CNodeId id;
    id.SetNamespaceIndex(ns);
    id.SetString(text);
    return id;
}

CVariant Double(double value) {
    CVariant variant;
    variant.SetDouble(value);
    return variant;
}

// The first node leaves IndexRange and DataEncoding unset and the second fills both, so one
// message covers the null and the filled form. The second node's encoding name is the last thing
// on the wire, which the truncation test below relies on. The tracer test prints this message too,
// so a changed value here also changes the expected dump.
std::unique_ptr<IEncodeable> ReadRequest() {
    auto request = std::make_unique<CReadRequest>();
    // The JSON side names the same three bytes in base64: 01 02 03 is AQID, hence "ns=1;b=AQID".
    CByteString token{1, 2, 3};
    request->RequestHeader.AuthenticationToken.SetNamespaceIndex(1);
    request->RequestHeader.AuthenticationToken.SetOpaque(token);
    request->RequestHeader.Timestamp = At();
    request->RequestHeader.RequestHandle = 7;
    request->RequestHeader.AuditEntryId = L"audit";
    request->RequestHeader.TimeoutHint = 10000;
    request->MaxAge = 100;
    request->TimestampsToReturn = TimestampsToReturn_Both;
    request->NodesToRead.resize(2);
    request->NodesToRead[0].NodeId = StringNode(1, L"Scalar.Double");
    request->NodesToRead[0].AttributeId = 13;
    request->NodesToRead[1].NodeId = CNodeId(0, 2258);
    request->NodesToRead[1].AttributeId = 13;
    request->NodesToRead[1].IndexRange = L"1:2";
    request->NodesToRead[1].DataEncoding = CQualifiedName(0, L"Default Binary");
    return request;
}

// The three results differ in which optional parts of a data value are present: a value with both
// timestamps, a bare status code, and a value with a source timestamp and picoseconds. The
// non-ASCII text, with one character outside the 16-bit range, checks the conversion from wide
// strings to UTF-8.
std::unique_ptr<IEncodeable> ReadResponse() {
    auto response = std::make_unique<CReadResponse>();
    response->ResponseHeader.Timestamp = At();
    response->ResponseHeader.RequestHandle = 7;
    response->ResponseHeader.StringTable = {L"Grüße"};
    response->Results.resize(3);
    response->Results[0].Value = Double(1.5);
    response->Results[0].SourceTimestamp = At(-1000);
    response->Results[0].ServerTimestamp = At();
    // The JSON gives status codes in decimal: 0x80340000 is 2150891520.
    response->Results[1].StatusCode = CStatusCode(0x80340000u);
    response->Results[2].Value.SetString(L"Grüße \U0001F600");
    response->Results[2].SourceTimestamp = At(-5);
    // The SDK counts in units of 10 ps, so 42 here is 420 in the JSON.
    response->Results[2].SourcePicoseconds = 42;
    return response;
}

// Strings left unset here, such as the client's gateway and discovery profile URIs, are spelled
// out as null in the JSON, and so is the missing client certificate.
std::unique_ptr<IEncodeable> CreateSessionRequest() {
    auto request = std::make_unique<CCreateSessionRequest>();
    request->RequestHeader.Timestamp = At();
    request->RequestHeader.RequestHandle = 1;
    request->RequestHeader.TimeoutHint = 60000;
    CApplicationDescription& client = request->ClientDescription;
    client.ApplicationUri = L"urn:pexol:korvex";
    client.ProductUri = L"urn:pexol";
    client.ApplicationName = CLocalizedText(L"en", L"Korvex");
    client.ApplicationType = ApplicationType_Client;
    request->ServerUri = L"urn:PexolTestPeer";
    request->EndpointUrl = L"opc.tcp://127.0.0.1:4840";
    request->SessionName = L"Session 1";
    // Gives 32 different bytes without wrapping: the last is 31 * 7 = 217, or 0xd9, which ends the
    // hex string in the JSON. A new length or factor needs a new string there.
    for (uint8_t i = 0; i < 32; ++i)
        request->ClientNonce.push_back(static_cast<uint8_t>(i * 7));
    request->RequestedSessionTimeout = 1200000;
    request->MaxResponseMessageSize = 0x1000000;
    return request;
}

// Holds one result with two references and one that carries only a status. The first reference
// points at a local string node; the second adds a namespace URI and a server index, so the
// optional parts of an expanded node id get written as well.
std::unique_ptr<IEncodeable> BrowseResponse() {
    auto response = std::make_unique<CBrowseResponse>();
    response->ResponseHeader.Timestamp = At();
    response->ResponseHeader.RequestHandle = 11;
    response->Results.resize(2);
    CBrowseResult& first = response->Results[0];
    first.ContinuationPoint = CByteString{9, 8, 7};
    first.References.resize(2);
    first.References[0].ReferenceTypeId = CNodeId(0, 35);
    first.References[0].IsForward = true;
    first.References[0].NodeId = CExpandedNodeId(StringNode(1, L"Scalar"));
    first.References[0].BrowseName = CQualifiedName(1, L"Scalar");
    first.References[0].DisplayName = CLocalizedText(L"", L"Scalar");
    first.References[0].NodeClass = NodeClass_Object;
    first.References[0].TypeDefinition = CExpandedNodeId(CNodeId(0, 61));
    // IsForward and TypeDefinition stay at their defaults for this reference; the JSON states them
    // as false and "i=0".
    first.References[1].ReferenceTypeId = CNodeId(0, 47);
    first.References[1].NodeId = CExpandedNodeId(CNodeId(0, 2253), L"urn:other", 2);
    first.References[1].BrowseName = CQualifiedName(0, L"Server");
    first.References[1].DisplayName = CLocalizedText(L"de", L"Server");
    first.References[1].NodeClass = NodeClass_Variable;
    // No continuation point and no references are set, which the JSON gives as null and an empty
    // array.
    response->Results[1].StatusCode = 0x80340000u;
    return response;
}

// Carries three kinds of notification, each inside an extension object, so the encoder has to
// write the type id and the body of a nested object. The peer wraps the same objects as "$type"
// entries, and they must stand in the same order. The tracer test prints this message as well.
std::unique_ptr<IEncodeable> PublishResponse() {
    auto response = std::make_unique<CPublishResponse>();
    response->ResponseHeader.Timestamp = At();
    response->ResponseHeader.RequestHandle = 21;
    response->SubscriptionId = 3;
    response->AvailableSequenceNumbers = {4, 5};
    response->MoreNotifications = true;
    response->NotificationMessage.SequenceNumber = 5;
    response->NotificationMessage.PublishTime = At();

    auto changes = std::make_shared<CDataChangeNotification>();
    changes->MonitoredItems.resize(2);
    changes->MonitoredItems[0].ClientHandle = 1;
    changes->MonitoredItems[0].Value.Value = Double(2.5);
    changes->MonitoredItems[0].Value.SourceTimestamp = At(-100);
    changes->MonitoredItems[1].ClientHandle = 2;
    // In the JSON this is 2156527616, and the tracer prints it as BadNotConnected. The item has no
    // value and no timestamps, so only the status is present on the wire.
    changes->MonitoredItems[1].Value.StatusCode = CStatusCode(0x808A0000u);

    auto events = std::make_shared<CEventNotificationList>();
    events->Events.resize(1);
    events->Events[0].ClientHandle = 9;
    BuiltInArray<CVariant>& fields = events->Events[0].EventFields;
    // Each field holds a different built-in type, so five variant type codes are checked in one
    // event. The JSON has to name the data type for each, as a plain 500 would not say that it is
    // a UInt16.
    fields.resize(5);
    fields[0].SetByteString(CByteString{0xAB, 0xCD});
    fields[1].SetNodeId(CNodeId(0, 2041));
    fields[2].SetLocalizedText(CLocalizedText(L"en", L"tick 1"));
    fields[3].SetDateTime(At(-2000));
    fields[4].SetUInt16(500);

    auto status = std::make_shared<CStatusChangeNotification>();
    status->Status = 0x80340000u;

    response->NotificationMessage.NotificationData.resize(3);
    response->NotificationMessage.NotificationData[0].SetEncodeable(changes);
    response->NotificationMessage.NotificationData[1].SetEncodeable(events);
    response->NotificationMessage.NotificationData[2].SetEncodeable(status);
    // One good and one bad result; 0x80790000 is 2155413504 in the JSON and BadNoSubscription in
    // the tracer's dump.
    response->Results = {CStatusCode(0), CStatusCode(0x80790000u)};
    return response;
}

// A fault consists of the response header alone, so the error travels in ServiceResult.
std::unique_ptr<IEncodeable> ServiceFault() {
    auto fault = std::make_unique<CServiceFault>();
    fault->ResponseHeader.Timestamp = At();
    fault->ResponseHeader.RequestHandle = 9;
    fault->ResponseHeader.ServiceResult = 0x80340000u;
    return fault;
}

// One message in two spellings: build makes a fresh SDK object on each call, json describes the
// same content for the peer. The two are kept equal by hand, so a field changed in a builder has
// to change in the JSON as well, or the byte comparison fails. The name only labels failures.
struct PeerCase {
    const char* name;
    std::function<std::unique_ptr<IEncodeable>()> build;
    std::string json;  // the same message for encode.js
};

// Date(-1000) gives {"$date":1704164644678}. Timestamps inside a "$dataValue" are plain numbers in
// the JSON, so those places call std::to_string on the milliseconds instead.
std::string Date(int64_t offsetMillis = 0) { return "{\"$date\":" + std::to_string(kMillis + offsetMillis) + "}"; }

// Built on first use and then kept, so the order is the same on each call. The test below matches
// the peer's output lines to the cases by index.
const std::vector<PeerCase>& Cases() {
    static const std::vector<PeerCase> cases = {
        {"ReadRequest", &ReadRequest,
         R"({"type":"ReadRequest","value":{"requestHeader":{"authenticationToken":"ns=1;b=AQID","timestamp":)" +
             Date() +
             R"(,"requestHandle":7,"auditEntryId":"audit","timeoutHint":10000},"maxAge":100,)"
             R"("timestampsToReturn":2,"nodesToRead":[{"nodeId":"ns=1;s=Scalar.Double","attributeId":13},)"
             R"({"nodeId":"i=2258","attributeId":13,"indexRange":"1:2",)"
             R"("dataEncoding":{"namespaceIndex":0,"name":"Default Binary"}}]}})"},
        {"ReadResponse", &ReadResponse,
         R"({"type":"ReadResponse","value":{"responseHeader":{"timestamp":)" + Date() +
             R"(,"requestHandle":7,"stringTable":["Grüße"]},"results":[)"
             R"({"$dataValue":{"value":{"dataType":"Double","value":1.5},"sourceTimestamp":)" +
             std::to_string(kMillis - 1000) + R"(,"serverTimestamp":)" + std::to_string(kMillis) +
             "}},"
             R"({"$dataValue":{"statusCode":2150891520}},)"
             R"({"$dataValue":{"value":{"dataType":"String","value":"Grüße 😀"},"sourceTimestamp":)" +
             std::to_string(kMillis - 5) + R"(,"sourcePicoseconds":420}}],"diagnosticInfos":[]}})"},
        {"CreateSessionRequest", &CreateSessionRequest,
         R"({"type":"CreateSessionRequest","value":{"requestHeader":{"timestamp":)" + Date() +
             R"(,"requestHandle":1,"auditEntryId":null,"timeoutHint":60000},"clientDescription":{"applicationUri":"urn:pexol:korvex",)"
             R"("productUri":"urn:pexol","applicationName":{"locale":"en","text":"Korvex"},"applicationType":1,)"
             R"("gatewayServerUri":null,"discoveryProfileUri":null,"discoveryUrls":[]},)"
             R"("serverUri":"urn:PexolTestPeer","endpointUrl":"opc.tcp://127.0.0.1:4840","sessionName":"Session 1",)"
             R"("clientNonce":{"$bytes":"00070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9"},)"
             R"("clientCertificate":null,"requestedSessionTimeout":1200000,"maxResponseMessageSize":16777216}})"},
        {"BrowseResponse", &BrowseResponse,
         R"({"type":"BrowseResponse","value":{"responseHeader":{"timestamp":)" + Date() +
             R"(,"requestHandle":11},"results":[{"statusCode":{"$statusCode":0},"continuationPoint":{"$bytes":"090807"},)"
             R"("references":[{"referenceTypeId":"i=35","isForward":true,"nodeId":"ns=1;s=Scalar",)"
             R"("browseName":{"namespaceIndex":1,"name":"Scalar"},"displayName":{"text":"Scalar"},"nodeClass":1,)"
             R"("typeDefinition":"i=61"},{"referenceTypeId":"i=47","isForward":false,)"
             R"("nodeId":{"$expandedNodeId":{"nodeId":"i=2253","namespaceUri":"urn:other","serverIndex":2}},"browseName":{"namespaceIndex":0,"name":"Server"},)"
             R"("displayName":{"locale":"de","text":"Server"},"nodeClass":2,"typeDefinition":"i=0"}]},)"
             R"({"statusCode":{"$statusCode":2150891520},"continuationPoint":null,"references":[]}],)"
             R"("diagnosticInfos":[]}})"},
        {"PublishResponse", &PublishResponse,
         R"({"type":"PublishResponse","value":{"responseHeader":{"timestamp":)" + Date() +
             R"(,"requestHandle":21},"subscriptionId":3,"availableSequenceNumbers":[4,5],"moreNotifications":true,)"
             R"("notificationMessage":{"sequenceNumber":5,"publishTime":)" +
             Date() +
             R"(,"notificationData":[{"$type":"DataChangeNotification","value":{"monitoredItems":[)"
             R"({"clientHandle":1,"value":{"$dataValue":{"value":{"dataType":"Double","value":2.5},"sourceTimestamp":)" +
             std::to_string(kMillis - 100) +
             R"(}}},{"clientHandle":2,"value":{"$dataValue":{"statusCode":2156527616}}}],)"
             R"("diagnosticInfos":[]}},{"$type":"EventNotificationList","value":{"events":[{"clientHandle":9,)"
             R"("eventFields":[{"$variant":{"dataType":"ByteString","value":"abcd"}},)"
             R"({"$variant":{"dataType":"NodeId","value":"i=2041"}},)"
             R"({"$variant":{"dataType":"LocalizedText","value":{"locale":"en","text":"tick 1"}}},)"
             R"({"$variant":{"dataType":"DateTime","value":)" +
             std::to_string(kMillis - 2000) +
             R"(}},)"
             R"({"$variant":{"dataType":"UInt16","value":500}}]}]}},)"
             R"({"$type":"StatusChangeNotification","value":{"status":{"$statusCode":2150891520}}}]},)"
             R"("results":[{"$statusCode":0},{"$statusCode":2155413504}],"diagnosticInfos":[]}})"},
        {"ServiceFault", &ServiceFault,
         R"({"type":"ServiceFault","value":{"responseHeader":{"timestamp":)" + Date() +
             R"(,"requestHandle":9,"serviceResult":{"$statusCode":2150891520}}}})"},
    };
    return cases;
}

// Checks both directions against the peer. Its bytes must equal the SDK's encoding, and the SDK
// must read those bytes back into an equal object. Decoding the peer's line instead of the SDK's
// own output keeps an error made alike in encoder and decoder from cancelling out.
TEST(GeneratedMessages, BytesEqualNodeOpcuaAndItsBytesDecodeToTheSameMessage) {
    std::vector<std::string> json;
    for (const PeerCase& c : Cases())
        json.push_back(c.json);
    std::vector<std::string> lines;
    std::string why;
    // All messages go over in one call, and the result is expected to hold one hex line for each
    // message, in the order sent.
    const PeerResult result = PeerEncode(json, lines, why);
    // A machine without the peer skips the test, while a peer that runs and fails makes it fail at
    // the assertion below.
    if (result == PeerResult::Unavailable)
        GTEST_SKIP() << why;
    ASSERT_EQ(result, PeerResult::Ok) << why;
    for (size_t i = 0; i < Cases().size(); ++i) {
        const PeerCase& c = Cases()[i];
        SCOPED_TRACE(c.name);
        const auto message = c.build();
        EXPECT_EQ(Hex(EncodeObject(*message)), lines[i]);
        // Create hands back an untyped pointer to a new object, which the unique_ptr owns from
        // here on. Taking the record from the message itself gives the target the same concrete
        // type.
        auto decoded = std::unique_ptr<IEncodeable>(static_cast<IEncodeable*>(message->GetEncodeableType()->Create()));
        // Zero bytes left over means that the whole message was consumed. A decoder that stopped
        // early could otherwise still yield matching leading fields.
        EXPECT_EQ(DecodeObject(FromHex(lines[i]), *decoded), 0u);
        const GeneratedSample* sample = FindGeneratedSample(message->GetEncodeableType());
        // Asserted rather than expected because the sample is dereferenced two lines further down.
        ASSERT_NE(sample, nullptr);
        Mismatch mismatch;
        EXPECT_TRUE(sample->same(*message, *decoded, mismatch)) << mismatch.Text();
    }
}

// Sets the two families of record callbacks side by side, first for encoding and then for
// decoding. A message's callback reports one fixed code whatever went wrong, while a structure's
// callback passes on the underlying status.
TEST(GeneratedMessages, RecordCallbacksTurnEveryFailureIntoTheMessageCode) {
    // A string beyond the stack's limit: the structure's own callback gives
    // the stack's status, a message's callback BadEncodingError.
    OpcUa_MessageContext context = GeneratedTypesContext();
    // The limit is read from the same context that the sessions use, so the string is one
    // character too long whatever the default is. Each 'x' takes one byte in UTF-8, so characters
    // and bytes count the same here.
    CReadRequest request;
    request.NodesToRead.resize(1);
    request.NodesToRead[0].IndexRange.assign(context.MaxStringLength + 1, L'x');
    {
        // Each attempt gets its own session, so output or state left by the first failure cannot
        // affect the second.
        pexol::test::uastack::EncoderSession session(context);
        EXPECT_EQ(request.GetEncodeableType()->Encode(&request, session.get()), 0x80060000u);
    }
    {
        pexol::test::uastack::EncoderSession session(context);
        const OpcUa_StatusCode status =
            request.NodesToRead[0].GetEncodeableType()->Encode(&request.NodesToRead[0], session.get());
        // Only badness and a difference from the message code are checked, so the test does not
        // depend on which status the stack picks for a string that is too long.
        EXPECT_TRUE(OpcUa_IsBad(status));
        EXPECT_NE(status, 0x80060000u);
    }
    // A truncated stream: BadDecodingError from a message's callback, the
    // decoder's own status from a structure's.
    const Bytes bytes = EncodeObject(*ReadRequest());
    // The message ends with the name "Default Binary", whose length prefix announces 14 bytes.
    // With three cut off only 11 remain, so everything before it decodes and the failure comes at
    // the very last field.
    const Bytes truncated(bytes.begin(), bytes.end() - 3);
    CReadRequest target;
    EXPECT_EQ(DecodeThroughRecord(truncated, target), 0x80070000u);
    // The temporary request lives until the end of this full expression, so the reference to its
    // header is valid while EncodeObject runs.
    const Bytes header = EncodeObject(static_cast<const CReadRequest&>(*ReadRequest()).RequestHeader);
    CRequestHeader headerTarget;
    // The header ends with an empty extension object of three bytes, two for the null type id and
    // one for the encoding flag. Cutting two leaves a single byte of the type id, so decoding
    // fails inside that last field.
    const OpcUa_StatusCode status = DecodeThroughRecord(Bytes(header.begin(), header.end() - 2), headerTarget);
    EXPECT_TRUE(OpcUa_IsBad(status));
}

}  // namespace
}  // namespace pexol::test::encoding

namespace pexol::test::encoding {
namespace {

// Keeps the dumps the tracer hands over; every service's bit enabled.
class MaskedRecordingTraceSrv : public utils::test::RecordingTraceSrv {
public:
    std::vector<std::string> dumps;

    // Answers yes for any mask, so tracing is on whichever service the message belongs to.
    bool is_mask_enabled(uint64_t) override { return true; }
    void trace_masked(uint64_t, const char*, const char*, ...) override;
};

// Ignores the format and takes the first variadic argument as the dump. This holds only while the
// tracer passes the whole text there as a C string; an argument of another type would make va_arg
// undefined. The text is copied into a std::string, so the recorder does not depend on the
// caller's buffer after the call.
void MaskedRecordingTraceSrv::trace_masked(uint64_t, const char*, const char* format, ...) {
    va_list args;
    va_start(args, format);
    dumps.emplace_back(va_arg(args, const char*));
    va_end(args);
}

// Installs a recording trace service, lets a tracer live and die over the message, and returns the
// text it handed over. The trace service is global, so the code must not run in parallel with
// others that set it.
std::string Dump(const IEncodeable& message) {
    auto trace = std::make_shared<MaskedRecordingTraceSrv>();
    // Has to come before the tracer is made. The inner braces then end the tracer's life while the
    // recorder is still installed, so output from its constructor or its destructor is caught.
    utils::set_trace_service(trace);
    { CMsgTracer tracer(&message, true); }
    // Takes the recorder out again, so that later tests do not trace into it; the local pointer
    // keeps it alive for the line below.
    utils::set_trace_service({});
    // Anything but exactly one dump yields text such as "<0 dumps>", which cannot equal an
    // expected dump and shows the count in the failure message.
    return trace->dumps.size() == 1 ? trace->dumps[0] : "<" + std::to_string(trace->dumps.size()) + " dumps>";
}

// Compares whole dumps, so each tab, blank and line break counts. The request shows how unset
// values look: an unset IndexRange leaves nothing after its tab, and an unset DataEncoding prints
// as "0 : empty". Enumerations such as TimestampsToReturn print their name.
TEST(GeneratedMessages, TracerPrintsEveryFieldOfARequestAndAResponse) {
    // Structures nest with four blanks a level; StatusCode fields written
    // with the StatusCode operation show their names, Status of a
    // StatusChangeNotification (written as UInt32) its number.
    EXPECT_EQ(Dump(*ReadRequest()),
              "\n"
              "{ReadRequest\n"
              "    {RequestHeader\n"
              "        AuthenticationToken\t1 : {CByteString 3 Bytes  1  2  3}\n"
              "        Timestamp\t2024.01.02 03:04:05.678\n"
              "        RequestHandle\t7\n"
              "        ReturnDiagnostics\t0\n"
              "        AuditEntryId\taudit\n"
              "        TimeoutHint\t10000\n"
              "        AdditionalHeader\t{CExtensionObject: TypeId  : 0 }{CExtensionObject - empty}\n"
              "    }\n"
              "    MaxAge\t100\n"
              "    TimestampsToReturn\tBoth\n"
              "    { IEncodeableArray[2]\n"
              "        {ReadValueId\n"
              "            NodeId\t1 : Scalar.Double\n"
              "            AttributeId\t13\n"
              "            IndexRange\t\n"
              "            DataEncoding\t0 : empty\n"
              "        }\n"
              "        {ReadValueId\n"
              "            NodeId\t0 : 2258\n"
              "            AttributeId\t13\n"
              "            IndexRange\t1:2\n"
              "            DataEncoding\t0 : Default Binary\n"
              "        }\n"
              "    }\n"
              "}\n");
    // The response adds extension objects, whose contents are indented below their own line, and
    // arrays of built-in values. The number array AvailableSequenceNumbers is laid out differently
    // from the others: its first element follows the header on the same line and its closing brace
    // has no indent. Times follow the offsets of the builder: At(-100) prints as 05.578 and
    // At(-2000) as 03.678, while timestamps that were never set print as 1970.
    EXPECT_EQ(Dump(*PublishResponse()),
              "\n"
              "{PublishResponse\n"
              "    {ResponseHeader\n"
              "        Timestamp\t2024.01.02 03:04:05.678\n"
              "        RequestHandle\t21\n"
              "        ServiceResult\tGood\n"
              "        ServiceDiagnostics\t{CDiagnosticInfo: empty}\n"
              "        {StringTable[0]\n"
              "        }\n"
              "        AdditionalHeader\t{CExtensionObject: TypeId  : 0 }{CExtensionObject - empty}\n"
              "    }\n"
              "    SubscriptionId\t3\n"
              "    {AvailableSequenceNumbers[2]    \t4\n"
              "    \t5\n"
              "}\n"
              "    MoreNotifications\t1\n"
              "    {NotificationMessage\n"
              "        SequenceNumber\t5\n"
              "        PublishTime\t2024.01.02 03:04:05.678\n"
              "        {NotificationData[3]\n"
              "            \t{CExtensionObject\n"
              "                {DataChangeNotification\n"
              "                    { IEncodeableArray[2]\n"
              "                        {MonitoredItemNotification\n"
              "                            ClientHandle\t1\n"
              "                            Value\t{CDataValue: Value 2.5, StatusCode Good, Source 2024.01.02 "
              "03:04:05.578.0, Server 1970.01.01 00:00:00.000.0}\n"
              "                        }\n"
              "                        {MonitoredItemNotification\n"
              "                            ClientHandle\t2\n"
              "                            Value\t{CDataValue: Value empty, StatusCode BadNotConnected, The variable "
              "should receive its value from another variable, but has never been configured to do so., Source "
              "1970.01.01 00:00:00.000.0, Server 1970.01.01 00:00:00.000.0}\n"
              "                        }\n"
              "                    }\n"
              "                    {DiagnosticInfos[0]\n"
              "                    }\n"
              "                }\n"
              "             }\n"
              "            \t{CExtensionObject\n"
              "                {EventNotificationList\n"
              "                    { IEncodeableArray[1]\n"
              "                        {EventFieldList\n"
              "                            ClientHandle\t9\n"
              "                            {EventFields[5]\n"
              "                                \t{CByteString 2 Bytes ab cd}\n"
              "                                \t0 : 2041\n"
              "                                \ten : tick 1\n"
              "                                \t2024.01.02 03:04:03.678\n"
              "                                \t500\n"
              "                            }\n"
              "                        }\n"
              "                    }\n"
              "                }\n"
              "             }\n"
              "            \t{CExtensionObject\n"
              "                {StatusChangeNotification\n"
              "                    Status\t2150891520\n"
              "                    DiagnosticInfo\t{CDiagnosticInfo: empty}\n"
              "                }\n"
              "             }\n"
              "        }\n"
              "    }\n"
              "    {Results[2]\n"
              "        \tGood\n"
              "        \tBadNoSubscription, There is no subscription available for this session.\n"
              "    }\n"
              "    {DiagnosticInfos[0]\n"
              "    }\n"
              "}\n");
}

}  // namespace
}  // namespace pexol::test::encoding
