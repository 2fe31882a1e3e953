// Secured channels between our own client and endpoint: every policy and
// mode, token renewal under load, and the channel refusing tampered bytes,
// wrong keys and bad certificates.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "SecuritySupport.h"
#include "TransportSupport.h"

namespace pexol::test::uastack {
namespace {

// Holds one client and one server identity for the whole suite, so the certificates are made once
// and not per test. Tests must leave the shared credentials unchanged and work on a Copy() where
// they need to alter them or give them to an endpoint.
class SecureChannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stack_ = new StackGuard();
        dir_ = new TempDir();
        client_ = new Credentials(MakeCertificate(dir_->path + "/client", "Client", "urn:pexol:client"));
        server_ = new Credentials(MakeCertificate(dir_->path + "/server", "Server", "urn:pexol:server"));
    }
    static void TearDownTestSuite() {
        // Deletes in reverse order of creation, so the stack outlives the credentials, whose byte
        // strings it manages, and the directory goes after what was made in it.
        delete server_;
        delete client_;
        delete dir_;
        delete stack_;
    }
    // Copies the certificate and key bytes into new byte strings, so the copy can be changed or
    // cleared without touching the shared original. The key's Type is a plain value beside the
    // bytes and has to be set separately.
    static Credentials Copy(const Credentials& c) {
        Credentials copy;
        OpcUa_ByteString_CopyTo(&c.certificate, &copy.certificate);
        copy.key.Type = c.key.Type;
        OpcUa_ByteString_CopyTo(&c.key.Key, &copy.key.Key);
        return copy;
    }
    static StackGuard* stack_;
    static TempDir* dir_;
    static Credentials* client_;
    static Credentials* server_;
};

StackGuard* SecureChannelTest::stack_ = nullptr;
TempDir* SecureChannelTest::dir_ = nullptr;
Credentials* SecureChannelTest::client_ = nullptr;
Credentials* SecureChannelTest::server_ = nullptr;

TEST_F(SecureChannelTest, EveryPolicyAndModeCarriesCallsOfAnySize) {
    // Both sides check each other's certificate against their trust lists.
    PkiStores clientPki(dir_->path + "/client-pki");
    // Each side has its own store and trusts only the other's certificate. The stores are declared
    // before the endpoint and so outlive it, as it is handed a pointer to the server's
    // configuration.
    PkiStores serverPki(dir_->path + "/server-pki");
    clientPki.Trust(server_->certificate);
    serverPki.Trust(client_->certificate);
    SecureEndpoint endpoint(Copy(*server_), &serverPki.config);
    ASSERT_EQ(endpoint.Open(), OpcUa_Good);
    struct Case {
        const char* policy;
        int32_t mode;
    } cases[] = {{OpcUa_SecurityPolicy_Basic128Rsa15, 2},  {OpcUa_SecurityPolicy_Basic128Rsa15, 3},
                 {OpcUa_SecurityPolicy_Basic256, 2},       {OpcUa_SecurityPolicy_Basic256, 3},
                 {OpcUa_SecurityPolicy_Basic256Sha256, 2}, {OpcUa_SecurityPolicy_Basic256Sha256, 3}};
    for (const Case& c : cases) {
        Channel channel;
        ASSERT_EQ(ConnectSecured(channel.handle(), endpoint.url(), *client_, server_->Der(), &clientPki.config,
                                 c.policy, c.mode),
                  OpcUa_Good)
            << c.policy << " mode " << c.mode;
        // Small bodies, bodies near a block edge, and bodies over many chunks.
        int iteration = 0;
        // The sizes step over likely boundaries by one, such as 15, 16, 17 and 213, 214, and
        // include the empty body. Each call gets its own iteration number, from 1 to 10 within a
        // channel.
        for (size_t size : {0u, 1u, 15u, 16u, 17u, 213u, 214u, 4000u, 65000u, 300000u}) {
            EXPECT_EQ(Echo(channel.handle(), ++iteration, size), OpcUa_Good)
                << c.policy << " " << c.mode << " " << size;
        }
        OpcUa_Channel_Disconnect(channel.handle());
    }
    // One endpoint serves all the cases, so its count adds up: six policy and mode pairs, each
    // opening one channel.
    EXPECT_EQ(endpoint.opened(), 6);
}

