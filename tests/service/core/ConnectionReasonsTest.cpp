// The words korvex hands the channel when a session that was up is lost,
// and which statuses of an opening channel are the server's refusal.
#include <gtest/gtest.h>

#include <string>

#include "service/core/ConnectionReasons.h"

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

}  // namespace
