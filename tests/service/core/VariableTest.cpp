// The service's record of a host tag: which addresses are the telegram
// variable, and the node, element and texts the reads and writes use.
#include <gtest/gtest.h>

#include "service/core/KorvexConnection.h"

namespace {

using QvDAS::CVariable;

TEST(VariableTest, OnlyTheExactPrefixMarksTheTelegramVariable) {
    const struct {
        const wchar_t* address;
        bool parses;
        bool telegram;
    } cases[] = {
        {L"$A$", true, true},
        {L"$A$Alarms of line 1", true, true},
        {L"$a$Alarms", false, false},
        {L" $A$Alarms", false, false},
        {L"\"ns=2;i=1001\",\"11;-1\",0", true, false},
        {L"\"ns=2;i=1001\"", false, false},
        {L"\"ns=70000;i=1\",\"11;-1\",0", false, false},
    };
    for (const auto& c : cases) {
        CVariable variable;
        EXPECT_EQ(variable.ParseAddress(c.address), c.parses) << c.address;
        EXPECT_EQ(variable.m_bTelegram, c.telegram) << c.address;
    }
}

TEST(VariableTest, ElementsGiveTheirIndexRangeAndAnUnmappedNamespaceStaysRefused) {
    CVariable variable;
    ASSERT_TRUE(variable.ParseAddress(L"\"ns=2;i=1001\",\"11;1\",[2,5]"));
    EXPECT_EQ(variable.m_indices, (std::vector<uint32_t>{2, 5}));
    EXPECT_EQ(variable.IndexRangeText(), L"2,5");
    // Never the host's index 2: the server must refuse an unmapped node.
    EXPECT_EQ(variable.ServerNodeId().GetNamespaceIndex(), 65535);
    EXPECT_EQ(variable.ToString(), L"65535 : 1001 : [2,5]");
    variable.m_serverNamespaceIndex = 4;
    EXPECT_EQ(variable.ToString(), L"4 : 1001 : [2,5]");

    CVariable scalar;
    ASSERT_TRUE(scalar.ParseAddress(L"\"ns=2;s=Speed\",\"11;-1\",0"));
    EXPECT_TRUE(scalar.m_indices.empty());
    EXPECT_EQ(scalar.IndexRangeText(), L"");
    ASSERT_TRUE(scalar.ParseAddress(L"\"ns=2;s=Speed\",\"11;-1\",[0]"));
    EXPECT_EQ(scalar.IndexRangeText(), L"0");
}

}  // namespace