TEST_F(SecureChannelTest, ShortTokenLifetimesRenewWhileCallsGoOn) {
    SecureEndpoint endpoint(Copy(*server_));
    ASSERT_EQ(endpoint.Open(), OpcUa_Good);
    Channel channel;
    // The endpoint grants 1 s at least; the client renews after 750 ms.
    ASSERT_EQ(ConnectSecured(channel.handle(), endpoint.url(), *client_, server_->Der(), nullptr,
                             OpcUa_SecurityPolicy_Basic256Sha256, 3, 1000),
              OpcUa_Good);
    // The four caller threads share these, hence the atomics. Failures are only counted inside the
    // threads and judged after the join.
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. It
        // also keeps their iteration numbers apart: thread 2 uses 2000000, 2000001 and so on, out
        // of reach of thread 1 unless that makes a million calls.
        threads.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                // Hints generous enough for a slow machine: calls timing out
                // in a row would close the channel.
                if (OpcUa_IsBad(Echo(channel.handle(), t * 1000000 + i, i % 3 == 0 ? 5000 : 2000)))
                    ++failures;
                ++calls;
                // Both goals must be met before the threads stop, so a fast machine goes on past
                // 1000 calls until three renewals have happened. The deadline ends the loop if
                // renewals never come, and the checks below then fail instead of the test hanging.
                // The other threads finish their current call before they see stop.
                if ((calls >= 1000 && endpoint.renewed() >= 3) || std::chrono::steady_clock::now() > deadline)
                    stop = true;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_GE(calls.load(), 1000);
    EXPECT_GE(endpoint.renewed(), 3);
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(SecureChannelTest, AnAnswerHeldOverARenewalReachesItsCaller) {
    // The request comes on the first token; its answer goes out only after the
    // client has renewed and sent a request on the new token.
    SecureEndpoint endpoint(Copy(*server_));
    // Guards context, firstToken and newToken, which the hold callback, the relay callback and the
    // test itself all use.
    std::mutex mutex;
    std::condition_variable held;
    OpcUa_Handle context = nullptr;
    // Keeps back the answer to iteration 0 and no other. Returning true leaves the answer to the
    // test, which finishes it later through the saved context. The callback is set before Open(),
    // so no request can arrive without it.
    endpoint.hold = [&](OpcUa_Handle c, int32_t iteration) {
        if (iteration != 0)
            return false;
        std::lock_guard lock(mutex);
        context = c;
        held.notify_all();
        return true;
    };
    ASSERT_EQ(endpoint.Open(), OpcUa_Good);
    // The token of each request shows on the wire (the security header is
    // never encrypted): the relay tells when the first one on a new token
    // passes.
    namespace tcp = pexol::uastack::tcp;
    // 0 stands for no token seen yet; the first message towards the server replaces it.
    uint32_t firstToken = 0;
    bool newToken = false;
    // The port is what follows the last colon of the URL; the earlier one belongs to the scheme.
    // The client connects to the relay's URL, so all its messages pass through the callback.
    Relay relay(static_cast<uint16_t>(std::stoi(endpoint.url().substr(endpoint.url().rfind(':') + 1))),
                [&](Relay::Direction d, const tcp::MessageHeader& h, std::vector<uint8_t> b) {
                    // The token id occupies bytes 12 to 15, after the 8-byte header and the 4-byte
                    // channel id, so anything shorter than 16 bytes cannot be read for it.
                    if (d == Relay::ToServer && h.type == tcp::MessageType::Message && b.size() >= 16) {
                        const uint32_t token = tcp::GetUInt32(b.data() + 12);
                        std::lock_guard lock(mutex);
                        if (firstToken == 0)
                            firstToken = token;
                        // Once true it stays true, even if a later message still carries the first
                        // token.
                        newToken = newToken || token != firstToken;
                    }
                    return b;
                });
    Channel channel;
    ASSERT_EQ(ConnectSecured(channel.handle(), relay.url(), *client_, server_->Der(), nullptr,
                             OpcUa_SecurityPolicy_Basic256Sha256, 3, 1000),
              OpcUa_Good);
    // Starts as a bad code, so only a completed good call can satisfy the final check.
    std::atomic<OpcUa_StatusCode> first{OpcUa_BadInternalError};
    // Runs on its own thread because this call blocks until its held answer is sent at the end of
    // the test.
    std::thread caller([&] { first = Echo(channel.handle(), 0); });
    {
        // The inner scope releases the mutex before the calls below, whose way through the relay
        // and hold callbacks needs it. The predicate covers a request that was held before this
        // wait began.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(held.wait_for(lock, std::chrono::seconds(10), [&] { return context != nullptr; }));
    }
    // Calls until one goes on the renewed token (renewal comes after 1 s).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto movedOn = [&] {
        std::lock_guard lock(mutex);
        return newToken;
    };
    // Starts at 1 because iteration 0 would be held as well. Each call puts one more message on
    // the wire, which is the only way movedOn() can learn of a new token.
    for (int i = 1; !movedOn() && std::chrono::steady_clock::now() < deadline; ++i)
        ASSERT_EQ(Echo(channel.handle(), i), OpcUa_Good);
    ASSERT_TRUE(movedOn());
    EXPECT_GE(endpoint.renewed(), 1);
    // Sends the answer to iteration 0 through the saved context, now that the client has moved to
    // another token. The caller thread is joined before its result is read.
    EXPECT_EQ(TestEndpoint::Echo(endpoint.handle(), &context, 0), OpcUa_Good);
    caller.join();
    EXPECT_EQ(first.load(), OpcUa_Good);
}

