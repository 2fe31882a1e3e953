// The attribute and method service handlers of a namespace: which items
// they take, how a request's encoding and index range are checked, and how
// a failure of one item becomes that item's status.
#include <gtest/gtest.h>

#include "tests/uasdk/nodes/MethodTestSupport.h"
#include "uasdk/encoding/types/CallRequest.h"
#include "uasdk/encoding/types/VariableAttributes.h"
#include "uasdk/encoding/types/CallResponse.h"
#include "uasdk/encoding/types/ReadRequest.h"
#include "uasdk/encoding/types/ReadResponse.h"
#include "uasdk/encoding/types/WriteRequest.h"
#include "uasdk/encoding/types/WriteResponse.h"
#include "uasdk/nodes/Variable.h"
#include "uasdk/server/NamespaceBase.h"

namespace Opc::Ua::test {
namespace {

using Sdk::Server::CContinuationPointImpl;
using Sdk::Server::IServiceContext;

enum : uint32_t { NamesId = 6200, ForeignMarker = 0x80AB0000 };

// One service call's messages; no continuation points.
class MessageContext : public IServiceContext {
public:
    MessageContext(IEncodeable& request, IEncodeable& response) : m_request(request), m_response(response) {}
    IEncodeable& get_Request() override { return m_request; }
    IEncodeable& get_Response() override { return m_response; }
    std::shared_ptr<CContinuationPointImpl> AddContinuationPoint(int64_t) override { return {}; }
    std::shared_ptr<CContinuationPointImpl> GetContinuationPoint(uint32_t) override { return {}; }
    void RenewContinuationPoint(const CByteString&, int64_t) override {}
    void RemoveContinuationPoint(const CByteString&) override {}

private:
    IEncodeable& m_request;
    IEncodeable& m_response;
};

class HandlerNamespace : public Sdk::Server::CNamespaceBase {
public:
    explicit HandlerNamespace(INodeMgt* nodeMgt)
        : CNamespaceBase(nodeMgt, L"urn:pexol:test:handlers", nullptr, nullptr, nullptr) {}
};

// Namespace 0 of the method tests with a variable "Names" holding a String
// array below the device, served by a namespace object.
class ServiceHandlers : public MethodSpace {
protected:
    void SetUp() override {
        MethodSpace::SetUp();
        CAddVariable record(Ns0(DeviceId), Ns0(HasComponent), 0, NamesId, 0, L"Names", L"", L"", L"", L"", 0, 3, -1.0,
                            false);
        record.Attributes().Value.SetContainer(BuiltInArray<std::wstring>{L"a", L"b", L"c"});
        record.Attributes().SpecifiedAttributes |= NodeAttributesMask_Value;
        ns->Register(MakeNode<CVariable>(record));
        space = (new HandlerNamespace(nodeMgt.get()))->SharedFromThisAs<HandlerNamespace>();
        space->set_NamespaceIndex(0);
    }
    void TearDown() override {
        space.reset();
        MethodSpace::TearDown();
    }

    template <class Request, class Response>
    std::shared_ptr<IServiceContext> Context(Request& request, Response& response) {
        return std::make_shared<MessageContext>(request, response);
    }

    std::shared_ptr<HandlerNamespace> space;
};

CReadValueId ReadItem(const CNodeId& nodeId, uint32_t attributeId, const wchar_t* range = L"",
                      CQualifiedName encoding = {}) {
    CReadValueId item;
    item.NodeId = nodeId;
    item.AttributeId = attributeId;
    item.IndexRange = range;
    item.DataEncoding = std::move(encoding);
    return item;
}

TEST_F(ServiceHandlers, ReadChecksEncodingAndIndexRangePerItem) {
    struct Row {
        const char* name;
        CReadValueId item;
        uint32_t status;
        size_t elements;  // of the String array read, when good
    };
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
    request.NodesToRead.push_back(ReadItem(CNodeId(1, NamesId), 13));
    CReadResponse response;
    response.Results.resize(request.NodesToRead.size());
    response.Results.back().StatusCode = ForeignMarker;

    space->Read(Context(request, response));

    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(response.Results[i].StatusCode.GetCode(), rows[i].status);
        if (rows[i].elements != 0) {
            EXPECT_EQ(response.Results[i].Value.GetStringArray().size(), rows[i].elements);
        }
    }
    EXPECT_EQ(response.Results.back().StatusCode.GetCode(), ForeignMarker) << "another namespace's item";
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

TEST_F(ServiceHandlers, WriteChecksIndexRangeAndNodeIdPerItem) {
    CVariant names;
    names.SetContainer(BuiltInArray<std::wstring>{L"x", L"y"});
    CVariant text;
    text.SetString(L"z");
    CWriteRequest request;
    request.NodesToWrite.push_back(WriteItem(Ns0(NamesId), 13, L"2:1", names));
    request.NodesToWrite.push_back(WriteItem(Ns0(NamesId), 4, L"1", text));
    request.NodesToWrite.push_back(WriteItem(CNodeId(), 13, L"", names));
    request.NodesToWrite.push_back(WriteItem(Ns0(NamesId), 13, L"", names));
    request.NodesToWrite.push_back(WriteItem(CNodeId(1, NamesId), 13, L"", names));
    CWriteResponse response;
    response.Results.resize(request.NodesToWrite.size());
    response.Results.back() = ForeignMarker;

    space->Write(Context(request, response));

    std::vector<uint32_t> codes;
    for (const CStatusCode& code : response.Results)
        codes.push_back(code.GetCode());
    EXPECT_EQ(codes, (std::vector<uint32_t>{0x80360000, 0x80360000, 0x80330000, 0, ForeignMarker}));

    CReadRequest read;
    read.NodesToRead.push_back(ReadItem(Ns0(NamesId), 13));
    CReadResponse readBack;
    readBack.Results.resize(1);
    space->Read(Context(read, readBack));
    EXPECT_EQ(readBack.Results[0].Value.GetStringArray(), (BuiltInArray<std::wstring>{L"x", L"y"}));
}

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
    ASSERT_EQ(deviceType->dispatched.size(), 1u);
    EXPECT_EQ(deviceType->dispatched[0].object, Ns0(DeviceId));
}

TEST_F(ServiceHandlers, ResultsOfAnotherSizeAreTheFrontEndsFault) {
    CReadRequest request;
    request.NodesToRead.push_back(ReadItem(Ns0(NamesId), 13));
    CReadResponse response;
    EXPECT_EQ(StatusOf([&] { space->Read(Context(request, response)); }), 0x80020000u);
    CWriteResponse wrongType;
    EXPECT_EQ(StatusOf([&] { space->Read(Context(request, wrongType)); }), 0x80020000u);
}

}  // namespace
}  // namespace Opc::Ua::test
