// The attribute and method service handlers of a namespace: which items
// they take, how a request's encoding and index range are checked, and how
// a failure of one item becomes that item's status.
#include <gtest/gtest.h>

#include <thread>

#include "tests/uasdk/nodes/MethodTestSupport.h"
#include "tests/uasdk/server/ServiceCallContext.h"
#include "uasdk/encoding/generated/BrowseNextRequest.h"
#include "uasdk/encoding/generated/BrowseNextResponse.h"
#include "uasdk/encoding/generated/BrowseRequest.h"
#include "uasdk/encoding/generated/BrowseResponse.h"
#include "uasdk/encoding/generated/CallRequest.h"
#include "uasdk/encoding/generated/RegisterNodesRequest.h"
#include "uasdk/encoding/generated/RegisterNodesResponse.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsRequest.h"
#include "uasdk/encoding/generated/TranslateBrowsePathsToNodeIdsResponse.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/encoding/generated/CallResponse.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/WriteRequest.h"
#include "uasdk/encoding/generated/WriteResponse.h"
#include "uasdk/nodes/Variable.h"
#include "uasdk/server/ContinuationPoint.h"
#include "uasdk/server/NamespaceBase.h"

namespace Opc::Ua::test {
namespace {

using Sdk::Server::IServiceContext;

// Drives the service handlers of a namespace object directly, without an endpoint or a client.
// Each test builds a request, sizes the response's results to it, wraps both in a
// ServiceCallContext over the fixture's store and calls one handler of the namespace.
// ServiceHandlers adds an array variable to the method tests' nodes, and ViewHandlers adds a
// folder with children for the browse tests. Items that the namespace must leave alone are marked
// with ForeignMarker beforehand, so a handler that wrongly writes to them changes the marker.
enum : uint32_t { NamesId = 6200, ForeignMarker = 0x80AB0000 };

// Adds nothing to the base class but a fixed namespace URI, so the tests exercise the handlers of
// CNamespaceBase itself.
class HandlerNamespace : public Sdk::Server::CNamespaceBase {
public:
    explicit HandlerNamespace(INodeMgt* nodeMgt)
        : CNamespaceBase(nodeMgt, L"urn:pexol:test:handlers", nullptr, nullptr, nullptr) {}
};

// Namespace 0 of the method tests with a variable "Names" holding a String
// array below the device, served by a namespace object.
class ServiceHandlers : public MethodSpace {
protected:
    // Builds on the base fixture, which must be set up first because the device node and the node
    // management used here come from it.
    void SetUp() override {
        MethodSpace::SetUp();
        CAddVariable record(Ns0(DeviceId), Ns0(HasComponent), 0, NamesId, 0, L"Names", L"", L"", L"", L"", 0, 3, -1.0,
                            false);
        record.Attributes().Value.SetContainer(BuiltInArray<std::wstring>{L"a", L"b", L"c"});
        // The bit is added to the mask rather than assigned, which keeps whatever the record's
        // constructor has already marked as specified.
        record.Attributes().SpecifiedAttributes |= NodeAttributesMask_Value;
        ns->Register(MakeNode<CVariable>(record));
        Link(DeviceId, HasComponent, NamesId);
        // The namespace is created on the heap and kept only through the shared pointer that
        // SharedFromThisAs returns. It is given the node management as a raw pointer.
        space = (new HandlerNamespace(nodeMgt.get()))->SharedFromThisAs<HandlerNamespace>();
        space->set_NamespaceIndex(0);
    }
    // The namespace goes first, since it was built on a raw pointer to the node management that
    // belongs to the base fixture.
    void TearDown() override {
        space.reset();
        MethodSpace::TearDown();
    }

    // Reads the store member at the time of the call, so a test that replaces the store affects
    // the contexts made afterwards. The request and response are only referenced and must stay
    // alive until the handler has returned.
    template <class Request, class Response>
    std::shared_ptr<IServiceContext> Context(Request& request, Response& response) {
        return std::make_shared<ServiceCallContext>(request, response, store);
    }

