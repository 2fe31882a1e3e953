// Every one-time read and write a connection hands to the service ends in
// exactly one completion to the host: the service's answer, or a failure
// when the connection ends, is bound anew or drops the variable first; an
// answer to a disabled connection's open request still arrives. A failure
// is an error line of the diagnostics only where the service failed the
// request (lost, or bound anew), not where the host or the channel ended
// it (a stop, an unregistered variable). The service is a stand-in of this
// process that answers only when told.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel/src/ChannelRuntime.h"
#include "channel/src/SarvelConnection.h"
#include "channel/src/ChannelDiagnostics.h"
#include "tests/channel/src/ConnectionStandIns.h"
#include "tests/support/Eventually.h"

namespace {

using namespace sarvel;
using namespace sarvel::test;

// What happens between the request and its answer.
enum class Meanwhile { Nothing, Terminated, Lost, BoundAnew, Unregistered, Disabled };

struct Case {
    const char* name;
    bool read;
    Meanwhile meanwhile;
    WORD status;     // of the one completion
    bool errorLine;  // the failure is named at error level
};

class OpenRequestsTest : public ::testing::TestWithParam<Case>, protected BoundConnection {
protected:
    OpenRequestsTest() {
        VARIABLESTRUCT* list[] = {&tag.variable};
        connection->RegisterVariable(list, 1);
    }

    // The service's answer for handle 1: good for a write, a value for a
    // read.
    void Answer(bool read, DWORD transaction) {
        Ottwyn::tagVARIABLERESULT result{};
        result.dwClientHandle = 1;
        result.ErrorCode = S_OK;
        result.dwQuality = 192;
        result.vaData.vt = VT_I4;
        result.vaData.lVal = 7;
        if (read)
            connection->OnDataChange(transaction, 1, &result);
        else
            connection->OnWriteComplete(transaction, 1, &result);
    }

