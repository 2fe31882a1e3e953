/*
 * Runs a peer server as a separate process and checks it from outside: a plain TCP connect must
 * succeed while it runs and fail once it has stopped. A second start, with an option the server
 * does not know, must throw and leave nothing running.
 */
#include "PeerProcess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool canConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

TEST(PeerFixture, StartsListensOnLoopbackAndStops) {
    pexol::test::PeerProcess peer;
    peer.start();
    ASSERT_TRUE(peer.running());
    EXPECT_EQ(peer.endpointUrl().rfind("opc.tcp://127.0.0.1:", 0), 0u) << peer.endpointUrl();
    // Kept in a local so that the same port can be probed again after the stop.
    const int port = peer.port();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(canConnect(port));
    peer.stop();
    EXPECT_FALSE(peer.running());
    EXPECT_FALSE(canConnect(port));
}

TEST(PeerFixture, ReportsOutputWhenTheServerCannotStart) {
    pexol::test::PeerProcess peer;
    pexol::test::PeerProcess::Options options;
    options.extra = {"--no-such-option"};
    options.readyTimeout = std::chrono::milliseconds(30000);
    try {
        peer.start(options);
        FAIL() << "the peer started with an unknown option";
    } catch (const std::runtime_error& e) {
        // The message must name the rejected option, so a failed start can be understood from the
        // exception alone.
        EXPECT_NE(std::string(e.what()).find("no-such-option"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(peer.running());
}

}  // namespace
