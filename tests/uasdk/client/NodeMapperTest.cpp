// Namespace mapping between a client's and a server's tables.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/winapi/Text.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/client/NodeMapper.h"
#include "uasdk/encoding/generated/AttributeOperand.h"
#include "uasdk/encoding/generated/DataChangeFilter.h"
#include "uasdk/encoding/generated/EventFilter.h"
#include "uasdk/encoding/generated/MonitoringParameters.h"
#include "uasdk/encoding/generated/SimpleAttributeOperand.h"

namespace Opc::Ua::Sdk::Client::test {
namespace {

constexpr uint32_t kBadInvalidArgument = 0x80AB0000u;
// The value is wider than a 16-bit namespace index, so it cannot be confused with 0xFFFF, which
// some cases expect as a real result.
constexpr uint32_t kError = 0xFFFFFFFFu;  // the case expects BadInvalidArgument
const wchar_t* const kUa = L"http://opcfoundation.org/UA/";

// Client table [A]; server table [UA, B, A].
std::shared_ptr<CNodeMapper> Mapper() {
    // The client's table leaves out index 0, so its first entry is index 1, while the server's
    // table starts with index 0. The two spellings of A differ in case on purpose: client index 1
    // reaches server index 2 only if the comparison ignores case.
    auto mapper = utils::create_shared_object<CNodeMapper>();
    mapper->set_ClientNamespaces({L"urn:A"});
    mapper->set_ServerNamespaces({kUa, L"urn:B", L"URN:a"});
    return mapper;
}

struct IndexCase {
    bool toServer;
    uint16_t in;
    uint32_t out;  // kError: BadInvalidArgument
};

TEST(NodeMapperTest, NodeIdFormMapsBothWays) {
    // Client index 1 is A and becomes server index 2, and back. Server index 1 is B, which the
    // client does not list, so the node gets 0xFFFF. Server index 3 and client index 2 lie beyond
    // their tables and are refused. Index 0 stays 0 in both directions.
    const IndexCase cases[] = {
        {true, 1, 2},      {false, 2, 1}, {false, 1, 0xFFFF}, {false, 3, kError},
        {true, 2, kError}, {false, 0, 0}, {true, 0, 0},
    };
    auto mapper = Mapper();
    for (const IndexCase& c : cases) {
        CNodeId node(c.in, 42);
        uint32_t result = 0;
        try {
            const bool changed = c.toServer ? mapper->MapToServer(node) : mapper->MapToClient(node);
            result = node.GetNamespaceIndex();
            // The returned flag must say whether the index changed: true for 1 to 2, false for 0
            // to 0. A mapping to 0xFFFF counts as a change too.
            EXPECT_EQ(changed, c.in != result);
        } catch (const CStatusCodeException& e) {
            EXPECT_EQ(e.GetStatusCode(), kBadInvalidArgument);
            // A refused mapping throws and must leave the node with the index it came with, so a
            // caller still holds the original id.
            EXPECT_EQ(node.GetNamespaceIndex(), c.in) << "unchanged on failure";
            result = kError;
        }
        EXPECT_EQ(result, c.out) << (c.toServer ? "to server " : "to client ") << c.in;
    }
}

TEST(NodeMapperTest, UriFormFindsIndexesWithoutRegardToCase) {
    struct UriCase {
        bool toServer;
        const wchar_t* uri;
        uint32_t out;
    };
    // The URI is looked up in the table of the side mapped to. A URI that side does not list is an
    // error here, unlike the index form: B towards the client throws, where server index 1 gave
    // 0xFFFF.
    const UriCase cases[] = {
        {true, L"urn:a", 2},
        {false, L"URN:A", 1},
        {true, L"HTTP://OPCFOUNDATION.ORG/UA/", 0},
        {false, kUa, 0},
        {true, L"urn:B", 1},
        {false, L"urn:B", kError},
        {true, L"urn:none", kError},
    };
    auto mapper = Mapper();
    for (const UriCase& c : cases) {
        // Index 7 is outside both tables, so a right result can come only from the URI and not
        // from the node's old index.
        CNodeId node(7, 42);
        uint32_t result = 0;
        try {
            c.toServer ? mapper->MapToServer(node, c.uri) : mapper->MapToClient(node, c.uri);
            result = node.GetNamespaceIndex();
        } catch (const CStatusCodeException& e) {
            EXPECT_EQ(e.GetStatusCode(), kBadInvalidArgument);
            result = kError;
        }
        EXPECT_EQ(result, c.out);
    }
}

// The tables hand back each URI as it was given (a browser stores the
// server's spelling in the host's project), while every lookup ignores case.
TEST(NodeMapperTest, TablesKeepEachUriAsItWasGiven) {
    auto mapper = Mapper();
    EXPECT_EQ(mapper->get_ClientNamespaces(), (BuiltInArray<std::wstring>{L"urn:A"}));
    EXPECT_EQ(mapper->get_ServerNamespaces(), (BuiltInArray<std::wstring>{kUa, L"urn:B", L"URN:a"}));
    // The known entries are the same apart from case and one is added at the end, so the table is
    // accepted as grown, and the new spelling replaces the old one.
    mapper->set_ServerNamespaces({kUa, L"URN:b", L"urn:A", L"urn:PexolTestPeer"});  // grown, letter case changed
    EXPECT_EQ(mapper->get_ServerNamespaces(),
              (BuiltInArray<std::wstring>{kUa, L"URN:b", L"urn:A", L"urn:PexolTestPeer"}));
    CNodeId node(1, 42);
    EXPECT_TRUE(mapper->MapToServer(node));
    EXPECT_EQ(node.GetNamespaceIndex(), 2) << "urn:A and urn:A, whatever the case";
    // The added fourth entry must be found under index 3, although the URI asked for is in
    // capitals.
    CNodeId byUri(0, 42);
    EXPECT_TRUE(mapper->MapToServer(byUri, L"URN:PEXOLTESTPEER"));
    EXPECT_EQ(byUri.GetNamespaceIndex(), 3);
}

// Two namespaces of one server whose URIs differ only in letter case are
// two: a URI finds its exact letters first, and ignores case only where
// the other table has no URI of exactly its letters.
TEST(NodeMapperTest, UrisThatDifferOnlyInCaseAreTwoNamespaces) {
    const BuiltInArray<std::wstring> server = {kUa, L"urn:Site:Plant", L"urn:site:plant"};
    struct Case {
        const char* name;
        BuiltInArray<std::wstring> client;
        std::vector<uint16_t> toServer;  // client index i + 1 -> server index
        std::vector<uint16_t> toClient;  // server index t + 1 -> client index
    };
    // In the first case client 1 has the letters of server 2 and client 2 those of server 1, so
    // the indexes cross. With only the lower spelling on the client, server 1 gets 0xFFFF, because
    // the client's URI belongs to server 2 by its exact letters. A URI with the letters of neither
    // takes the first match, server 1, and server 2 is left without a partner.
    const Case cases[] = {
        {"both", {L"urn:site:plant", L"urn:Site:Plant"}, {2, 1}, {2, 1}},
        {"the lower one", {L"urn:site:plant"}, {2}, {0xFFFF, 1}},
        {"the upper one", {L"urn:Site:Plant"}, {1}, {1, 0xFFFF}},
        {"letters of neither", {L"URN:SITE:PLANT"}, {1}, {1, 0xFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mapper = utils::create_shared_object<CNodeMapper>();
        mapper->set_ClientNamespaces(c.client);
        mapper->set_ServerNamespaces(server);
        // Each client entry is mapped once by index and once by its URI, and both ways must give
        // the same server index. The node for the URI form starts at 0, so an unchanged node fails
        // the check.
        for (size_t i = 0; i < c.toServer.size(); ++i) {
            CNodeId node(static_cast<uint16_t>(i + 1), 42);
            mapper->MapToServer(node);
            EXPECT_EQ(node.GetNamespaceIndex(), c.toServer[i]) << "client " << i + 1;
            CNodeId byUri(0, 42);
            mapper->MapToServer(byUri, c.client[i]);
            EXPECT_EQ(byUri.GetNamespaceIndex(), c.toServer[i]) << "URI of client " << i + 1;
        }
        for (size_t t = 0; t < c.toClient.size(); ++t) {
            CNodeId node(static_cast<uint16_t>(t + 1), 42);
            mapper->MapToClient(node);
            EXPECT_EQ(node.GetNamespaceIndex(), c.toClient[t]) << "server " << t + 1;
        }
    }
    // Here the client's table holds only an unrelated entry: a URI handed in directly is resolved
    // against the server's table, so it need not be known to the client.
    auto mapper = utils::create_shared_object<CNodeMapper>();
    mapper->set_ClientNamespaces({L"urn:x"});
    mapper->set_ServerNamespaces(server);
    for (const auto& [uri, index] : std::vector<std::pair<std::wstring, uint16_t>>{
             {L"urn:Site:Plant", 1}, {L"urn:site:plant", 2}, {L"URN:SITE:PLANT", 1}}) {
        CNodeId node(0, 42);
        mapper->MapToServer(node, uri);
        EXPECT_EQ(node.GetNamespaceIndex(), index) << winapi::WideToUtf8(uri);
    }
}

TEST(NodeMapperTest, TablesOnlyGrowAtTheirEnd) {
    auto mapper = Mapper();
    mapper->set_ClientNamespaces({L"URN:A", L"urn:X"});  // same first entry: accepted
    EXPECT_EQ(mapper->get_ClientNamespaces(), (BuiltInArray<std::wstring>{L"URN:A", L"urn:X"}));
    // The refusal is silent: no exception, and the table read back is still the grown one.
    // Replacing a known entry would change the meaning of indexes already handed out.
    mapper->set_ClientNamespaces({L"urn:X"});  // changes a known entry: refused
    EXPECT_EQ(mapper->get_ClientNamespaces(), (BuiltInArray<std::wstring>{L"URN:A", L"urn:X"}));
    CNodeId node(2, 1);
    EXPECT_TRUE(mapper->MapToServer(node));
    EXPECT_EQ(node.GetNamespaceIndex(), 0xFFFF) << "urn:x is unknown to the server";

    // A mapper without tables still leaves index 0 alone and reports no change, but it has nothing
    // to map another index with and throws.
    auto empty = utils::create_shared_object<CNodeMapper>();
    CNodeId zero(0, 1), one(1, 1);
    EXPECT_FALSE(empty->MapToClient(zero));
    EXPECT_THROW(empty->MapToClient(one), CStatusCodeException) << "no tables before both are set";
}

// Namespace 1 is put in five places: the select clause's type and path, and the attribute
// operand's node, reference type and target name. After mapping, each of them must read 2, which
// shows that the mapper reaches into nested extension objects.
TEST(NodeMapperTest, EventFilterIsMappedInPlace) {
    auto mapper = Mapper();
    auto filter = std::make_shared<CEventFilter>();
    CSimpleAttributeOperand select;
    select.TypeDefinitionId = CNodeId(1, 5);
    select.BrowsePath.push_back(CQualifiedName(1, L"Field"));
    filter->SelectClauses.push_back(select);
    auto attribute = std::make_shared<CAttributeOperand>();
    attribute->NodeId = CNodeId(1, 6);
    CRelativePathElement step;
    step.ReferenceTypeId = CNodeId(1, 7);
    step.TargetName = CQualifiedName(1, L"Child");
    attribute->BrowsePath.Elements.push_back(step);
    CContentFilterElement element;
    CExtensionObject operand;
    operand.SetEncodeable(attribute);
    element.FilterOperands.push_back(operand);
    filter->WhereClause.Elements.push_back(element);
    CMonitoringParameters parameters;
    parameters.Filter.SetEncodeable(filter);

    EXPECT_TRUE(mapper->MapToServer(parameters));
    // The operand lives in the filter's own copy of the extension object.
    filter = std::dynamic_pointer_cast<CEventFilter>(parameters.Filter.GetEncodeable());
    ASSERT_TRUE(filter);
    // The operand is fetched again through the mapped parameters, as the pointers used to build
    // the filter need not refer to the object that was mapped.
    attribute =
        std::dynamic_pointer_cast<CAttributeOperand>(filter->WhereClause.Elements[0].FilterOperands[0].GetEncodeable());
    ASSERT_TRUE(attribute);
    EXPECT_EQ(filter->SelectClauses[0].TypeDefinitionId.GetNamespaceIndex(), 2);
    EXPECT_EQ(filter->SelectClauses[0].BrowsePath[0].GetNamespaceIndex(), 2);
    EXPECT_EQ(attribute->NodeId.GetNamespaceIndex(), 2);
    EXPECT_EQ(attribute->BrowsePath.Elements[0].ReferenceTypeId.GetNamespaceIndex(), 2);
    EXPECT_EQ(attribute->BrowsePath.Elements[0].TargetName.GetNamespaceIndex(), 2);

    // A data change filter holds no namespace index, so mapping the parameters must report that
    // nothing changed.
    CMonitoringParameters dataChange;
    dataChange.Filter.SetEncodeable(std::make_shared<CDataChangeFilter>());
    EXPECT_FALSE(mapper->MapToClient(dataChange));
}

}  // namespace
}  // namespace Opc::Ua::Sdk::Client::test
