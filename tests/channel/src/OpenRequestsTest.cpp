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

class OpenRequestsTest : public ::testing::TestWithParam<Case> {
protected:
    OpenRequestsTest() {
        ChannelDiagnostics = &diagnose;
        std::strcpy(record.szName, "PLC1");
        connection = std::make_shared<CConnection>(&record, L"opc.tcp://plc1:4840");
        connection->SetObserver(&log);
        connection->InitConnection(CComPtr<Ottwyn::IConnection>(&service), 1);
        VARIABLESTRUCT* list[] = {&tag.variable};
        connection->RegisterVariable(list, 1);
    }
    ~OpenRequestsTest() override {
        connection->Terminate();
        ChannelDiagnostics = nullptr;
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

    LinesDiagnose diagnose;
    HostConnectionRecord record{};
    StandInService service;
    CompletionLog log;
    Tag tag{"T"};
    std::shared_ptr<CConnection> connection;
};

TEST_P(OpenRequestsTest, EachRequestEndsInExactlyOneCompletion) {
    const Case& c = GetParam();
    constexpr DWORD kTransaction = 41;
    if (c.read) {
        auto readable = std::make_shared<VariableList>(1, &tag.variable);
        connection->SubscribeRead(readable, std::make_shared<VariableList>(), 1, 0, kTransaction);
    } else {
        DWORD handle = 1;
        BYTE bytes[4] = {42, 0, 0, 0};
        HostWriteValue value{0, 32, bytes};
        HostWriteValue* values[] = {&value};
        connection->WriteAsync(&handle, std::make_shared<std::vector<DWORD>>(1, 1), 1, values, kTransaction,
                               VariableList(1, &tag.variable));
    }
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
    // Korvex had taken the write: the server may have executed it.
    if (!c.read) {
        EXPECT_NE(failures[0].find("their outcome is unknown"), std::string::npos) << failures[0];
    }
}

// A write the service failed without the server's answer says whether it
// left: its cause when it was on its way, that it was not sent when it
// never left; the server's own refusal says neither.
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
