// Secured channels against node-opcua: our client on the test peer, and
// node-opcua's client on our endpoint with a certificate our stack made.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "PeerProcess.h"
#include "PeerScript.h"
#include "SecuritySupport.h"
#include "TransportSupport.h"

namespace pexol::test::uastack {
namespace {

// Drives OPC UA channels and sessions between our stack and a second implementation, in both
// directions. One peer process and one client certificate are shared by the suite. Two tests
// connect to that peer, each with trust stores in a folder of its own, and the third opens our
// endpoint and runs peer scripts against it. Trust granted in one test therefore never reaches
// another.
constexpr const char* kClientUri = "urn:pexol:security-test";

class PeerSecurityTest : public ::testing::Test {
protected:
    // The stack guard comes first and the peer's certificate last, since that file is read from
    // the PKI folder handed to the running peer.
    static void SetUpTestSuite() {
        stack_ = new StackGuard();
        dir_ = new TempDir();
        own_ = new Credentials(MakeCertificate(dir_->path + "/own", "SecurityTest", kClientUri));
        peer_ = new PeerProcess();
        PeerProcess::Options options;
        options.pki = dir_->path + "/peer-pki";
        peer_->start(options);
        peerCertificate_ = PemToDer(options.pki + "/own/certs/certificate.pem");
    }
    // Undoes the setup in reverse: the peer stops before its folder goes, and the stack outlives
    // the credentials.
    static void TearDownTestSuite() {
        delete peer_;
        delete own_;
        delete dir_;
        delete stack_;
    }
    static StackGuard* stack_;
    static TempDir* dir_;
    static Credentials* own_;
    static PeerProcess* peer_;
    static Bytes peerCertificate_;
};

StackGuard* PeerSecurityTest::stack_ = nullptr;
TempDir* PeerSecurityTest::dir_ = nullptr;
Credentials* PeerSecurityTest::own_ = nullptr;
PeerProcess* PeerSecurityTest::peer_ = nullptr;
Bytes PeerSecurityTest::peerCertificate_;

TEST_F(PeerSecurityTest, Basic256Sha256SignAndSignAndEncryptCarryReads) {
    // Stops here if the certificate file gave no bytes, instead of failing later as a puzzling
    // connect error.
    ASSERT_FALSE(peerCertificate_.empty());
    PkiStores pki(dir_->path + "/pki-trusting");
    // Borrows the vector's buffer, so this byte string must not be cleared.
    OpcUa_ByteString peer{static_cast<OpcUa_Int32>(peerCertificate_.size()), peerCertificate_.data()};
    pki.Trust(peer);
    // In OPC UA's message security modes, 2 is Sign and 3 is SignAndEncrypt.
    for (int32_t mode : {2, 3}) {
        Channel channel;
        ASSERT_EQ(ConnectSecured(channel.handle(), peer_->endpointUrl(), *own_, peerCertificate_, &pki.config,
                                 OpcUa_SecurityPolicy_Basic256Sha256, mode),
                  OpcUa_Good)
            << "mode " << mode;
        OpcUa_NodeId token;
        OpcUa_NodeId_Initialize(&token);
        ASSERT_EQ(OpenSecuredSession(channel.handle(), peer_->endpointUrl(), OpcUa_SecurityPolicy_Basic256Sha256, mode,
                                     *own_, kClientUri, token),
                  OpcUa_Good)
            << "mode " << mode << "\n"
            << peer_->output();
        // Alternates 50 doubles and 50 strings over one session, so many messages of differing
        // size pass through the same channel.
        for (int i = 0; i < 100; ++i) {
            ReadResult result;
            ReadValue(channel.handle(), token, 1, i % 2 == 0 ? "Scalar.Double" : "Text.NonAscii", result);
            ASSERT_EQ(result.status, OpcUa_Good) << "read " << i << " mode " << mode;
            if (i % 2 == 0) {
                EXPECT_DOUBLE_EQ(result.value.Value.Double, 3.14159265358979);
            } else {
                // The text mixes two-byte and four-byte UTF-8 characters, so a conversion that
                // damages either shows up.
                EXPECT_EQ(GetString(result.value.Value.String), "Grüße 😀 ünïcødé");
            }
        }
        OpcUa_NodeId_Clear(&token);
    }
}

TEST_F(PeerSecurityTest, APeerMissingFromTheTrustListIsRefusedUntilTrusted) {
    PkiStores pki(dir_->path + "/pki-empty");
    {
        // The scope ends the refused channel before the second attempt.
        Channel channel;
        EXPECT_EQ(ConnectSecured(channel.handle(), peer_->endpointUrl(), *own_, peerCertificate_, &pki.config,
                                 OpcUa_SecurityPolicy_Basic256Sha256, 3),
                  OpcUa_BadCertificateUntrusted);
    }
    OpcUa_ByteString peer{static_cast<OpcUa_Int32>(peerCertificate_.size()), peerCertificate_.data()};
    // The same configuration is used again, so the new trust must be picked up by the next
    // connect.
    pki.Trust(peer);
    Channel channel;
    ASSERT_EQ(ConnectSecured(channel.handle(), peer_->endpointUrl(), *own_, peerCertificate_, &pki.config,
                             OpcUa_SecurityPolicy_Basic256Sha256, 3),
              OpcUa_Good);
    OpcUa_NodeId token;
    OpcUa_NodeId_Initialize(&token);
    EXPECT_EQ(OpenSecuredSession(channel.handle(), peer_->endpointUrl(), OpcUa_SecurityPolicy_Basic256Sha256, 3, *own_,
                                 kClientUri, token),
              OpcUa_Good);
    OpcUa_NodeId_Clear(&token);
}

TEST_F(PeerSecurityTest, NodeOpcuaAcceptsOurCertificateOnlyOnceTrusted) {
    SecureEndpoint endpoint(MakeCertificate(dir_->path + "/server", "PexolServer", "urn:pexol:server"));
    ASSERT_EQ(endpoint.Open(), OpcUa_Good);
    // The script is a separate process and takes the certificate to trust as a file.
    const std::string certificateFile = dir_->path + "/server.der";
    const Bytes der = endpoint.credentials().Der();
    std::FILE* f = std::fopen(certificateFile.c_str(), "wb");
    std::fwrite(der.data(), 1, der.size(), f);
    std::fclose(f);
    for (const char* mode : {"Sign", "SignAndEncrypt"}) {
        // A PKI folder per mode keeps the trust given in the Sign round out of the SignAndEncrypt
        // round.
        const std::string arguments =
            "--url " + endpoint.url() + " --mode " + mode + " --pki " + dir_->path + "/node-pki-" + mode;
        std::string untrustedOutput;
        EXPECT_NE(RunPeerScript("connect-secured.js", arguments, untrustedOutput), 0) << untrustedOutput;
        // A non-zero exit could have many causes, so the output must also name the status.
        EXPECT_NE(untrustedOutput.find("BadCertificateUntrusted"), std::string::npos) << untrustedOutput;
        std::string output;
        // Only the trust argument differs from the refused run; the PKI folder is the same.
        EXPECT_EQ(RunPeerScript("connect-secured.js", arguments + " --trust '" + certificateFile + "'", output), 0)
            << output;
    }
}

}  // namespace
}  // namespace pexol::test::uastack
