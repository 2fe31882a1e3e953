// The words korvex hands the channel when a session that was up is lost,
// and which statuses of an opening channel are the server's refusal.
#include <gtest/gtest.h>

#include <string>

#include "service/core/ConnectionReasons.h"
#include "service/skeleton/RefusalReasons.h"
#include "uasdk/stack/ServerRefusedException.h"

namespace {

using Opc::Ua::Sdk::Client::SessionLoss;

TEST(ConnectionReasons, ALossSaysWhatHappenedWithTheStatus) {
    struct Case {
        SessionLoss loss;
        uint32_t status;
        std::wstring text;
    };
    const Case cases[] = {
        {SessionLoss::ChannelClosedByServer, 0x800C0000,
         L"the channel was closed by the server, BadShutdown (0x800C0000)"},
        {SessionLoss::ServerSilent, 0x800A0000, L"the server stopped answering, BadTimeout (0x800A0000)"},
        {SessionLoss::NetworkLost, 0x80AE0000,
         L"the network connection to the server was lost, BadConnectionClosed (0x80AE0000)"},
        {SessionLoss::SessionEnded, 0x80250000, L"the server ended the session, BadSessionIdInvalid (0x80250000)"},
        {SessionLoss::NetworkLost, 0, L"the network connection to the server was lost"},
        // Nothing said: the channel's own event tells later.
        {SessionLoss::None, 0x800D0000, L""},
        // Told as a failed activation is, by the connection.
        {SessionLoss::ReconnectFailed, 0x80AC0000, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvDAS::LossText(c.loss, c.status), c.text) << static_cast<int>(c.loss);
}

TEST(ConnectionReasons, OnlySecurityAndCertificateCodesAreARefusalOfTheChannel) {
    for (uint32_t refusal : {0x80130000u, 0x801A0000u, 0x80120000u, 0x801D0000u, 0x80550000u})
        EXPECT_TRUE(QvDAS::IsChannelRefusal(refusal)) << std::hex << refusal;
    for (uint32_t other : {0x80AC0000u, 0x800A0000u, 0x80AE0000u, 0x80AF0000u, 0x80AB0000u, 0x801F0000u})
        EXPECT_FALSE(QvDAS::IsChannelRefusal(other)) << std::hex << other;
    EXPECT_EQ(QvDAS::StatusText(0x80130000), L"BadSecurityChecksFailed (0x80130000)");
    EXPECT_EQ(QvDAS::StatusText(0), L"");
}

// A server korvex or brennic refused itself, since its answer to the
// session differed from what discovery said of it: told as this side's
// refusal with what differed, never as the server's with advice for it.
TEST(ConnectionReasons, AServerRefusedOnThisSideIsToldAsOursWithWhatDiffered) {
    using Opc::Ua::CServerRefusedException;
    using Mismatch = CServerRefusedException::Mismatch;
    struct Case {
        const char* what;
        Mismatch mismatch;
        std::wstring expected;
        std::wstring found;
        std::wstring why;  // after "<program> refused the server, "
    };
    const std::wstring policy = L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    const Case cases[] = {
        {"another application URI", Mismatch::ApplicationUri, L"urn:plant:NodeOPCUA-Server", L"urn:plant:slow",
         L"BadCertificateUriInvalid (0x80170000): its certificate names the application URI urn:plant:slow, but the "
         L"server describes itself as urn:plant:NodeOPCUA-Server; the server needs a certificate made for "
         L"urn:plant:NodeOPCUA-Server"},
        {"no application URI", Mismatch::ApplicationUri, L"urn:plant:NodeOPCUA-Server", L"",
         L"BadCertificateUriInvalid (0x80170000): its certificate names no application URI, but the server describes "
         L"itself as urn:plant:NodeOPCUA-Server; the server needs a certificate made for urn:plant:NodeOPCUA-Server"},
        {"another certificate", Mismatch::Certificate, L"", L"",
         L"BadSecurityChecksFailed (0x80130000): the certificate it answered the session with differs from the one its "
         L"endpoint gave at discovery"},
        {"other endpoints", Mismatch::Endpoints, policy + L" with mode SignAndEncrypt", L"",
         L"BadSecurityChecksFailed (0x80130000): the endpoints it answered the session with do not hold the one chosen "
         L"at discovery (" +
             policy + L" with mode SignAndEncrypt)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CServerRefusedException refusal(c.mismatch, c.expected, c.found, "refused");
        EXPECT_EQ(QvDAS::ServerRefusedText(refusal, L"korvex"), L"korvex refused the server, " + c.why);
        EXPECT_EQ(QvDAS::ServerRefusedText(refusal, L"brennic"), L"brennic refused the server, " + c.why);
    }
}

}  // namespace
