// Every generated structure and message: encode and decode with every field
// set, sizing, deep copies, and the defaults that differ from zero.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "GeneratedCodec.h"
#include "tests/uasdk/encoding/generated/GeneratedSamples.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/AddNodesItem.h"
#include "uasdk/encoding/generated/CompositeTestType.h"
#include "uasdk/encoding/generated/DataChangeFilter.h"
#include "uasdk/encoding/generated/EndpointDescription.h"
#include "uasdk/encoding/generated/FilterOperand.h"
#include "uasdk/encoding/generated/HistoryReadDetails.h"
#include "uasdk/encoding/generated/ModificationInfo.h"
#include "uasdk/encoding/generated/MonitoringFilter.h"
#include "uasdk/encoding/generated/MonitoringFilterResult.h"
#include "uasdk/encoding/generated/MonitoringParameters.h"
#include "uasdk/encoding/generated/NotificationData.h"
#include "uasdk/encoding/generated/ObjectAttributes.h"
#include "uasdk/encoding/generated/Range.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/ScalarTestType.h"
#include "uasdk/encoding/generated/ServiceFault.h"
#include "uasdk/encoding/generated/StatusChangeNotification.h"
#include "uasdk/encoding/generated/TestStackExRequest.h"
#include "uasdk/encoding/generated/UpdateDataDetails.h"
#include "uasdk/encoding/generated/UpdateEventDetails.h"
#include "uasdk/encoding/generated/UpdateStructureDataDetails.h"