// Forwards bytes between a client and the endpoint and flips one bit in the
// n-th secure message (MSG) the client sends.
class TamperingProxy {
public:
    // messageToTamper counts from 1, and offsetFromEnd is 0 for a message's last byte. Binding
    // with port 0 lets the system pick a free port, which getsockname then reads back for url().
    // The thread starts last, when the listener and port are ready.
    TamperingProxy(uint16_t target, int messageToTamper, size_t offsetFromEnd)
        : target_(target), nth_(messageToTamper), offset_(offsetFromEnd) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listener_, 1);
        thread_ = std::thread([this] { Run(); });
    }
    // Shutting the sockets down wakes the thread from a blocking accept or recv, without which the
    // join could wait forever. The two connections are closed only after the join, so their
    // descriptor numbers cannot be reused while the thread still works with them.
    ~TamperingProxy() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        for (int fd : {client_.load(), server_.load()}) {
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        }
        thread_.join();
        for (int fd : {client_.load(), server_.load()}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

private:
    // Serves a single connection. The descriptors are stored in the atomics as soon as they exist,
    // so that the destructor can interrupt the transfer from another thread.
    void Run() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        client_ = client;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        server_ = server;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(target_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return;
        // Answers are passed on unchanged by a second thread, since each direction blocks in its
        // own recv. When the server side ends, shutting down the client socket also ends the loop
        // below.
        std::thread back([client, server] {
            uint8_t buffer[65536];
            for (ssize_t n; (n = ::recv(server, buffer, sizeof buffer, 0)) > 0;)
                ::send(client, buffer, n, MSG_NOSIGNAL);
            ::shutdown(client, SHUT_RDWR);
        });
        // Whole messages from the client, so that one of them can be changed.
        Bytes pending;
        uint8_t buffer[65536];
        int messages = 0;
        for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
            pending.insert(pending.end(), buffer, buffer + n);
            // TCP keeps no message boundaries: a read may bring part of a message or several. The
            // loop forwards each complete one and leaves the rest in pending for the next read; 8
            // bytes are needed before the size can be read.
            while (pending.size() >= 8) {
                // The size is little-endian in bytes 4 to 7 and counts the header too: 2C 01 00 00
                // gives 300. The top byte is cast first because shifting it by 24 as a signed int
                // could overflow.
                const uint32_t size =
                    pending[4] | pending[5] << 8 | pending[6] << 16 | static_cast<uint32_t>(pending[7]) << 24;
                if (pending.size() < size)
                    break;
                // The type is compared first, so hello and open messages do not advance the count.
                // With a size of 200 and an offset of 40, the byte at index 159 has its lowest bit
                // flipped; the length stays the same.
                if (std::memcmp(pending.data(), "MSG", 3) == 0 && ++messages == nth_)
                    pending[size - 1 - offset_] ^= 0x01;
                ::send(server, pending.data(), size, MSG_NOSIGNAL);
                pending.erase(pending.begin(), pending.begin() + size);
            }
        }
        ::shutdown(server, SHUT_RDWR);
        // Returns because the shutdown before it ends the other thread's recv on the server
        // socket.
        back.join();
    }
    uint16_t target_;
    int nth_;
    size_t offset_;
    int listener_ = -1;
    uint16_t port_ = 0;
    // -1 means no connection yet, which the destructor skips.
    std::atomic<int> client_{-1};
    std::atomic<int> server_{-1};
    std::thread thread_;
};