    std::shared_ptr<HandlerNamespace> space;
    // Has room for four browse points. It lives as long as the fixture, which lets a point made by
    // one Browse call be found by a later BrowseNext with a context of its own.
    std::shared_ptr<Sdk::Server::CContinuationPointStore> store =
        std::make_shared<Sdk::Server::CContinuationPointStore>(4, 0);
};

// With the defaults the item asks for the whole value in no particular encoding; the rows below
// override one of the two at a time.
CReadValueId ReadItem(const CNodeId& nodeId, uint32_t attributeId, const wchar_t* range = L"",
                      CQualifiedName encoding = {}) {
    CReadValueId item;
    item.NodeId = nodeId;
    item.AttributeId = attributeId;
    item.IndexRange = range;
    item.DataEncoding = std::move(encoding);
    return item;
}

// Sends good and bad items in one request, which shows that a refused item neither fails the call
// nor disturbs its neighbours.
TEST_F(ServiceHandlers, ReadChecksEncodingAndIndexRangePerItem) {
    struct Row {
        const char* name;
        CReadValueId item;
        uint32_t status;
        size_t elements;  // of the String array read, when good
    };
    // Attribute 13 is the value and 4 the display name. A reversed range such as 2:1 gives
    // 0x80360000, while a well-formed range on something that is not an array gives 0x80370000.
    // Both the wrong encoding name and the right name in the wrong namespace give 0x80390000.
    const Row rows[] = {
        {"whole value, no encoding", ReadItem(Ns0(NamesId), 13), 0, 3},
        {"Default Binary of namespace 0", ReadItem(Ns0(NamesId), 13, L"", CQualifiedName(0, L"Default Binary")), 0, 3},
        {"Default XML", ReadItem(Ns0(NamesId), 13, L"", CQualifiedName(0, L"Default XML")), 0x80390000, 0},
        {"Default Binary of namespace 1", ReadItem(Ns0(NamesId), 13, L"", CQualifiedName(1, L"Default Binary")),
         0x80390000, 0},
        {"range low above high", ReadItem(Ns0(NamesId), 13, L"2:1"), 0x80360000, 0},
        {"range on DisplayName", ReadItem(Ns0(NamesId), 4, L"1"), 0x80370000, 0},
        {"range on an Object's value", ReadItem(Ns0(DeviceId), 13, L"0"), 0x80370000, 0},
        {"range 0:1", ReadItem(Ns0(NamesId), 13, L"0:1"), 0, 2},
        {"unknown node", ReadItem(Ns0(999999), 13), 0x80340000, 0},
    };
    CReadRequest request;
    for (const Row& row : rows)
        request.NodesToRead.push_back(row.item);
    // Has the same numeric id as the variable but lies in namespace 1, so only the namespace index
    // tells the two apart. It is added last and has no row in the table.
    request.NodesToRead.push_back(ReadItem(CNodeId(1, NamesId), 13));
    CReadResponse response;
    // The handler expects one result per item to exist already;
    // ResultsOfAnotherSizeAreTheFrontEndsFault shows what happens otherwise.
    response.Results.resize(request.NodesToRead.size());
    response.Results.back().StatusCode = ForeignMarker;

    space->Read(Context(request, response));

    // Runs over the rows and not the results, because the last result belongs to the foreign item
    // and is checked separately.
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(response.Results[i].StatusCode.GetCode(), rows[i].status);
        // Refused rows carry 0 here, so their value is not read as a string array.
        if (rows[i].elements != 0) {
            EXPECT_EQ(response.Results[i].Value.GetStringArray().size(), rows[i].elements);
        }
    }
    EXPECT_EQ(response.Results.back().StatusCode.GetCode(), ForeignMarker) << "another namespace's item";
    // Index 7 is the row "range 0:1"; a row inserted before it shifts this index. The upper bound
    // is included, so 0:1 selects two of the three strings.
    EXPECT_EQ(response.Results[7].Value.GetStringArray(), (BuiltInArray<std::wstring>{L"a", L"b"}));
}

CWriteValue WriteItem(const CNodeId& nodeId, uint32_t attributeId, const wchar_t* range, const CVariant& value) {
    CWriteValue item;
    item.NodeId = nodeId;
    item.AttributeId = attributeId;
    item.IndexRange = range;
    item.Value.Value = value;
    return item;
}

// Each item fails or succeeds on its own, and the one good write must reach the variable although
// others in the same request are refused.
TEST_F(ServiceHandlers, WriteChecksIndexRangeAndNodeIdPerItem) {
    CVariant names;
    names.SetContainer(BuiltInArray<std::wstring>{L"x", L"y"});
    CVariant text;
    text.SetString(L"z");
    CWriteRequest request;
    request.NodesToWrite.push_back(WriteItem(Ns0(NamesId), 13, L"2:1", names));
    // A range on a display name gives 0x80360000 when writing, whereas the read test expects
    // 0x80370000 for the same attribute and range.
    request.NodesToWrite.push_back(WriteItem(Ns0(NamesId), 4, L"1", text));
    // A null id is answered by this namespace with 0x80330000 and is not skipped like the item of
    // namespace 1 below.
    request.NodesToWrite.push_back(WriteItem(CNodeId(), 13, L"", names));
    request.NodesToWrite.push_back(WriteItem(Ns0(NamesId), 13, L"", names));
    request.NodesToWrite.push_back(WriteItem(CNodeId(1, NamesId), 13, L"", names));
    CWriteResponse response;
    response.Results.resize(request.NodesToWrite.size());
    // The results of a write are plain status codes, so the marker replaces the whole entry.
    response.Results.back() = ForeignMarker;

    space->Write(Context(request, response));

    std::vector<uint32_t> codes;
    for (const CStatusCode& code : response.Results)
        codes.push_back(code.GetCode());
    EXPECT_EQ(codes, (std::vector<uint32_t>{0x80360000, 0x80360000, 0x80330000, 0, ForeignMarker}));

    // Reads the variable through the same namespace to see the stored value: the write without a
    // range replaced all three strings by two.
    CReadRequest read;
    read.NodesToRead.push_back(ReadItem(Ns0(NamesId), 13));
    CReadResponse readBack;
    readBack.Results.resize(1);
    space->Read(Context(read, readBack));
    EXPECT_EQ(readBack.Results[0].Value.GetStringArray(), (BuiltInArray<std::wstring>{L"x", L"y"}));
}

// The two history handlers are given an ordinary read pair. What matters is that neither throws
// nor touches the result, which keeps the marker it had before.
TEST_F(ServiceHandlers, HistoryServicesLeaveTheResponseAsGiven) {
    CReadResponse response;
    response.Results.resize(1);
    response.Results[0].StatusCode = ForeignMarker;
    CReadRequest request;
    space->HistoryRead(Context(request, response));
    space->HistoryUpdate(Context(request, response));
    EXPECT_EQ(response.Results[0].StatusCode.GetCode(), ForeignMarker);
}

CCallMethodRequest CallItem(const CNodeId& objectId, const CNodeId& methodId) {
    CCallMethodRequest item;
    item.ObjectId = objectId;
    item.MethodId = methodId;
    return item;
}

// Covers the ways an item can miss a method of this namespace. A node that exists but is no method
// gives 0x80750000 and an unknown id gives 0x80340000, whereas a method id of namespace 1 or a
// null object id leaves the result untouched.
TEST_F(ServiceHandlers, CallTakesOwnMethodsAndReportsOtherNodesAsInvalid) {
    CCallRequest request;
    request.MethodsToCall.push_back(CallItem(Ns0(DeviceId), Ns0(StartId)));
    request.MethodsToCall.push_back(CallItem(Ns0(DeviceId), Ns0(DeviceId)));
    request.MethodsToCall.push_back(CallItem(Ns0(DeviceId), CNodeId(1, StartId)));
    request.MethodsToCall.push_back(CallItem(CNodeId(), Ns0(StartId)));
    request.MethodsToCall.push_back(CallItem(Ns0(DeviceId), Ns0(999999)));
    CCallResponse response;
    response.Results.resize(request.MethodsToCall.size());
    // The method reports into a fresh result; the items it must not take
    // carry a marker.
    response.Results[2].StatusCode = ForeignMarker;
    response.Results[3].StatusCode = ForeignMarker;

    space->Call(Context(request, response));

    std::vector<uint32_t> codes;
    for (const auto& result : response.Results)
        codes.push_back(result.StatusCode);
    EXPECT_EQ(codes, (std::vector<uint32_t>{0, 0x80750000, ForeignMarker, ForeignMarker, 0x80340000}));
    // Of the five items only the first is dispatched. This is an assertion because the next line
    // indexes the list.
    ASSERT_EQ(deviceType->dispatched.size(), 1u);
    EXPECT_EQ(deviceType->dispatched[0].object, Ns0(DeviceId));
}

// Failures of the response itself are thrown and not reported per item. Here the request has one
// item and the response no results, and then the response is of another service's type; both give
// 0x80020000.
TEST_F(ServiceHandlers, ResultsOfAnotherSizeAreTheFrontEndsFault) {
    CReadRequest request;
    request.NodesToRead.push_back(ReadItem(Ns0(NamesId), 13));
    CReadResponse response;
    EXPECT_EQ(StatusOf([&] { space->Read(Context(request, response)); }), 0x80020000u);
    CWriteResponse wrongType;
    EXPECT_EQ(StatusOf([&] { space->Read(Context(request, wrongType)); }), 0x80020000u);
}

// A folder organizing five objects.
class ViewHandlers : public ServiceHandlers {
protected:
    // The children get the consecutive ids 6301 to 6305, which the browse tests name as plain
    // numbers.
    enum : uint32_t { FolderId = 6300, FirstChild = 6301, ChildCount = 5 };
    void SetUp() override {
        ServiceHandlers::SetUp();
        ns->Register(Object(0, FolderId, L"Folder"));
        // The references are linked in ascending id order, and the expected pages below list the
        // children in that same order.
        for (uint32_t id = FirstChild; id < FirstChild + ChildCount; ++id) {
            ns->Register(Object(0, id, L"Child"));
            Link(FolderId, Organizes, id);
        }
    }