namespace pexol::test::encoding {
namespace {

using namespace Opc::Ua;

// An object of the record's class, made by its Create and released through
// its virtual destructor.
std::unique_ptr<IEncodeable> Make(const EncodeableTypeDescriptor* type) {
    // The unique_ptr takes the raw pointer at once, so the object is freed even when an ASSERT
    // leaves the test early.
    return std::unique_ptr<IEncodeable>(static_cast<IEncodeable*>(type->Create()));
}

// Two calls with the same sample and seed must give equal objects: the copy test fills its
// expected object and its source separately with seed 4 and compares against the first one later.
std::unique_ptr<IEncodeable> Filled(const GeneratedSample& sample, int seed) {
    auto value = Make(sample.type);
    sample.fill(*value, seed);
    return value;
}

TEST(GeneratedTypes, EveryClassRestoresEveryFieldAfterEncodeAndDecode) {
    for (int i = 0; i < GeneratedSampleCount; ++i) {
        const GeneratedSample& sample = GeneratedSamples[i];
        SCOPED_TRACE(sample.type->TypeName);
        for (int seed : {0, 1}) {
            const auto original = Filled(sample, seed);
            const Bytes bytes = EncodeObject(*original);
            // The target starts with the values Create gives it, so a field that decoding skips
            // keeps its default and can show up as a mismatch.
            auto decoded = Make(sample.type);
            EXPECT_EQ(DecodeObject(bytes, *decoded), 0u);
            Mismatch mismatch;
            EXPECT_TRUE(sample.same(*original, *decoded, mismatch)) << mismatch.Text();
            // Nothing is lost or added on the way back either.
            EXPECT_EQ(EncodeObject(*decoded), bytes);
        }
    }
}

TEST(GeneratedTypes, SizingCountsWhatEncodingWritesWhateverTheFieldName) {
    for (int i = 0; i < GeneratedSampleCount; ++i) {
        const GeneratedSample& sample = GeneratedSamples[i];
        SCOPED_TRACE(sample.type->TypeName);
        const auto filled = Filled(sample, 2);
        const auto empty = Make(sample.type);
        // The default object brings in unset fields, whose encodings can be shorter than those of
        // filled ones. A sizing rule could be right for one object and wrong for the other.
        for (const IEncodeable* value : {filled.get(), empty.get()}) {
            const Bytes bytes = EncodeObject(*value);
            EXPECT_EQ(EncodedSize(*value), static_cast<int32_t>(bytes.size()));
            // The name is only a label given by the caller. It must not reach the binary output,
            // so the bytes equal those written without it.
            EXPECT_EQ(EncodeObject(*value, "SomeCallerName"), bytes);
        }
    }
}

TEST(GeneratedTypes, RecordCallbacksEncodeAndDecodeLikeTheObject) {
    for (int i = 0; i < GeneratedSampleCount; ++i) {
        const GeneratedSample& sample = GeneratedSamples[i];
        SCOPED_TRACE(sample.type->TypeName);
        const auto original = Filled(sample, 3);
        Bytes bytes;
        // ASSERT ends the whole test here, remaining samples included, because comparing bytes or
        // fields after a failed call would say nothing.
        ASSERT_EQ(EncodeThroughRecord(*original, bytes), 0u);
        EXPECT_EQ(bytes, EncodeObject(*original));
        auto decoded = Make(sample.type);
        ASSERT_EQ(DecodeThroughRecord(bytes, *decoded), 0u);
        Mismatch mismatch;
        EXPECT_TRUE(sample.same(*original, *decoded, mismatch)) << mismatch.Text();
    }
}

TEST(GeneratedTypes, CopiesShareNothingWithTheirSource) {
    for (int i = 0; i < GeneratedSampleCount; ++i) {
        const GeneratedSample& sample = GeneratedSamples[i];
        SCOPED_TRACE(sample.type->TypeName);
        // A separate object with the same seed serves as the reference, since the source is
        // overwritten and destroyed before the comparison.
        const auto expected = Filled(sample, 4);
        auto source = Filled(sample, 4);
        // Clone hands over a new object that the caller must free. The check below catches a clone
        // made as a different class, such as a base that lacks the derived fields.
        std::unique_ptr<IEncodeable> clone(static_cast<IEncodeable*>(sample.type->Clone(source.get())));
        EXPECT_EQ(clone->GetEncodeableType(), sample.type);
        // A copy assigned over an object holding other values.
        auto assigned = Filled(sample, 7);
        // The target comes first, the source second. The target already holds the values of seed
        // 7, so the assignment has to replace them and leave none behind.
        sample.assign(*assigned, *source);
        // Overwriting and destroying the source leaves both copies intact.
        sample.fill(*source, 9);
        // A copy that shared storage with the source would show values of seed 9 or, after this
        // reset, refer to freed memory.
        source.reset();
        Mismatch mismatch;
        EXPECT_TRUE(sample.same(*expected, *clone, mismatch)) << mismatch.Text();
        EXPECT_TRUE(sample.same(*expected, *assigned, mismatch)) << mismatch.Text();
    }
}

TEST(GeneratedTypes, ExtensionObjectBodiesAndArrayElementsAreCopiedDeeply) {
    CScalarTestType source;
    auto range = std::make_shared<CRange>();
    range->High = 5;
    source.ExtensionObject.SetEncodeable(range);
    CEndpointDescription endpoint;
    endpoint.UserIdentityTokens.resize(2);
    endpoint.UserIdentityTokens[1].PolicyId = L"user";

    // The scalar structure goes through the copy constructor and the endpoint through copy
    // assignment, so both ways of copying are covered.
    CScalarTestType copy(source);
    CEndpointDescription endpointCopy;
    endpointCopy = endpoint;
    // The test still holds its own pointer to the body and can change it after the copy was made.
    // The copy has to keep 5 while the original goes to 6.
    range->High = 6;
    endpoint.UserIdentityTokens[1].PolicyId = L"changed";
    // Assigning a default object drops the source's array, so the copied elements need storage of
    // their own.
    endpoint = CEndpointDescription();

    EXPECT_NE(copy.ExtensionObject.GetEncodeable().get(), range.get());
    // The cast to a reference throws std::bad_cast if the body was copied as another class, which
    // fails the test.
    EXPECT_EQ(dynamic_cast<CRange&>(*copy.ExtensionObject.GetEncodeable()).High, 5);
    ASSERT_EQ(endpointCopy.UserIdentityTokens.size(), 2);
    EXPECT_EQ(endpointCopy.UserIdentityTokens[1].PolicyId, L"user");
}

TEST(GeneratedTypes, SelfAssignmentKeepsEveryField) {
    const GeneratedSample* sample = FindGeneratedSample(&CCompositeTestType::TypeRecord);
    ASSERT_NE(sample, nullptr);
    CCompositeTestType value;
    FillSample(value, 5);
    CCompositeTestType& alias = value;
    // Source and target are the same object here. An assignment that cleared its members before
    // copying would read back the emptied ones.
    value = alias;
    CCompositeTestType expected;
    FillSample(expected, 5);
    Mismatch mismatch;
    EXPECT_TRUE(SameValue(expected, value, mismatch)) << mismatch.Text();
}

TEST(GeneratedTypes, DefaultsDepartFromZeroOnlyWhereListed) {
    // OPC UA gives these enumerations no member with the value 0, so a zeroed field would hold a
    // value without a name. New objects start at 1 instead, also when the structure is nested in a
    // request, as Input.Field1 is.
    EXPECT_EQ(CScalarTestType().EnumeratedValue, 1);
    EXPECT_EQ(CTestStackExRequest().Input.Field1.EnumeratedValue, 1);
    EXPECT_EQ(CModificationInfo().UpdateType, 1);
    EXPECT_EQ(CUpdateDataDetails().PerformInsertReplace, 1);
    EXPECT_EQ(CUpdateStructureDataDetails().PerformInsertReplace, 1);
    EXPECT_EQ(CUpdateEventDetails().PerformInsertReplace, 1);

    const CReadResponse response;
    const CDiagnosticInfo& diagnostics = response.ResponseHeader.ServiceDiagnostics;
    // These four are indexes into a string table, where 0 is the first entry. The value -1 says
    // that no entry is meant; a default of 0 would refer to a string in the empty table.
    EXPECT_EQ(diagnostics.SymbolicId, -1);
    EXPECT_EQ(diagnostics.NamespaceUri, -1);
    EXPECT_EQ(diagnostics.LocalizedText, -1);
    EXPECT_EQ(diagnostics.Locale, -1);
    EXPECT_TRUE(diagnostics.AdditionalInfo.empty());
    EXPECT_EQ(diagnostics.InnerStatusCode.GetCode(), 0u);
    EXPECT_EQ(diagnostics.InnerDiagnosticInfo, nullptr);
    EXPECT_TRUE(response.ResponseHeader.StringTable.empty());

    const CReadRequest request;
    EXPECT_TRUE(request.RequestHeader.AuthenticationToken.IsNull());
    EXPECT_EQ(request.RequestHeader.RequestHandle, 0u);
    EXPECT_EQ(request.RequestHeader.TimeoutHint, 0u);
    EXPECT_TRUE(request.RequestHeader.AdditionalHeader.IsEmpty());
    // Source is the zero value of its enumeration, so this default keeps to the zero rule.
    EXPECT_EQ(request.TimestampsToReturn, TimestampsToReturn_Source);
}

// Fixed byte strings pin the wire format itself. A round trip cannot do that, because an encoder
// and a decoder with the same mistake would still agree. Fields of the base class come before
// those of the derived one, so EventNotifier is the last of 4 + 1 + 1 + 4 + 4 + 1 = 15 bytes.
TEST(GeneratedTypes, DefaultObjectsEncodeTheirFieldsAndNothingElse) {
    // Five NodeAttributes fields (UInt32, two empty LocalizedTexts, two
    // UInt32), then the Byte EventNotifier.
    EXPECT_EQ(Hex(EncodeObject(CObjectAttributes())),
              "00000000"
              "00"
              "00"
              "00000000"
              "00000000"
              "00");
    const CFilterOperand operand;
    const CMonitoringFilter filter;
    const CMonitoringFilterResult filterResult;
    const CHistoryReadDetails details;
    const CNotificationData notification;
    // The casts give the list a single element type; from pointers to different classes it could
    // not be deduced.
    for (const IEncodeable* empty :
         {static_cast<const IEncodeable*>(&operand), static_cast<const IEncodeable*>(&filter),
          static_cast<const IEncodeable*>(&filterResult), static_cast<const IEncodeable*>(&details),
          static_cast<const IEncodeable*>(&notification)}) {
        EXPECT_TRUE(EncodeObject(*empty).empty()) << empty->GetEncodeableType()->TypeName;
    }
    // A default response header: time stamp 0 (1970 on the wire), handle 0,
    // Good, empty diagnostics, no string table (length 0), no header.
    EXPECT_EQ(Hex(EncodeObject(CServiceFault())),
              "0080"
              "3ed5deb19d01"
              "00000000"
              "00000000"
              "00"
              "00000000"
              "000000");
}

TEST(GeneratedTypes, StatusCodeFieldsTravelAsTheirFourBytes) {
    CResponseHeader header;
    header.ServiceResult = 0x80340000u;
    const Bytes bytes = EncodeObject(header);
    // Eight bytes of time stamp and four of request handle come first, so the status fills bytes
    // 12 to 15. With the low byte first, 0x80340000 becomes 00 00 34 80.
    EXPECT_EQ(Hex(Bytes(bytes.begin() + 12, bytes.begin() + 16)), "00003480");
    CResponseHeader decoded;
    DecodeObject(bytes, decoded);
    EXPECT_EQ(decoded.ServiceResult, 0x80340000u);

    CStatusChangeNotification notification;
    notification.Status = 0x80340000u;
    const Bytes notificationBytes = EncodeObject(notification);
    EXPECT_EQ(Hex(Bytes(notificationBytes.begin(), notificationBytes.begin() + 4)), "00003480");
}

TEST(GeneratedTypes, EndpointDescriptionWritesTheCountOfItsPolicies) {
    CEndpointDescription endpoint;
    // The four-byte array count is part of this length too, so the later difference comes from the
    // two elements alone: 2 * 21 = 42 bytes.
    const size_t emptyLength = EncodeObject(endpoint).size();
    endpoint.UserIdentityTokens.resize(2);
    endpoint.UserIdentityTokens[0].PolicyId = L"a";
    endpoint.UserIdentityTokens[1].PolicyId = L"b";
    const Bytes bytes = EncodeObject(endpoint);
    // Each policy: PolicyId "x" (4 + 1), TokenType, three null strings.
    ASSERT_EQ(bytes.size(), emptyLength + 2 * (5 + 4 + 12));
    CEndpointDescription decoded;
    DecodeObject(bytes, decoded);
    // A wrong count would leave the byte length unchanged; reading the array back shows that the
    // count itself is right.
    ASSERT_EQ(decoded.UserIdentityTokens.size(), 2);
    EXPECT_EQ(decoded.UserIdentityTokens[1].PolicyId, L"b");
}

TEST(GeneratedTypes, FilterBodiesDecodeIntoObjectsOfTheirClass) {
    CMonitoringParameters parameters;
    auto filter = std::make_shared<CDataChangeFilter>();
    filter->Trigger = DataChangeTrigger_StatusValueTimestamp;
    filter->DeadbandType = 1;
    filter->DeadbandValue = 0.5;
    parameters.Filter.SetEncodeable(filter);
    CMonitoringParameters decoded;
    DecodeObject(EncodeObject(parameters), decoded);
    // This encoding means that the decoder recognised the type id and built an object instead of
    // keeping the body as raw bytes.
    ASSERT_EQ(decoded.Filter.GetEncoding(), CExtensionObject::EncodingEncodeable);
    // The pointer cast gives null for a body of another class, so the ASSERT below has to come
    // before the reads.
    const auto* body = dynamic_cast<const CDataChangeFilter*>(decoded.Filter.GetEncodeable().get());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->Trigger, DataChangeTrigger_StatusValueTimestamp);
    EXPECT_EQ(body->DeadbandValue, 0.5);
    EXPECT_EQ(decoded.Filter.GetTypeId().GetNodeId().GetNumeric(), 724u);
}

TEST(GeneratedTypes, DerivedClassesAnswerTheirOwnRecordAndChainToTheBase) {
    const CObjectAttributes attributes;
    // Records are compared by address, so a class has to answer with its one static record and not
    // with an equal copy.
    EXPECT_EQ(attributes.GetEncodeableType(), &CObjectAttributes::TypeRecord);
    EXPECT_EQ(CObjectAttributes::TypeRecord.BaseType, &CNodeAttributes::TypeRecord);
    EXPECT_EQ(CNodeAttributes::TypeRecord.BaseType, nullptr);
    // The array is empty, so the record cannot be taken from an element; the array has to know it
    // from its element class.
    CEncodeableArray<CReadValueId> nodes;
    EXPECT_EQ(nodes.elementType(), CReadValueId().GetEncodeableType());
}

}  // namespace
}  // namespace pexol::test::encoding