    // The lines of the failed write of T in a transaction, as the host
    // looks them up.
    std::vector<std::string> WriteLines(DWORD transaction) {
        const std::string key = "Connection PLC1: write of tag T in transaction " + std::to_string(transaction) + " (";
        std::vector<std::string> found;
        for (const std::string& line : diagnose.lines)
            if (line.find(key) != std::string::npos)
                found.push_back(line);
        return found;
    }
};

TEST_P(OpenRequestsTest, EachRequestEndsInExactlyOneCompletion) {
    const Case& c = GetParam();
    constexpr DWORD kTransaction = 41;
    if (c.read)
        Read(kTransaction);
    else
        Write(kTransaction, *connection);
    EXPECT_TRUE(log.Of(kTransaction).empty()) << "answered before the service did";

    switch (c.meanwhile) {
        case Meanwhile::Nothing:
            break;
        case Meanwhile::Terminated:
            connection->Terminate();
            break;
        case Meanwhile::Lost:
            connection->Terminate(true);
            break;
        case Meanwhile::BoundAnew:
            connection->InitConnection(CComPtr<Ottwyn::IConnection>(&service), 2);
            break;
        case Meanwhile::Unregistered: {
            VARIABLESTRUCT* list[] = {&tag.variable};
            connection->UnregisterVariableInLocalMap(list, 1);
            break;
        }
        case Meanwhile::Disabled:
            connection->SetEnabled(FALSE);
            break;
    }
    // The service's answer, and the end of the connection, may still come;
    // an earlier binding's sink is unadvised before the new one, so its
    // answers cannot.
    if (c.meanwhile != Meanwhile::BoundAnew)
        Answer(c.read, kTransaction);
    connection->Terminate();
    EXPECT_EQ(log.Of(kTransaction), std::vector<WORD>{c.status});

    std::vector<std::string> failures;
    for (const std::string& line : diagnose.lines)
        if (line.find("of transaction 41 failed") != std::string::npos)
            failures.push_back(line);
    if (c.status == 0) {
        EXPECT_TRUE(failures.empty()) << failures.front();
        return;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("44000000 ", 0) == 0, c.errorLine) << failures[0];
    // Korvex had taken the write: the server may have executed it. The
    // write's own line, which the host shows, says so too.
    if (!c.read) {
        EXPECT_NE(failures[0].find("their outcome is unknown"), std::string::npos) << failures[0];
        const std::vector<std::string> own = WriteLines(kTransaction);
        ASSERT_EQ(own.size(), 1u) << ::testing::PrintToString(diagnose.lines);
        EXPECT_NE(own[0].find("; its outcome is unknown: the server may have executed it"), std::string::npos)
            << own[0];
        EXPECT_EQ(own[0].rfind("44000000 ", 0) == 0, c.errorLine) << own[0];
    }
}

// A write the service failed without the server's answer says whether it
// left: its cause when it was on its way, that it was not sent when it
// never left; a write the server refused for its session, unprocessed,
// that it was not executed; the server's refusal of the value says none.
TEST_F(OpenRequestsTest, AWriteFailedWithoutTheServersAnswerSaysWhetherItWasSent) {
    const struct {
        uint32_t error;
        const char* note;
    } cases[] = {
        {0x800A0000, "; its outcome is unknown: the server may have executed it"},  // BadTimeout
        {0x80AE0000, "; its outcome is unknown: the server may have executed it"},  // BadConnectionClosed
        {0x800C0000, "; its outcome is unknown: the server may have executed it"},  // BadShutdown
        {0x800D0000, "; it was not sent"},                                          // BadServerNotConnected
        {0x80840000, "; it was not sent"},                                          // BadRequestInterrupted
        {0x80250000, "; it was not executed"},                                      // BadSessionIdInvalid
        {0x80260000, "; it was not executed"},                                      // BadSessionClosed
        {0x80270000, "; it was not executed"},                                      // BadSessionNotActivated
        {0x80740000, ""},                                                           // BadTypeMismatch
    };
    DWORD transaction = 50;
    for (const auto& c : cases) {
        diagnose.lines.clear();
        DWORD handle = 1;
        BYTE bytes[4] = {42, 0, 0, 0};
        HostWriteValue value{0, 32, bytes};
        HostWriteValue* values[] = {&value};
        connection->WriteAsync(&handle, std::make_shared<std::vector<DWORD>>(1, 1), 1, values, ++transaction,
                               VariableList(1, &tag.variable));
        Ottwyn::tagVARIABLERESULT result{};
        result.dwClientHandle = 1;
        result.ErrorCode = static_cast<HRESULT>(c.error);
        connection->OnWriteComplete(transaction, 1, &result);
        std::string line;
        for (const std::string& written : diagnose.lines)
            if (written.find("write of tag T") != std::string::npos)
                line = written;
        char code[16];
        std::snprintf(code, sizeof code, "(0x%08x)", c.error);
        EXPECT_NE(line.find(std::string(code) + c.note), std::string::npos) << line;
        EXPECT_EQ(line.size(), line.find(code) + std::strlen(code) + std::strlen(c.note)) << line;
    }
}

// A call of korvex's WriteAsync that fails says what it tells of the
// writes: not sent where the call never reached korvex, of unknown outcome
// where korvex was lost during the call, korvex's refusal alone otherwise.
TEST_F(OpenRequestsTest, AWriteWhoseCallFailedSaysWhetherItReachedKorvex) {
    const struct {
        HRESULT result;
        const char* note;
    } cases[] = {
        {HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), "; it was not sent"},
        {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE), "; it was not sent"},
        {RPC_E_DISCONNECTED, "; it was not sent"},
        {CO_E_OBJNOTCONNECTED, "; it was not sent"},
        {RPC_E_SERVER_DIED, "; its outcome is unknown: the server may have executed it"},
        {RPC_E_CONNECTION_TERMINATED, "; its outcome is unknown: the server may have executed it"},
        {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), "; its outcome is unknown: the server may have executed it"},
        {E_INVALIDARG, ""},
    };
    DWORD transaction = 60;
    for (const auto& c : cases) {
        char code[16];
        std::snprintf(code, sizeof code, "(0x%08x)", static_cast<unsigned>(c.result));
        SCOPED_TRACE(code);
        service.result = c.result;
        Write(++transaction, *connection);
        EXPECT_EQ(log.Of(transaction), std::vector<WORD>{0x400});
        const std::vector<std::string> lines = WriteLines(transaction);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(diagnose.lines);
        EXPECT_EQ(lines[0].substr(lines[0].find(") failed: ") + 10), ErrorName(c.result) + " " + code + c.note);
    }
    // Never bound: no call at all.
    HostConnectionRecord unboundRecord{};
    std::strcpy(unboundRecord.szName, "PLC1");
    auto unbound = std::make_shared<CConnection>(&unboundRecord, L"opc.tcp://plc1:4840");
    unbound->SetObserver(&log);
    VARIABLESTRUCT* list[] = {&tag.variable};
    unbound->RegisterVariable(list, 1);
    Write(++transaction, *unbound);
    EXPECT_EQ(log.Of(transaction), std::vector<WORD>{0x400});
    const std::vector<std::string> lines = WriteLines(transaction);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("; it was not sent"), std::string::npos) << lines[0];
    unbound->Terminate();
}

