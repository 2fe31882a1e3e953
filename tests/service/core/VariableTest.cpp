// The service's record of a host tag: which addresses are the telegram
// variable, and the node, element and texts the reads and writes use.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/atl/Atl.h"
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

// A tag's mapping is written by every thread that maps it (a failed one
// too: the namespace then stays 65535) while others read its node id for
// their calls: many threads at once, as ThreadSanitizer's lane runs it,
// read only whole numbers the mapping wrote.
TEST(VariableTest, ATagsNodeIdIsReadWhileItsMappingIsWritten) {
    ATL::CComObject<QvDAS::CConnection>* object = nullptr;
    ASSERT_EQ(ATL::CComObject<QvDAS::CConnection>::CreateInstance(&object), S_OK);
    ATL::CComPtr<Ottwyn::IConnection> connection(object);
    auto variable = std::make_shared<CVariable>();
    ASSERT_TRUE(variable->ParseAddress(L"\"ns=2;s=Speed\",\"11;-1\",0"));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            while (!stop)
                if (variable->ServerNodeId().GetNamespaceIndex() != 0xFFFF)
                    ++wrong;
        });
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // Without a session every mapping fails.
            for (int round = 0; round < 2000; ++round) {
                variable->m_bNamespaceResolved = false;
                object->MapVariableNodeId(*variable);
            }
        });
    for (size_t i = 4; i < threads.size(); ++i)
        threads[i].join();
    stop = true;
    for (size_t i = 0; i < 4; ++i)
        threads[i].join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(variable->NamespaceReason(), L"");
}

}  // namespace