TEST_F(SecureChannelTest, TamperedMessagesAreRefusedNeverDelivered) {
    SecureEndpoint endpoint(Copy(*server_));
    ASSERT_EQ(endpoint.Open(), OpcUa_Good);
    struct Case {
        int32_t mode;
        size_t offsetFromEnd;  // 0: in the signature; 40: in the body
    } cases[] = {{2, 0}, {2, 40}, {3, 0}, {3, 40}};
    for (const Case& c : cases) {
        // The endpoint is shared by the four cases, so its request count is compared with the
        // value at the start of each case.
        const int before = endpoint.requests();
        // Message 2 is the second echo. The first one passes untouched and proves that the channel
        // works through the proxy, so the failure that follows comes from the flipped bit.
        TamperingProxy proxy(static_cast<uint16_t>(std::stoi(endpoint.url().substr(endpoint.url().rfind(':') + 1))), 2,
                             c.offsetFromEnd);
        Channel channel;
        ASSERT_EQ(ConnectSecured(channel.handle(), proxy.url(), *client_, server_->Der(), nullptr,
                                 OpcUa_SecurityPolicy_Basic256Sha256, c.mode),
                  OpcUa_Good);
        EXPECT_EQ(Echo(channel.handle(), 1, 100), OpcUa_Good);
        EXPECT_TRUE(OpcUa_IsBad(Echo(channel.handle(), 2, 100))) << "mode " << c.mode << " offset " << c.offsetFromEnd;
        EXPECT_EQ(endpoint.requests(), before + 1) << "the tampered request reached the service";
    }
}

TEST_F(SecureChannelTest, WrongKeysAndBadCertificatesAreRefused) {
    const std::string own = dir_->path + "/bad";
    Credentials other = MakeCertificate(own, "Other", "urn:other");
    Credentials expired = MakeCertificate(own, "Expired", "urn:expired");
    Resign(expired, -30, -1);
    Credentials ca = MakeCertificate(own, "CA", "urn:ca", {.isCA = true});
    Credentials revoked = MakeCertificate(own, "Revoked", "urn:revoked", {.issuer = &ca});
    Credentials large = MakeCertificate(own, "Large", "urn:large", {.keyBits = 4096});
    // Only the key of this deep copy is replaced: the copied one is cleared, then type and bytes
    // are taken from other. The shared client credentials keep their own key.
    Credentials mismatched = Copy(*client_);  // a certificate with someone else's key
    OpcUa_Key_Clear(&mismatched.key);
    mismatched.key.Type = other.key.Type;
    OpcUa_ByteString_CopyTo(&other.key.Key, &mismatched.key.Key);

    PkiStores pki(dir_->path + "/bad-pki");
    // The expired and the large certificate are trusted on purpose, so that their refusal has to
    // come from the date or the key length. The revoked one is covered by its trusted issuer and
    // listed in that issuer's CRL. Only other is left out, for the untrusted case.
    for (const Credentials* c : {server_, &expired, &ca, &large})
        pki.Trust(c->certificate);
    WriteCrl(pki.trustedCrl, ca, {&revoked});
    PkiStores strictServer(dir_->path + "/strict-pki");  // trusts no client

    // The credentials are references to objects that live as long as the test.
    // serverCertificateGiven is what the client is told, which need not match what the endpoint
    // holds. A null serverPki gives the endpoint no store.
    struct Case {
        const char* what;
        const Credentials& serverCredentials;
        Bytes serverCertificateGiven;
        const Credentials& clientCredentials;
        OpcUa_CertificateStoreConfiguration* serverPki;
        const char* policy;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"server certificate not trusted by the client", other, other.Der(), *client_, nullptr,
         OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_BadCertificateUntrusted},
        {"expired server certificate", expired, expired.Der(), *client_, nullptr, OpcUa_SecurityPolicy_Basic256Sha256,
         OpcUa_BadCertificateTimeInvalid},
        {"revoked server certificate", revoked, revoked.Der(), *client_, nullptr, OpcUa_SecurityPolicy_Basic256Sha256,
         OpcUa_BadCertificateRevoked},
        {"client encrypts for a key the server does not hold", *server_, server_->Der(), *client_, nullptr,
         OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_BadSecurityChecksFailed},
        {"client certificate with a foreign key", *server_, server_->Der(), mismatched, nullptr,
         OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_BadNoValidCertificates},
        {"client certificate not trusted by the server", *server_, server_->Der(), *client_, &strictServer.config,
         OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_BadCertificateUntrusted},
        {"key too long for the policy", large, large.Der(), *client_, nullptr, OpcUa_SecurityPolicy_Basic256,
         OpcUa_BadCertificatePolicyCheckFailed},
    };
    for (const Case& c : cases) {
        // The wrong-key case: the endpoint holds another key than the client
        // was told of.
        const bool wrongKey = c.expected == OpcUa_BadSecurityChecksFailed;
        // In the wrong-key case the endpoint runs with other's credentials while the client is
        // given the shared server certificate. That row is recognised by its expected code, so a
        // new row with the same code would get this treatment too.
        SecureEndpoint endpoint(wrongKey ? Copy(other) : Copy(c.serverCredentials), c.serverPki);
        ASSERT_EQ(endpoint.Open(), OpcUa_Good);
        Channel channel;
        const OpcUa_StatusCode status =
            ConnectSecured(channel.handle(), endpoint.url(), c.clientCredentials, c.serverCertificateGiven,
                           wrongKey ? nullptr : &pki.config, c.policy, 3);
        // Here any bad status will do, as the expected code serves only to mark the row. The other
        // rows must match their code exactly.
        if (wrongKey) {
            EXPECT_TRUE(OpcUa_IsBad(status)) << c.what;
        } else {
            EXPECT_EQ(status, c.expected) << c.what;
        }
        // Each case has a new endpoint, so 0 means that no channel opened, whichever side refused.
        EXPECT_EQ(endpoint.opened(), 0) << c.what;
    }

    // The same 4096-bit key is fine for Basic256Sha256, whose chunks then
    // carry the second padding byte.
    SecureEndpoint endpoint(Copy(large));
    ASSERT_EQ(endpoint.Open(), OpcUa_Good);
    Channel channel;
    ASSERT_EQ(ConnectSecured(channel.handle(), endpoint.url(), *client_, large.Der(), &pki.config,
                             OpcUa_SecurityPolicy_Basic256Sha256, 3),
              OpcUa_Good);
    EXPECT_EQ(Echo(channel.handle(), 7, 70000), OpcUa_Good);
}