    // By default follows Organizes in direction 0, which leads from the folder to its children;
    // the tests replace one argument at a time to provoke a refusal.
    static CBrowseDescription Describe(const CNodeId& nodeId, int32_t direction = 0,
                                       const CNodeId& referenceType = Ns0(Organizes)) {
        CBrowseDescription description;
        description.NodeId = nodeId;
        description.BrowseDirection = direction;
        description.ReferenceTypeId = referenceType;
        description.ResultMask = 0x3F;
        return description;
    }
    // Sends all descriptions in one request, whose timestamp is the given number of ticks. A
    // maximum of 0 sets no limit. Each call makes its own context, so a continuation point
    // survives between calls only through the store.
    CBrowseResponse Browse(const std::vector<CBrowseDescription>& items, uint32_t maxReferences, int64_t stamp = 1) {
        CBrowseRequest request;
        request.RequestHeader.Timestamp = DateTime(DateTimeTicks(stamp));
        request.RequestedMaxReferencesPerNode = maxReferences;
        for (const auto& item : items)
            request.NodesToBrowse.push_back(item);
        CBrowseResponse response;
        response.Results.resize(request.NodesToBrowse.size());
        space->Browse(Context(request, response));
        return response;
    }
    // Names a single point, so its answer is always result 0. The default stamp is later than the
    // one Browse uses by default.
    CBrowseNextResponse BrowseNext(const CByteString& point, int64_t stamp = 2) {
        CBrowseNextRequest request;
        request.RequestHeader.Timestamp = DateTime(DateTimeTicks(stamp));
        request.ContinuationPoints.push_back(point);
        CBrowseNextResponse response;
        response.Results.resize(1);
        space->BrowseNext(Context(request, response));
        return response;
    }
    // Keeps the order in which the references were returned, which the paging tests compare
    // directly.
    static std::vector<uint32_t> Targets(const CBrowseResult& result) {
        std::vector<uint32_t> targets;
        for (const auto& reference : result.References)
            targets.push_back(reference.NodeId.GetNodeId().GetNumeric());
        return targets;
    }
};

// Five children with a maximum of two come in pages of 2, 2 and 1. The same point identifier
// serves every page, and the last page returns it empty.
TEST_F(ViewHandlers, BrowseContinuesThroughOneContinuationPointUntilDone) {
    const CBrowseResult first = Browse({Describe(Ns0(FolderId))}, 2).Results[0];
    EXPECT_EQ(first.StatusCode, 0u);
    EXPECT_EQ(Targets(first), (std::vector<uint32_t>{6301, 6302}));
    // Must hold before the identifier is used below, since an empty one would mean that the first
    // page was taken as complete.
    ASSERT_EQ(first.ContinuationPoint.size(), 16u);
    EXPECT_EQ(first.References[0].BrowseName.GetName(), L"Child");

    const CBrowseResult second = BrowseNext(first.ContinuationPoint).Results[0];
    EXPECT_EQ(Targets(second), (std::vector<uint32_t>{6303, 6304}));
    EXPECT_EQ(second.ContinuationPoint, first.ContinuationPoint);

    const CBrowseResult third = BrowseNext(first.ContinuationPoint).Results[0];
    EXPECT_EQ(Targets(third), (std::vector<uint32_t>{6305}));
    EXPECT_TRUE(third.ContinuationPoint.empty());
    // The store has dropped the point together with the last page, so browsing it once more yields
    // no references.
    EXPECT_EQ(store->GetContinuationPoint(0, first.ContinuationPoint), nullptr);
    EXPECT_TRUE(BrowseNext(first.ContinuationPoint).Results[0].References.empty()) << "a forgotten point";
}

TEST_F(ViewHandlers, BrowseResultsPerItem) {
    // Replaces the store by one without room, so any browse that would need a continuation point
    // cannot get one.
    store = std::make_shared<Sdk::Server::CContinuationPointStore>(0, 0);
    CNodeId named;
    // A string id spelled like the type's name is not the numeric id 35 of the reference type, and
    // the item using it is refused.
    named.SetString(L"Organizes");
    CBrowseDescription foreign = Describe(CNodeId(1, FolderId));
    const auto response = Browse(
        {Describe(Ns0(FolderId)), Describe(Ns0(FolderId), 3), Describe(Ns0(FolderId), 0, Ns0(DeviceTypeId)),
         Describe(Ns0(FolderId), 0, named), Describe(Ns0(FolderId), 0, Ns0(999999)), Describe(CNodeId()), foreign},
        2);
    std::vector<uint32_t> codes;
    for (const auto& result : response.Results)
        codes.push_back(result.StatusCode);
    // In item order: no room for a point, direction 3, then a reference type that is an object
    // type, a string id or unknown, then a null node. The last item is foreign and keeps the 0 its
    // result started with.
    EXPECT_EQ(codes,
              (std::vector<uint32_t>{0x804B0000, 0x804D0000, 0x804C0000, 0x804C0000, 0x804C0000, 0x80330000, 0}));
    // The first page is still delivered although its status is 0x804B0000; only the way to
    // continue is lost.
    EXPECT_EQ(Targets(response.Results[0]), (std::vector<uint32_t>{6301, 6302})) << "store full";
    EXPECT_TRUE(response.Results[1].References.empty());
    EXPECT_TRUE(response.Results[6].References.empty());

    // Without a maximum all five children fit into one answer, so the store without room does not
    // matter.
    EXPECT_EQ(Targets(Browse({Describe(Ns0(FolderId))}, 0).Results[0]).size(), ChildCount) << "no maximum";
}

// Both threads continue the same point at once. The handler must let them through one after the
// other, or a page could be returned twice or skipped.
TEST_F(ViewHandlers, TwoContinuationsOfOnePointTakeTurns) {
    const CBrowseResult first = Browse({Describe(Ns0(FolderId))}, 2).Results[0];
    // Each thread writes only its own element, and both are read after the joins, so the test
    // itself needs no lock.
    CBrowseNextResponse results[2];
    std::thread a([&] { results[0] = BrowseNext(first.ContinuationPoint, 3); });
    std::thread b([&] { results[1] = BrowseNext(first.ContinuationPoint, 4); });
    a.join();
    b.join();
    // Whichever ran first took 6303 and 6304; the other went on from there.
    std::vector<uint32_t> all = Targets(results[0].Results[0]);
    const std::vector<uint32_t> other = Targets(results[1].Results[0]);
    all.insert(all.end(), other.begin(), other.end());
    // Sorting makes the comparison independent of which thread came first, while a duplicate or
    // missing child still shows.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<uint32_t>{6303, 6304, 6305}));
    // The thread served first gets two children and the point back; the other gets 6305 and an
    // empty point. Exactly one of the two must therefore be empty.
    EXPECT_NE(results[0].Results[0].ContinuationPoint.empty(), results[1].Results[0].ContinuationPoint.empty());
}

// Resolves one browse path to the variable and refuses one without a starting node, then registers
// a list that contains a null id.
TEST_F(ViewHandlers, TranslateAndRegister) {
    CTranslateBrowsePathsToNodeIdsRequest translate;
    CBrowsePath path;
    path.StartingNode = Ns0(DeviceId);
    CRelativePathElement element;
    element.ReferenceTypeId = Ns0(HasComponent);
    element.TargetName = CQualifiedName(0, L"Names");
    path.RelativePath.Elements.push_back(element);
    translate.BrowsePaths.push_back(path);
    translate.BrowsePaths.push_back(CBrowsePath());
    CTranslateBrowsePathsToNodeIdsResponse translated;
    translated.Results.resize(2);
    space->TranslateBrowsePathsToNodeIds(Context(translate, translated));
    EXPECT_EQ(translated.Results[0].StatusCode, 0u);
    ASSERT_EQ(translated.Results[0].Targets.size(), 1);
    EXPECT_EQ(translated.Results[0].Targets[0].TargetId.GetNodeId(), Ns0(NamesId));
    EXPECT_EQ(translated.Results[1].StatusCode, 0x80330000u);

    CRegisterNodesRequest registration;
    registration.NodesToRegister = {Ns0(DeviceId), CNodeId(), Ns0(StartId), CNodeId(1, 5)};
    CRegisterNodesResponse registered;
    registered.RegisteredNodeIds.resize(4);
    space->RegisterNodes(Context(registration, registered));
    // The null id fails the whole service through the response header, as the result array holds
    // only node ids and has no status per item.
    EXPECT_EQ(registered.ResponseHeader.ServiceResult, 0x80330000u);
    EXPECT_EQ(registered.RegisteredNodeIds[0], Ns0(DeviceId));
    // This id is valid and belongs to the namespace, yet stays null because it comes after the
    // null id; the one before it was already filled in.
    EXPECT_TRUE(registered.RegisteredNodeIds[2].IsNull());
    EXPECT_TRUE(registered.RegisteredNodeIds[3].IsNull());
}

}  // namespace
}  // namespace Opc::Ua::test
