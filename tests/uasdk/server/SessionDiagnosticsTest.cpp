// A session's diagnostics records: what a new record reports as changed and
// how the user id history grows.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "uasdk/server/SessionDiagnostics.h"

namespace Opc::Ua::test {
namespace {

using Sdk::Server::CSessionDiagnosticsDataTypeEx;
using Sdk::Server::CSessionSecurityDiagnosticsDataTypeEx;

// Exercises the two diagnostics records on their own, without a server or a session. A fresh
// record reports all bits of its change mask, 64 in one type and 32 in the other. The tests after
// it check the setters, first from one thread and then from two.
TEST(SessionDiagnosticsRecords, NewRecordsReportEveryFieldChanged) {
    EXPECT_EQ(std::make_shared<CSessionDiagnosticsDataTypeEx>()->get_ChangedFields(), ~uint64_t{0});
    EXPECT_EQ(std::make_shared<CSessionSecurityDiagnosticsDataTypeEx>()->get_ChangedFields(), ~uint32_t{0});
}

// Setting the same user id again appends a second entry instead of being merged with the first.
TEST(SessionDiagnosticsRecords, EveryUserIdSetIsKeptInTheHistory) {
    CSessionSecurityDiagnosticsDataTypeEx record;
    record.SetClientUserIdOfSession(L"Anonymous");
    record.SetClientUserIdOfSession(L"Anonymous");
    EXPECT_EQ(record.ClientUserIdOfSession, L"Anonymous");
    EXPECT_EQ(record.get_ClientUserIdHistory(), (BuiltInArray<std::wstring>{L"Anonymous", L"Anonymous"}));
}

TEST(SessionDiagnosticsRecords, SettersWrittenFromTwoThreadsLoseNothing) {
    CSessionDiagnosticsDataTypeEx diagnostics;
    CSessionSecurityDiagnosticsDataTypeEx security;
    constexpr int Rounds = 2000;
    const auto writer = [&](const wchar_t* user) {
        for (int i = 0; i < Rounds; ++i) {
            diagnostics.CountRequest();
            diagnostics.SetSessionName(user);
            security.SetClientUserIdOfSession(user);
        }
    };
    std::thread a(writer, L"a");
    std::thread b(writer, L"b");
    a.join();
    b.join();
    // Two writers of 2000 rounds must give exactly 4000 requests and 4000 history entries; a
    // single lost update would lower one of them.
    EXPECT_EQ(diagnostics.TotalRequestCount.TotalCount, 2u * Rounds);
    EXPECT_EQ(security.get_ClientUserIdHistory().size(), 2u * Rounds);
}

}  // namespace
}  // namespace Opc::Ua::test