// SHA-1 signatures and 1024-bit keys stay fine for the policies built on
// them; the SHA-256 policy refuses both, and an MD5 signature is refused by
// validation under any policy.
TEST_F(SecureChannelTest, CertificateStrengthFollowsThePolicy) {
    const std::string own = dir_->path + "/strength";
    // Each certificate is reforged before it is trusted, because the trust list has to hold the
    // very certificate that the endpoint will present.
    Credentials sha1 = MakeCertificate(own, "Sha1", "urn:sha1");
    Reforge(sha1, "SHA1");
    Credentials shortKey = MakeCertificate(own, "Short", "urn:short");
    Reforge(shortKey, "SHA256", 1024);
    Credentials md5 = MakeCertificate(own, "Md5", "urn:md5");
    Reforge(md5, "MD5");
    PkiStores pki(dir_->path + "/strength-pki");
    // With all three trusted, a refusal below comes from the signature or key strength and not
    // from missing trust.
    for (const Credentials* c : {&sha1, &shortKey, &md5})
        pki.Trust(c->certificate);

    // The same certificate appears with different policies, so a pair of rows shows that the
    // policy decides: sha1 is refused under Basic256Sha256 and accepted under Basic256. Only the
    // server's certificate varies; the client's is the shared one.
    struct Case {
        const char* what;
        const Credentials& server;
        const char* policy;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"SHA-1 under Basic256Sha256", sha1, OpcUa_SecurityPolicy_Basic256Sha256,
         OpcUa_BadCertificatePolicyCheckFailed},
        {"SHA-1 under Basic256", sha1, OpcUa_SecurityPolicy_Basic256, OpcUa_Good},
        {"SHA-1 under Basic128Rsa15", sha1, OpcUa_SecurityPolicy_Basic128Rsa15, OpcUa_Good},
        {"1024 bits under Basic256Sha256", shortKey, OpcUa_SecurityPolicy_Basic256Sha256,
         OpcUa_BadCertificatePolicyCheckFailed},
        {"1024 bits under Basic128Rsa15", shortKey, OpcUa_SecurityPolicy_Basic128Rsa15, OpcUa_Good},
        {"MD5 under Basic256", md5, OpcUa_SecurityPolicy_Basic256, OpcUa_BadCertificateInvalid},
    };
    for (const Case& c : cases) {
        // A new endpoint for each row keeps the opened() count of a refused case at 0, untouched
        // by earlier accepted ones.
        SecureEndpoint endpoint(Copy(c.server));
        ASSERT_EQ(endpoint.Open(), OpcUa_Good);
        Channel channel;
        EXPECT_EQ(ConnectSecured(channel.handle(), endpoint.url(), *client_, c.server.Der(), &pki.config, c.policy, 3),
                  c.expected)
            << c.what;
        // An accepted certificate must also carry a call, since its key has been used to set up
        // the channel; a refused one must leave no channel on the endpoint.
        if (c.expected == OpcUa_Good) {
            EXPECT_EQ(Echo(channel.handle(), 1), OpcUa_Good) << c.what;
        } else {
            EXPECT_EQ(endpoint.opened(), 0) << c.what;
        }
    }
}

}  // namespace
}  // namespace pexol::test::uastack