// Korvex lost while a write call is under way: the binding's end fails the
// write while the call still waits (korvex had it), and the call fails
// after. The write completes once, said to be of unknown outcome.
TEST_F(OpenRequestsTest, AWriteFailedByTheBindingsEndDuringItsCallCompletesOnce) {
    service.result = RPC_E_SERVER_DIED;
    service.duringWrite = [&] { connection->FailOpenRequests("the service was bound anew", kDiagError); };
    Write(70, *connection);
    EXPECT_EQ(log.Of(70), std::vector<WORD>{0x400});
    const std::vector<std::string> lines = WriteLines(70);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(diagnose.lines);
    EXPECT_NE(lines[0].find("; its outcome is unknown"), std::string::npos) << lines[0];
}

// Writes the connection turns away each say they were not sent, in a line
// of their own transaction: of a connection that is down (with its reason),
// of a tag it does not know, and queued when its request thread stops.
TEST_F(OpenRequestsTest, WritesTurnedAwaySayTheyWereNotSent) {
    // Queued behind a stop of the request thread.
    connection->CreateProcessRequestThread();
    connection->StopRequestThread();
    BYTE bytes[4] = {42, 0, 0, 0};
    HostWriteValue value{0, 32, bytes};
    HostWriteValue* values[] = {&value};
    DWORD handle = 1;
    connection->AddRequest(std::make_shared<ConnectionTask_Write>(connection, "PLC1", &handle, 1, values, 81,
                                                                  std::make_shared<std::vector<DWORD>>(1, 1),
                                                                  VariableList(1, &tag.variable)));
    EXPECT_TRUE(Eventually([&] { return !log.Of(81).empty(); }));
    // A tag the connection does not know.
    Tag stranger("S");
    DWORD none = 0;
    connection->WriteAsync(&none, std::make_shared<std::vector<DWORD>>(), 1, values, 82,
                           VariableList(1, &stranger.variable));
    // Down, for korvex's reason.
    service.connectionState = Ottwyn::SUSPENDED;
    service.reason = L"the server cannot be reached";
    connection->CheckState();
    connection->Terminate(true);
    Write(83, *connection);

    for (DWORD transaction : {81u, 82u, 83u}) {
        SCOPED_TRACE(transaction);
        EXPECT_EQ(log.Of(transaction), std::vector<WORD>{0x400});
    }
    ASSERT_EQ(WriteLines(81).size(), 1u);
    EXPECT_NE(WriteLines(81)[0].find("; it was not sent"), std::string::npos) << WriteLines(81)[0];
    ASSERT_EQ(diagnose.Count("write of tag S in transaction 82 ("), 1u);
    EXPECT_EQ(diagnose.Count("failed: the tag is not registered; it was not sent"), 1u);
    ASSERT_EQ(WriteLines(83).size(), 1u);
    EXPECT_NE(WriteLines(83)[0].find(
                  "failed: connection PLC1 is not established: the server cannot be reached; it was not sent"),
              std::string::npos)
        << WriteLines(83)[0];
}

// Stops of reads that are no longer running are no error: the host stops
// them while its stop ends the connection, or the service refuses them
// without a session (they ended with it, or never started).
TEST_F(OpenRequestsTest, ReadsNoLongerRunningAreStoppedWithoutAnError) {
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "ended" : "without a session");
        // The stand-in has no connection points: the advise's failure
        // before is not what is looked at.
        diagnose.lines.clear();
        service.removeResult = E_FAIL;
        if (ended)
            connection->Terminate();
        DWORD handle = 1;
        EXPECT_EQ(connection->UnSubscribeRead(&handle, 1, 500), S_OK);
        for (const std::string& line : diagnose.lines)
            EXPECT_NE(line.rfind("44000000 ", 0), 0u) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRequestsTest,
    ::testing::Values(Case{"WriteAnswered", false, Meanwhile::Nothing, 0, false},
                      Case{"WriteOfAnEndedConnection", false, Meanwhile::Terminated, 0x400, false},
                      Case{"WriteOfALostConnection", false, Meanwhile::Lost, 0x400, true},
                      Case{"WriteOfAConnectionBoundAnew", false, Meanwhile::BoundAnew, 0x400, true},
                      Case{"WriteOfAnUnregisteredVariable", false, Meanwhile::Unregistered, 0x400, false},
                      Case{"WriteAnsweredToADisabledConnection", false, Meanwhile::Disabled, 0, false},
                      Case{"ReadAnswered", true, Meanwhile::Nothing, 0, false},
                      Case{"ReadOfAnEndedConnection", true, Meanwhile::Terminated, 0x400, false},
                      Case{"ReadOfALostConnection", true, Meanwhile::Lost, 0x400, true},
                      Case{"ReadOfAConnectionBoundAnew", true, Meanwhile::BoundAnew, 0x400, true},
                      Case{"ReadOfAnUnregisteredVariable", true, Meanwhile::Unregistered, 0x400, false},
                      Case{"ReadAnsweredToADisabledConnection", true, Meanwhile::Disabled, 0, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
