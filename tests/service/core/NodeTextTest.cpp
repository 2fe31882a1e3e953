// The texts of NodeIds in the service's traces and the names of event
// fields made from browse paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/core/NodeText.h"
#include "uasdk/base/Guid.h"

namespace QvDAS::test {
namespace {

using Opc::Ua::CNodeId;
using Opc::Ua::CQualifiedName;

CNodeId StringNode(uint16_t ns, const std::wstring& text) {
    CNodeId id(ns, 0);
    id.SetString(text);
    return id;
}

CNodeId GuidNode(uint16_t ns) {
    GUID guid{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    CNodeId id(ns, 0);
    id.SetGuid(Opc::Ua::CGuid(guid));
    return id;
}

TEST(NodeText, NodeIdsAreWrittenAsTheTracesOfReadsAndSubscriptionsShowThem) {
    struct Case {
        CNodeId id;
        std::wstring text;
    };
    const Case cases[] = {
        {CNodeId(0, 2041), L"0 : 2041"},
        {StringNode(2, L"Tank/Level"), L"2 : Tank/Level"},
        {GuidNode(3), L"3 : 12345678.9abc.def0.0102030405060708"},
        {CNodeId(), L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatNodeIdText(c.id), c.text);
}

TEST(NodeText, BrowsePathsJoinTheirNamesWithoutNamespaceIndexes) {
    using Path = Opc::Ua::BuiltInArray<CQualifiedName>;
    EXPECT_EQ(JoinBrowsePath(Path(std::vector<CQualifiedName>{{0, L"a"}, {2, L"b"}, {5, L"c"}})), L"a/b/c");
    EXPECT_EQ(JoinBrowsePath(Path(std::vector<CQualifiedName>{{0, L"EventId"}})), L"EventId");
    EXPECT_EQ(JoinBrowsePath(Path()), L"");
}

}  // namespace
}  // namespace QvDAS::test
