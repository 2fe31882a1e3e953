// The six tables of records against lists of the SDK's types written here
// by hand, independently of the generator's table: order, names,
// identifiers, base types, enumerators.
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/uasdk/encoding/generated/GeneratedSamples.h"
#include "uasdk/encoding/EncodeableType.h"
#include "uasdk/encoding/generated/TypeTables.h"

namespace pexol::test::encoding {
namespace {

using namespace Opc::Ua;

// "Name (id), Name (id), ..." -> pairs.
std::vector<std::pair<std::string, uint32_t>> NamesAndIds(const std::string& text) {
    // Reads four tokens for each entry. For "Argument (296), " these are the name Argument, the
    // character '(', the number 296, which stops at the bracket, and the rest "),". Blanks between
    // tokens are skipped, so a name and its id may sit in different string literals.
    std::vector<std::pair<std::string, uint32_t>> rows;
    std::istringstream in(text);
    std::string name;
    char open = 0;
    uint32_t id = 0;
    std::string rest;
    // The loop ends at the first entry that does not parse, which at the end of the text is the
    // missing next name. A malformed entry in the middle cuts the list short without an error
    // here; the size checks of the callers then fail.
    while (in >> name >> open >> id >> rest)
        rows.emplace_back(name, id);
    return rows;
}

// The order is that of DataTypeTable and is part of the test, so a new type goes in at its place
// in the table and not by id: HistoryModifiedData (11217), for instance, stands before
// HistoryEventFieldList (920). Neighbouring literals are joined as they stand, so each needs its
// trailing blank to keep the tokens apart.
const char* const kDataTypes =
    "ReferenceNode (285), Argument (296), TimeZoneDataType (8912), EnumValueType (7594), StatusResult (299), "
    "UserIdentityToken (316), AnonymousIdentityToken (319), UserNameIdentityToken (322), X509IdentityToken (325), "
    "IssuedIdentityToken (938), EndpointConfiguration (331), SupportedProfile (335), SoftwareCertificate (341), "
    "SignedSoftwareCertificate (344), NodeAttributes (349), ObjectAttributes (352), VariableAttributes (355), "
    "MethodAttributes (358), ObjectTypeAttributes (361), VariableTypeAttributes (364), ReferenceTypeAttributes (367), "
    "DataTypeAttributes (370), ViewAttributes (373), AddNodesItem (376), AddReferencesItem (379), DeleteNodesItem "
    "(382), "
    "DeleteReferencesItem (385), ScalarTestType (399), ArrayTestType (402), CompositeTestType (405), "
    "RegisteredServer (432), AddNodesResult (483), ViewDescription (511), BrowseDescription (514), "
    "ReferenceDescription (518), BrowseResult (522), RelativePathElement (537), RelativePath (540), BrowsePath (543), "
    "BrowsePathTarget (546), BrowsePathResult (549), QueryDataDescription (570), NodeTypeDescription (573), "
    "QueryDataSet (577), NodeReference (580), ContentFilterElement (583), ContentFilter (586), FilterOperand (589), "
    "ElementOperand (592), LiteralOperand (595), AttributeOperand (598), SimpleAttributeOperand (601), "
    "ContentFilterElementResult (604), ContentFilterResult (607), ParsingResult (610), ReadValueId (626), "
    "HistoryReadValueId (635), HistoryReadResult (638), HistoryReadDetails (641), MonitoringFilter (719), "
    "EventFilter (725), ReadEventDetails (644), ReadRawModifiedDetails (647), AggregateConfiguration (948), "
    "ReadProcessedDetails (650), ReadAtTimeDetails (653), HistoryData (656), ModificationInfo (11216), "
    "HistoryModifiedData (11217), HistoryEventFieldList (920), HistoryEvent (659), WriteValue (668), "
    "HistoryUpdateDetails (677), UpdateDataDetails (680), UpdateStructureDataDetails (11295), UpdateEventDetails "
    "(683), "
    "DeleteRawModifiedDetails (686), DeleteAtTimeDetails (689), DeleteEventDetails (692), HistoryUpdateResult (695), "
    "MonitoringFilterResult (731), EventFilterResult (734), HistoryUpdateEventResult (929), CallMethodRequest (704), "
    "CallMethodResult (707), DataChangeFilter (722), AggregateFilter (728), AggregateFilterResult (737), "
    "MonitoringParameters (740), MonitoredItemCreateRequest (743), MonitoredItemCreateResult (746), "
    "MonitoredItemModifyRequest (755), MonitoredItemModifyResult (758), NotificationMessage (803), "
    "NotificationData (945), MonitoredItemNotification (806), DataChangeNotification (809), EventFieldList (917), "
    "EventNotificationList (914), StatusChangeNotification (818), SubscriptionAcknowledgement (821), "
    "TransferResult (836), RedundantServerDataType (853), SamplingIntervalDiagnosticsDataType (856), "
    "ServerDiagnosticsSummaryDataType (859), ServerStatusDataType (862), ServiceCounterDataType (871), "
    "SessionDiagnosticsDataType (865), SessionSecurityDiagnosticsDataType (868), SubscriptionDiagnosticsDataType "
    "(874), "
    "ModelChangeStructureDataType (877), SemanticChangeStructureDataType (897), Range (884), EUInformation (887), "
    "Annotation (891), ProgramDiagnosticDataType (894), EndpointUrlListDataType (11943), NetworkGroupDataType (11944), "
    "ComplexNumberType (12171), DoubleComplexNumberType (12172), AxisInformation (12079), XVType (12080),";

// Again in table order, not by id: SignatureData (456) stands before EndpointDescription (312).
const char* const kStackDataTypes =
    "UserTokenPolicy (304), ApplicationDescription (308), BuildInfo (338), SignatureData (456), "
    "EndpointDescription (312), RequestHeader (389), ResponseHeader (392),";

// Type id -> XML and binary encoding ids where they are not +1 and +2.
const std::map<std::string, std::pair<uint32_t, uint32_t>> kEncodingExceptions = {
    {"TimeZoneDataType", {8913, 8917}},
    {"EnumValueType", {7616, 8251}},
    {"ModificationInfo", {11218, 11226}},
    {"HistoryModifiedData", {11219, 11227}},
    {"UpdateStructureDataDetails", {11296, 11300}},
    {"EndpointUrlListDataType", {11949, 11957}},
    {"NetworkGroupDataType", {11950, 11958}},
    {"ComplexNumberType", {12173, 12181}},
    {"DoubleComplexNumberType", {12174, 12182}},
    {"AxisInformation", {12081, 12089}},
    {"XVType", {12082, 12090}},
};

// Maps a type to its direct base. A type that is not a key here is expected to have a null
// BaseType, so leaving out a derived type makes the test fail rather than skip it. The bases
// themselves, such as NodeAttributes, have no entry because they derive from nothing.
const std::map<std::string, std::string> kBaseTypes = {
    {"AnonymousIdentityToken", "UserIdentityToken"},
    {"UserNameIdentityToken", "UserIdentityToken"},
    {"X509IdentityToken", "UserIdentityToken"},
    {"IssuedIdentityToken", "UserIdentityToken"},
    {"ObjectAttributes", "NodeAttributes"},
    {"VariableAttributes", "NodeAttributes"},
    {"MethodAttributes", "NodeAttributes"},
    {"ObjectTypeAttributes", "NodeAttributes"},
    {"VariableTypeAttributes", "NodeAttributes"},
    {"ReferenceTypeAttributes", "NodeAttributes"},
    {"DataTypeAttributes", "NodeAttributes"},
    {"ViewAttributes", "NodeAttributes"},
    {"ElementOperand", "FilterOperand"},
    {"LiteralOperand", "FilterOperand"},
    {"AttributeOperand", "FilterOperand"},
    {"SimpleAttributeOperand", "FilterOperand"},
    {"DataChangeFilter", "MonitoringFilter"},
    {"EventFilter", "MonitoringFilter"},
    {"AggregateFilter", "MonitoringFilter"},
    {"EventFilterResult", "MonitoringFilterResult"},
    {"AggregateFilterResult", "MonitoringFilterResult"},
    {"ReadEventDetails", "HistoryReadDetails"},
    {"ReadRawModifiedDetails", "HistoryReadDetails"},
    {"ReadProcessedDetails", "HistoryReadDetails"},
    {"ReadAtTimeDetails", "HistoryReadDetails"},
    {"UpdateDataDetails", "HistoryUpdateDetails"},
    {"UpdateStructureDataDetails", "HistoryUpdateDetails"},
    {"UpdateEventDetails", "HistoryUpdateDetails"},
    {"DeleteRawModifiedDetails", "HistoryUpdateDetails"},
    {"DeleteAtTimeDetails", "HistoryUpdateDetails"},
    {"DeleteEventDetails", "HistoryUpdateDetails"},
    {"HistoryModifiedData", "HistoryData"},
    {"DataChangeNotification", "NotificationData"},
    {"EventNotificationList", "NotificationData"},
    {"StatusChangeNotification", "NotificationData"},
};

// The id is that of the request's type; the response's id and both encoding ids are computed from
// it in the test. One entry stands for two neighbouring records, so these 36 services describe 72
// records.
const char* const kServices =
    "TestStackEx (414), FindServers (420), GetEndpoints (426), RegisterServer (435), CreateSession (459), "
    "ActivateSession (465), CloseSession (471), Cancel (477), AddNodes (486), AddReferences (492), DeleteNodes (498), "
    "DeleteReferences (504), Browse (525), BrowseNext (531), TranslateBrowsePathsToNodeIds (552), RegisterNodes (558), "
    "UnregisterNodes (564), QueryFirst (613), QueryNext (619), Read (629), HistoryRead (662), Write (671), "
    "HistoryUpdate (698), Call (710), CreateMonitoredItems (749), ModifyMonitoredItems (761), SetMonitoringMode (767), "
    "SetTriggering (773), DeleteMonitoredItems (779), CreateSubscription (785), ModifySubscription (791), "
    "SetPublishingMode (797), Publish (824), Republish (830), TransferSubscriptions (839), DeleteSubscriptions (845),";

// One expected enumeration. The values are kept as a single text in the form "Name number, Name
// number", which the test rebuilds from the record, so one string comparison covers names,
// numbers, order and count.
struct EnumRow {
    const char* name;
    uint32_t typeId;
    uint32_t propertyId;
    const char* values;
};

// The first 23 rows follow EnumTypeTable and the last three StackEnumTypeTable, since the test
// appends the second table to the first. Values stand in the record's order, which need not be
// ascending: BrowseResultMask has All 63 before the combinations ReferenceTypeInfo 3 (1 + 2) and
// TargetInfo 60 (4 + 8 + 16 + 32).
const EnumRow kEnums[] = {
    {"IdType", 256, 7591, "Numeric 0, String 1, Guid 2, Opaque 3"},
    {"NodeClass", 257, 12650,
     "Unspecified 0, Object 1, Variable 2, Method 4, ObjectType 8, VariableType 16, "
     "ReferenceType 32, DataType 64, View 128"},
    {"SecurityTokenRequestType", 315, 7598, "Issue 0, Renew 1"},
    {"ComplianceLevel", 334, 7599, "Untested 0, Partial 1, SelfTested 2, Certified 3"},
    {"AttributeWriteMask", 347, 12652,
     "None 0, AccessLevel 1, ArrayDimensions 2, BrowseName 4, ContainsNoLoops 8, DataType 16, Description 32, "
     "DisplayName 64, EventNotifier 128, Executable 256, Historizing 512, InverseName 1024, IsAbstract 2048, "
     "MinimumSamplingInterval 4096, NodeClass 8192, NodeId 16384, Symmetric 32768, UserAccessLevel 65536, "
     "UserExecutable 131072, UserWriteMask 262144, ValueRank 524288, WriteMask 1048576, ValueForVariableType 2097152"},
    {"NodeAttributesMask", 348, 12651,
     "None 0, AccessLevel 1, ArrayDimensions 2, ContainsNoLoops 8, DataType 16, Description 32, DisplayName 64, "
     "EventNotifier 128, Executable 256, Historizing 512, InverseName 1024, IsAbstract 2048, "
     "MinimumSamplingInterval 4096, Symmetric 32768, UserAccessLevel 65536, UserExecutable 131072, "
     "UserWriteMask 262144, ValueRank 524288, WriteMask 1048576, Value 2097152, All 4194303, BaseNode 1335396, "
     "Object 1335524, ObjectTypeOrDataType 1337444, Variable 4026999, VariableType 3958902, Method 1466724, "
     "ReferenceType 1371236, View 1335532"},
    {"EnumeratedTestType", 398, 12655, "Red 1, Yellow 4, Green 5"},
    {"BrowseDirection", 510, 7603, "Forward 0, Inverse 1, Both 2"},
    {"BrowseResultMask", 517, 12656,
     "None 0, ReferenceTypeId 1, IsForward 2, NodeClass 4, BrowseName 8, "
     "DisplayName 16, TypeDefinition 32, All 63, ReferenceTypeInfo 3, TargetInfo 60"},
    {"FilterOperator", 576, 7605,
     "Equals 0, IsNull 1, GreaterThan 2, LessThan 3, GreaterThanOrEqual 4, LessThanOrEqual 5, Like 6, Not 7, "
     "Between 8, InList 9, And 10, Or 11, Cast 12, InView 13, OfType 14, RelatedTo 15, BitwiseAnd 16, BitwiseOr 17"},
    {"TimestampsToReturn", 625, 7606, "Source 0, Server 1, Both 2, Neither 3"},
    {"HistoryUpdateType", 11234, 12653, "Insert 1, Replace 2, Update 3, Delete 4"},
    {"PerformUpdateType", 11293, 12654, "Insert 1, Replace 2, Update 3, Remove 4"},
    {"MonitoringMode", 716, 7608, "Disabled 0, Sampling 1, Reporting 2"},
    {"DataChangeTrigger", 717, 7609, "Status 0, StatusValue 1, StatusValueTimestamp 2"},
    {"DeadbandType", 718, 7610, "None 0, Absolute 1, Percent 2"},
    {"RedundancySupport", 851, 7611, "None 0, Cold 1, Warm 2, Hot 3, Transparent 4"},
    {"ServerState", 852, 7612,
     "Running 0, Failed 1, NoConfiguration 2, Suspended 3, Shutdown 4, Test 5, "
     "CommunicationFault 6, Unknown 7"},
    {"ModelChangeStructureVerbMask", 11941, 12657,
     "NodeAdded 1, NodeDeleted 2, ReferenceAdded 4, ReferenceDeleted 8, DataTypeChanged 16"},
    {"ExceptionDeviationFormat", 890, 7614,
     "AbsoluteValue 0, PercentOfRange 1, PercentOfValue 2, PercentOfEURange 3, Unknown 4"},
    {"NamingRuleType", 120, 12190, "Mandatory 1, Optional 2, Constraint 3"},
    {"OpenFileMode", 11939, 12333, "Read 1, Write 2, EraseExisiting 4, Append 8"},
    {"AxisScaleEnumeration", 12077, 12078, "Linear 0, Log 1, Ln 2"},
    {"MessageSecurityMode", 302, 7595, "Invalid 0, None 1, Sign 2, SignAndEncrypt 3"},
    {"UserTokenType", 303, 7596, "Anonymous 0, UserName 1, Certificate 2, IssuedToken 3"},
    {"ApplicationType", 307, 7597, "Server 0, Client 1, ClientAndServer 2, DiscoveryServer 3"},
};

// Collects the rows of a table that ends with a null pointer, without that pointer; a table
// lacking it would be read past its end. Only pointers are copied, so the rows still have the
// addresses that the identity checks below compare. The template serves structure and enumeration
// tables alike.
template <class T>
std::vector<const T*> Walk(const T* const* table) {
    std::vector<const T*> rows;
    while (*table != nullptr)
        rows.push_back(*table++);
    return rows;
}

// Merges the four record tables into one index, which lets a base type be found whichever table it
// is in. If two records shared a name the later one would replace the earlier, and the total
// checked in EveryRecordMakesObjectsThatAnswerIt would come out too low.
std::map<std::string, const EncodeableTypeDescriptor*> ByName() {
    std::map<std::string, const EncodeableTypeDescriptor*> names;
    for (const auto* table : {DataTypeTable, StackDataTypeTable, ServiceTypeTable, StackMessageTypeTable}) {
        for (const EncodeableTypeDescriptor* record : Walk(table))
            names[record->TypeName] = record;
    }
    return names;
}

// Compares a table with a list row by row. The first mismatch in order shows up in each later row
// too, so look at the first failure reported.
void ExpectStructures(const EncodeableTypeDescriptor* const* table, const char* list) {
    const auto expected = NamesAndIds(list);
    const auto records = Walk(table);
    // Guards the indexing of expected below. The assertion leaves only this function, so the
    // calling test still goes on to its next table.
    ASSERT_EQ(records.size(), expected.size());
    const auto names = ByName();
    for (size_t i = 0; i < records.size(); ++i) {
        const EncodeableTypeDescriptor& record = *records[i];
        SCOPED_TRACE(expected[i].first);
        EXPECT_STREQ(record.TypeName, expected[i].first.c_str());
        EXPECT_EQ(record.TypeId, expected[i].second);
        // Without an exception the ids follow on directly: Argument is 296, so its XML encoding is
        // 297 and its binary encoding 298. TimeZoneDataType (8912) is listed with 8913 and 8917
        // instead.
        const auto exception = kEncodingExceptions.find(record.TypeName);
        const auto ids = exception != kEncodingExceptions.end() ? exception->second
                                                                : std::make_pair(record.TypeId + 1, record.TypeId + 2);
        EXPECT_EQ(record.XmlEncodingTypeId, ids.first);
        EXPECT_EQ(record.BinaryEncodingTypeId, ids.second);
        EXPECT_EQ(record.NamespaceUri, nullptr);
        // Structures share the EncodeableEncode and EncodeableDecode callbacks, while messages use
        // MessageEncode and MessageDecode. That split is why the two kinds report failures
        // differently, so a record with the wrong pair would still encode good input but return
        // other status codes on errors.
        EXPECT_EQ(record.Encode, &EncodeableEncode);
        EXPECT_EQ(record.Decode, &EncodeableDecode);
        const auto base = kBaseTypes.find(record.TypeName);
        // Compares addresses: the base has to be the very record from the tables, not one with
        // equal content. A base name that no table holds makes at() throw, which fails the test.
        EXPECT_EQ(record.BaseType, base == kBaseTypes.end() ? nullptr : names.at(base->second));
    }
}

TEST(GeneratedRecords, StructureTablesHoldTheListedTypesInOrderWithTheirIds) {
    ExpectStructures(DataTypeTable, kDataTypes);
    ExpectStructures(StackDataTypeTable, kStackDataTypes);
}

// In the service table requests stand at even and responses at odd positions. Read is service 19
// counting from zero, so its records are 38 and 39, with type ids 629 and 629 + 3 = 632.
TEST(GeneratedRecords, MessageTablesPairRequestsWithResponsesThreeIdsOn) {
    const auto services = NamesAndIds(kServices);
    const auto records = Walk(ServiceTypeTable);
    ASSERT_EQ(records.size(), 2 * services.size());
    for (size_t i = 0; i < services.size(); ++i) {
        const EncodeableTypeDescriptor& request = *records[2 * i];
        const EncodeableTypeDescriptor& response = *records[2 * i + 1];
        SCOPED_TRACE(services[i].first);
        EXPECT_EQ(std::string(request.TypeName), services[i].first + "Request");
        EXPECT_EQ(std::string(response.TypeName), services[i].first + "Response");
        EXPECT_EQ(request.TypeId, services[i].second);
        EXPECT_EQ(response.TypeId, services[i].second + 3);
    }
    // This small table is checked by hand because ServiceFault has no request and would break the
    // pairing. The test stack pair still keeps the distance of three, 408 and 411.
    const auto stack = Walk(StackMessageTypeTable);
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_STREQ(stack[0]->TypeName, "ServiceFault");
    EXPECT_EQ(stack[0]->TypeId, 395u);
    EXPECT_EQ(stack[0]->BinaryEncodingTypeId, 397u);
    EXPECT_STREQ(stack[1]->TypeName, "TestStackRequest");
    EXPECT_EQ(stack[1]->TypeId, 408u);
    EXPECT_STREQ(stack[2]->TypeName, "TestStackResponse");
    EXPECT_EQ(stack[2]->TypeId, 411u);
    // These rules hold for messages from both tables without exception: encoding ids at +1 and +2,
    // no namespace URI, no base type, and the message callbacks.
    for (const auto* table : {ServiceTypeTable, StackMessageTypeTable}) {
        for (const EncodeableTypeDescriptor* record : Walk(table)) {
            SCOPED_TRACE(record->TypeName);
            EXPECT_EQ(record->XmlEncodingTypeId, record->TypeId + 1);
            EXPECT_EQ(record->BinaryEncodingTypeId, record->TypeId + 2);
            EXPECT_EQ(record->NamespaceUri, nullptr);
            EXPECT_EQ(record->BaseType, nullptr);
            EXPECT_EQ(record->Encode, &MessageEncode);
            EXPECT_EQ(record->Decode, &MessageDecode);
            EXPECT_EQ(record->GetSize, &EncodeableGetSize);
        }
    }
}

// Goes through the records of all four tables and tries the callbacks that make objects, so a
// record wired to the wrong class shows up even when its names and ids are right.
TEST(GeneratedRecords, EveryRecordMakesObjectsThatAnswerIt) {
    std::set<const EncodeableTypeDescriptor*> seen;
    for (const auto& [name, record] : ByName()) {
        SCOPED_TRACE(name);
        // The insertion fails if one record is reached under two names, so the set counts distinct
        // records.
        EXPECT_TRUE(seen.insert(record).second);
        // Create and Clone return untyped pointers to new objects; the unique_ptr takes each over
        // and deletes it at the end of the round.
        std::unique_ptr<IEncodeable> object(static_cast<IEncodeable*>(record->Create()));
        // The object must name the record that made it, by address. Code that starts from an
        // object, such as EncodeThroughRecord, depends on this link to reach the right callbacks.
        EXPECT_EQ(object->GetEncodeableType(), record);
        std::unique_ptr<IEncodeable> clone(static_cast<IEncodeable*>(record->Clone(object.get())));
        EXPECT_EQ(clone->GetEncodeableType(), record);
        // Without a sample the message tests would have no comparison function for this type.
        EXPECT_NE(FindGeneratedSample(record), nullptr);
        EXPECT_EQ(record->Initialize, &EncodeableInitialize);
        EXPECT_EQ(record->Clear, &EncodeableClear);
    }
    // The sum of the four tables: 122 data types, 7 stack data types, 72 service messages and 3
    // stack messages. Adding a type to a list above means raising this number too.
    EXPECT_EQ(seen.size(), 204u);
}

// Joins both enumeration tables and checks them against kEnums by position. The separate counts of
// 23 and 3 catch an enumeration that has moved from one table to the other while the total stayed
// the same.
TEST(GeneratedRecords, EnumerationTablesListEveryValueInOrder) {
    std::vector<const EnumTypeDescriptor*> records = Walk(EnumTypeTable);
    ASSERT_EQ(records.size(), 23u);
    const auto stack = Walk(StackEnumTypeTable);
    ASSERT_EQ(stack.size(), 3u);
    records.insert(records.end(), stack.begin(), stack.end());
    // Needed before the loop, which indexes kEnums with positions from records.
    ASSERT_EQ(records.size(), std::size(kEnums));
    for (size_t i = 0; i < records.size(); ++i) {
        const EnumTypeDescriptor& record = *records[i];
        SCOPED_TRACE(kEnums[i].name);
        EXPECT_STREQ(record.TypeName, kEnums[i].name);
        EXPECT_EQ(record.TypeId, kEnums[i].typeId);
        EXPECT_EQ(record.PropertyId, kEnums[i].propertyId);
        std::string values;
        // The value array ends with an entry whose Name is null. The comma goes before each value
        // but the first, so SecurityTokenRequestType becomes "Issue 0, Renew 1", with nothing
        // trailing.
        for (const EnumValueDescriptor* value = record.Values; value->Name != nullptr; ++value)
            values += std::string(values.empty() ? "" : ", ") + value->Name + " " + std::to_string(value->Value);
        EXPECT_EQ(values, kEnums[i].values);
    }
}

}  // namespace
}  // namespace pexol::test::encoding
