// PKI provider (store checks, own certificate, trusted and rejected stores,
// discovery-server trust list) and crypto provider (signatures, nonces,
// the user-password secret).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include "BindingTestSupport.h"
#include "platform/uastack/opcua.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/SignatureData.h"
#include "uasdk/stack/CryptoProvider.h"
#include "uasdk/stack/StackApplication.h"

namespace pexol::test::binding {
namespace {

using namespace Opc::Ua;

// Turns the outcome into one number: 0 for no exception, 1 for a plain CException, otherwise the
// status code. Bad codes have the top bit set, so 1 cannot be mistaken for one. Exceptions of
// other types pass through and fail the test.
uint32_t CodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CStatusCodeException& e) {
        return e.GetStatusCode();
    } catch (const CException&) {
        return 1;  // the plain exception of a missing own certificate
    }
    return 0;
}

TEST(PkiProviderTest, StoreConfigurationIsCheckedBeforeAnythingElse) {
    TempFolder folder;
    // The own store exists but holds no certificate, so a configuration that passes the checks
    // ends in code 1 rather than 0.
    fs::create_directories(folder.path() / "pki/own/certs");
    struct Case {
        const wchar_t* trustedType;
        const wchar_t* issuerType;
        const wchar_t* issuerPath;
        const wchar_t* rejectedType;
        uint32_t expected;  // 1: the checks passed, the own certificate is missing
    };
    const Case cases[] = {
        {L"Directory", L"Directory", L"", L"Directory", 1},
        {L"directory", L"Directory", L"", L"Directory", 0x80AB0000u},  // exact comparison
        {L"Other", L"Directory", L"", L"Directory", 0x80AB0000u},
        {L"Directory", L"Windows", L"/x/issuers", L"Directory", 0x80AB0000u},
        {L"Directory", L"Windows", L"", L"Directory", 1},  // no issuer path: any type
        {L"Directory", L"Directory", L"", L"", 1},         // empty rejected type accepted
        {L"Directory", L"Directory", L"", L"Windows", 0x80AB0000u},
    };
    for (const Case& c : cases) {
        // Each row starts from a fresh configuration, so no setting of an earlier row carries
        // over.
        CSecuredApplication secured = SecuredApplicationIn(folder);
        secured.TrustedCertificateStore.StoreType = c.trustedType;
        secured.IssuerCertificateStore.StoreType = c.issuerType;
        secured.IssuerCertificateStore.StorePath = c.issuerPath;
        secured.RejectedCertificatesStore.StoreType = c.rejectedType;
        CPkiProvider provider(secured);
        // The constructor accepts a bad configuration; the checks run only in EnsureOpen(), which
        // is why that call alone is wrapped.
        EXPECT_EQ(CodeOf([&] { provider.EnsureOpen(); }), c.expected) << c.trustedType << " " << c.issuerType;
    }
    CSecuredApplication noPath = SecuredApplicationIn(folder);
    // Unlike the issuer path, the path of the trusted store may not be empty, even when its type
    // is valid.
    noPath.TrustedCertificateStore.StorePath.clear();
    CPkiProvider provider(noPath);
    EXPECT_EQ(CodeOf([&] { provider.EnsureOpen(); }), 0x80AB0000u);
}

// Every folder a user may have to put a certificate into exists after the
// first start, with the modes the stack gives the folders it makes; a
// folder that exists keeps its own.
TEST(PkiProviderTest, TheFirstOpenMakesEveryStoreFolder) {
    TempFolder folder;
    CSecuredApplication secured = SecuredApplicationIn(folder);
    // The issuer folders are expected below, so the issuer store needs a path of its own here.
    secured.IssuerCertificateStore.StorePath = folder.wide("pki/issuers");
    // Clears away whatever the helper may have put there, so that each folder found later was made
    // by EnsureOpen().
    fs::remove_all(folder.path() / "pki");
    CPkiProvider provider(secured);
    // The call fails, and yet the folders must exist afterwards: they are made before the search
    // for the own certificate gives up.
    EXPECT_EQ(CodeOf([&] { provider.EnsureOpen(); }), 1u) << "no own certificate yet";
    // Only the folder of the private keys is closed to group and others (0700); the rest may be
    // read and listed by everyone (0755).
    const std::pair<const char*, fs::perms> expected[] = {
        {"pki/own/certs", static_cast<fs::perms>(0755)},      {"pki/own/private", static_cast<fs::perms>(0700)},
        {"pki/trusted/certs", static_cast<fs::perms>(0755)},  {"pki/trusted/crl", static_cast<fs::perms>(0755)},
        {"pki/issuers/certs", static_cast<fs::perms>(0755)},  {"pki/issuers/crl", static_cast<fs::perms>(0755)},
        {"pki/rejected/certs", static_cast<fs::perms>(0755)},
    };
    for (const auto& [path, mode] : expected) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs::is_directory(folder.path() / path));
        EXPECT_EQ(fs::status(folder.path() / path).permissions() & fs::perms::mask, mode);
    }
    // 0750 differs from the 0755 used for new folders, so a second open that set the mode again
    // would show up.
    fs::permissions(folder.path() / "pki/trusted/certs", static_cast<fs::perms>(0750));
    CPkiProvider again(secured);
    EXPECT_EQ(CodeOf([&] { again.EnsureOpen(); }), 1u);
    EXPECT_EQ(fs::status(folder.path() / "pki/trusted/certs").permissions() & fs::perms::mask,
              static_cast<fs::perms>(0750));
}

TEST(PkiProviderTest, SelfSignedCertificateIsMadeOnceAndFoundAgain) {
    TempFolder folder;
    const CSecuredApplication secured = SecuredApplicationIn(folder);
    CPkiProvider maker(secured);
    Sdk::CertificateDescriptor descriptor;
    descriptor.Organization = L"Pexol";
    descriptor.Domain.clear();
    maker.CreateSelfSignedCertificate(descriptor);  // KeyLength 1024 is raised
    const CByteString first = maker.get_ApplicationCertificate();
    ASSERT_FALSE(first.empty());
    // A second request must keep the certificate that exists: the bytes stay the same and the
    // store still holds one file.
    maker.CreateSelfSignedCertificate(descriptor);
    EXPECT_EQ(maker.get_ApplicationCertificate(), first);
    EXPECT_EQ(FilesIn(folder.path() / "pki/own/certs"), 1u);
    // A SHA-1 thumbprint has 20 bytes, written as 40 hex digits. The provider fills it into its
    // own configuration, since secured is const.
    EXPECT_EQ(maker.GetSecuredApplication().ApplicationCertificate.Thumbprint.size(), 40u);

    // The reader starts from the same unchanged configuration, without the thumbprint the maker
    // noted, so it has to find the certificate in the store.
    CPkiProvider reader(secured);
    reader.EnsureOpen();
    EXPECT_EQ(reader.get_ApplicationCertificate(), first);
    OpcUa_CryptoProvider crypto{};
    ASSERT_EQ(OpcUa_CryptoProvider_Create(OpcUa_SecurityPolicy_Basic256Sha256, &crypto), OpcUa_Good);
    OpcUa_Key publicKey;
    OpcUa_Key_Initialize(&publicKey);
    OpcUa_ByteString view{static_cast<OpcUa_Int32>(first.size()), const_cast<OpcUa_Byte*>(first.data())};
    // The key is fetched in two steps: with no buffer the call only reports the length, and after
    // the allocation the same call fills in the key.
    ASSERT_EQ(OpcUa_Crypto_GetPublicKeyFromCert(&crypto, &view, nullptr, &publicKey), OpcUa_Good);
    // The buffer has to come from the stack's own allocator, because OpcUa_Key_Clear() below
    // releases it.
    publicKey.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(publicKey.Key.Length));
    ASSERT_EQ(OpcUa_Crypto_GetPublicKeyFromCert(&crypto, &view, nullptr, &publicKey), OpcUa_Good);
    OpcUa_UInt32 bits = 0;
    ASSERT_EQ(OpcUa_Crypto_GetAsymmetricKeyLength(&crypto, publicKey, &bits), OpcUa_Good);
    // The descriptor's default of 1024 bits must not reach the certificate, so the length is
    // measured on the key itself.
    EXPECT_GE(bits, 2048u);
    OpcUa_Key_Clear(&publicKey);
    OpcUa_CryptoProvider_Delete(&crypto);
}

TEST(PkiProviderTest, ValidationTrustsOnlyTheTrustListAndStoresGoWhereConfigured) {
    TempFolder folder;
    const CSecuredApplication secured = SecuredApplicationIn(folder);
    CreateOwnCertificate(secured);
    TempFolder other;
    // The stranger lives in a separate folder, so none of the stores of the first application
    // knows its certificate.
    const CSecuredApplication stranger = SecuredApplicationIn(other, L"Stranger");
    CreateOwnCertificate(stranger);
    CPkiProvider strangerProvider(stranger);
    strangerProvider.EnsureOpen();
    const CByteString foreign = strangerProvider.get_ApplicationCertificate();
    // view points into foreign and owns nothing, so foreign must stay alive and unchanged as long
    // as view is used.
    const OpcUa_ByteString view{static_cast<OpcUa_Int32>(foreign.size()), const_cast<OpcUa_Byte*>(foreign.data())};

    CPkiProvider provider(secured);
    provider.EnsureOpen();
    int32_t code = 0;
    // 0x801A0000 is BadCertificateUntrusted: the certificate is well formed but absent from the
    // trust list.
    EXPECT_EQ(CodeOf([&] { provider.ValidateCertificate(view, code); }), 0x801A0000u);
    // The copy is the one file the caller is told of: the user moves it.
    const std::filesystem::path copy = provider.AddToRejectedStore(view);
    // The copy lies one level down, in certs, so this count has to include subfolders.
    EXPECT_EQ(FilesIn(folder.path() / "pki/rejected"), 1u);
    EXPECT_EQ(copy.parent_path(), folder.path() / "pki/rejected/certs");
    EXPECT_TRUE(std::filesystem::is_regular_file(copy)) << copy;
    provider.AddToTrustedStore(view);
    // The provider that refused the certificate accepts it now without being reopened, although
    // the copy in the rejected store is still there.
    EXPECT_EQ(CodeOf([&] { provider.ValidateCertificate(view, code); }), 0u);
}

TEST(PkiProviderTest, HashSizesAndFileFormats) {
    // Names match in any case, and the number in the name gives the bits. An unknown name such as
    // md5, or an empty one, falls back to 256.
    for (const auto& [text, bits] : std::vector<std::pair<std::wstring, uint32_t>>{{L"sha1", 160},
                                                                                   {L"SHA224", 224},
                                                                                   {L"sha256", 256},
                                                                                   {L"SHA384", 384},
                                                                                   {L"sha512", 512},
                                                                                   {L"md5", 256},
                                                                                   {L"", 256}})
        EXPECT_EQ(CPkiProvider::SignatureHashBits(text), bits) << text;
    // Only 1 and 2 are kept as they are; every other value tried here, including 0 and the
    // negative one, becomes 3.
    for (const auto& [format, expected] :
         std::vector<std::pair<int32_t, uint32_t>>{{0, 3}, {1, 1}, {2, 2}, {3, 3}, {7, 3}, {-1, 3}})
        EXPECT_EQ(CPkiProvider::CertificateFileFormat(format), expected) << format;
}

TEST(PkiProviderTest, DiscoveryServerTrustListComesFromItsIniThenItsXml) {
    TempFolder folder;
    ::setenv("ALLUSERSPROFILE", folder.path().c_str(), 1);
    // The lookup starts from ALLUSERSPROFILE, which now names the temporary folder. The variable
    // keeps this value for the rest of the process.
    const fs::path ini = folder.path() / "OPC Foundation/UA/Discovery/ualds.ini";
    fs::create_directories(ini.parent_path());
    struct Case {
        const char* content;
        std::wstring expected;
    };
    // TrustListPath is turned to lower case and loses its final certs folder. CertificateStorePath
    // keeps its case and gets /trusted appended; a slash already at its end is not doubled, so
    // /srv/pki/ gives /srv/pki/trusted.
    const Case cases[] = {
        {"[PKI]\nTrustListPath = C:\\ProgramData\\Pki\\Trusted\\certs\n", L"c:\\programdata\\pki\\trusted"},
        {"[PKI]\nCertificateStorePath = D:\\pki\n", L"D:\\pki/trusted"},
        {"[PKI]\nCertificateStorePath = /srv/pki/\n", L"/srv/pki/trusted"},
    };
    for (const Case& c : cases) {
        // The temporary stream replaces the old content and is closed at the end of the statement,
        // so the lookup reads the complete file.
        std::ofstream(ini) << c.content;
        std::wstring path;
        EXPECT_EQ(CPkiProvider::GetLdsTrustedPeerStorePath(path), 0u) << c.content;
        EXPECT_EQ(path, c.expected);
    }
    // The section is there but has neither key, so the INI lookup fails by itself and the combined
    // one has to turn to the XML file.
    std::ofstream(ini) << "[PKI]\n";
    std::wstring path;
    EXPECT_EQ(CPkiProvider::GetLdsTrustedPeerStorePathFromINI(path), 0x80020000u);
    EXPECT_EQ(CPkiProvider::GetLdsTrustedPeerStorePath(path), 0x80020000u) << "no XML file either";
    const fs::path xml = folder.path() / "OPC Foundation/Config/Opc.Ua.DiscoveryServer.Config.xml";
    fs::create_directories(xml.parent_path());
    std::ofstream(xml) << "<ApplicationConfiguration xmlns=\"http://opcfoundation.org/UA/SDK/Configuration.xsd\">"
                          "<SecurityConfiguration><TrustedPeerCertificates>"
                          "<StorePath>%ALLUSERSPROFILE%/lds/trusted</StorePath>"
                          "</TrustedPeerCertificates></SecurityConfiguration></ApplicationConfiguration>";
    // The INI file still lacks a path, so this success comes from the XML. The variable between
    // percent signs is replaced by the temporary folder.
    EXPECT_EQ(CPkiProvider::GetLdsTrustedPeerStorePath(path), 0u);
    EXPECT_EQ(path, folder.wide("lds/trusted"));
}

class CryptoProviderTest : public ::testing::Test {
protected:
    // The certificate is made before the stack receives the configuration, so the stack's provider
    // can load it and own_ is filled.
    void SetUp() override {
        secured_ = SecuredApplicationIn(folder_);
        CreateOwnCertificate(secured_);
        stack_ = CreateStackApplication(nullptr);
        stack_->SetSecuredApplication(secured_);
        own_ = stack_->get_PkiProvider()->get_ApplicationCertificate();
    }
    TempFolder folder_;
    CSecuredApplication secured_;
    std::shared_ptr<CStackApplication> stack_;
    CByteString own_;
};

TEST_F(CryptoProviderTest, AlgorithmsFollowThePolicyInAnyCase) {
    struct Case {
        const wchar_t* policy;
        const wchar_t* signature;
        const wchar_t* encryption;
    };
    // The policy is matched in any case, but the algorithm names come back in one fixed spelling.
    // Basic256 and Basic256Sha256 differ in the signature and share the encryption.
    const Case cases[] = {
        {L"http://opcfoundation.org/UA/SecurityPolicy#None", L"", L""},
        {L"HTTP://OPCFOUNDATION.ORG/UA/SECURITYPOLICY#BASIC128RSA15", L"http://www.w3.org/2000/09/xmldsig#rsa-sha1",
         L"http://www.w3.org/2001/04/xmlenc#rsa-1_5"},
        {L"http://opcfoundation.org/UA/SecurityPolicy#Basic256", L"http://www.w3.org/2000/09/xmldsig#rsa-sha1",
         L"http://www.w3.org/2001/04/xmlenc#rsa-oaep"},
        {L"http://opcfoundation.org/UA/SecurityPolicy#BASIC256SHA256",
         L"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", L"http://www.w3.org/2001/04/xmlenc#rsa-oaep"},
    };
    for (const Case& c : cases) {
        auto provider = std::dynamic_pointer_cast<CCryptoProvider>(stack_->CreateCryptoProvider(c.policy));
        ASSERT_TRUE(provider);
        EXPECT_EQ(provider->GetSignatureAlgorithm(), c.signature) << c.policy;
        EXPECT_EQ(provider->GetEncryptionAlgorithm(), c.encryption) << c.policy;
        EXPECT_TRUE(stack_->IsSecurityPolicySupported(c.policy));
    }
    // The policy is a real one from the standard, yet not among those the stack supports, so a
    // known prefix alone must not be enough.
    EXPECT_FALSE(
        stack_->IsSecurityPolicySupported(L"http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep"));
    EXPECT_TRUE(
        stack_->IsTransportProfileSupported(L"HTTP://OPCFOUNDATION.ORG/UA-PROFILE/TRANSPORT/UATCP-UASC-UABINARY"));
    EXPECT_FALSE(stack_->IsTransportProfileSupported(L"http://opcfoundation.org/UA-Profile/Transport/https-uabinary"));
}

TEST_F(CryptoProviderTest, SignaturesVerifyAndTamperedOnesDoNot) {
    for (const wchar_t* policy : {L"http://opcfoundation.org/UA/SecurityPolicy#None",
                                  L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
                                  L"http://opcfoundation.org/UA/SecurityPolicy#Basic256"}) {
        auto provider = stack_->CreateCryptoProvider(policy);
        CByteString nonce;
        provider->CreateNonce(32, nonce);
        ASSERT_EQ(nonce.size(), 32u);
        CSignatureData signature;
        // CreateSignature takes the certificate before the nonce and VerifySignature the nonce
        // before the certificate. Both are byte strings, so the compiler would not notice a swap.
        // own_ stands for both sides here.
        provider->CreateSignature(own_, nonce, signature);
        // "#Basic256" also occurs in "#Basic256Sha256", so the second search has to exclude that
        // policy. Only plain Basic256 expects rsa-sha1; None signs with rsa-sha256, although its
        // reported algorithm name is empty.
        EXPECT_EQ(signature.Algorithm, std::wstring(policy).find(L"#Basic256") != std::wstring::npos &&
                                               std::wstring(policy).find(L"Sha256") == std::wstring::npos
                                           ? L"http://www.w3.org/2000/09/xmldsig#rsa-sha1"
                                           : L"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256")
            << policy;
        EXPECT_NO_THROW(provider->VerifySignature(nonce, own_, signature)) << policy;
        // One flipped bit must be enough to fail, under the policy None as well.
        signature.Signature[3] ^= 0x01;
        EXPECT_THROW(provider->VerifySignature(nonce, own_, signature), CStatusCodeException) << policy;
    }
}

TEST_F(CryptoProviderTest, PasswordSecretCarriesLengthPasswordAndNonce) {
    auto provider = stack_->CreateCryptoProvider(L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    const CByteString password{'s', 'e', 'c', 'r', 't'};
    CByteString nonce;
    provider->CreateNonce(32, nonce);
    CByteString encrypted;
    std::wstring algorithm;
    // The secret is encrypted for the provider's own certificate, so the same provider holds the
    // private key to decrypt it again.
    provider->EncryptUserPassword(own_, nonce, password, encrypted, algorithm);
    EXPECT_EQ(algorithm, L"http://www.w3.org/2001/04/xmlenc#rsa-oaep");

    CByteString plain;
    // Given the right nonce, the provider checks the end of the secret against it and returns only
    // the 5 bytes before it.
    provider->DecryptUserPassword(encrypted, nonce, algorithm, plain);
    EXPECT_EQ(plain, password);
    // Without an expected nonce all L = 5 + 32 = 37 bytes come back.
    CByteString whole;
    provider->DecryptUserPassword(encrypted, CByteString(), algorithm, whole);
    ASSERT_EQ(whole.size(), 37u);
    EXPECT_TRUE(std::equal(password.begin(), password.end(), whole.begin()));
    CByteString otherNonce = nonce;
    // Inverts a single byte and keeps the length at 32, so only the comparison of the content can
    // refuse this nonce.
    otherNonce[0] ^= 0xFF;
    EXPECT_EQ(CodeOf([&] { provider->DecryptUserPassword(encrypted, otherNonce, algorithm, plain); }), 0x80200000u);
    // The nonce is longer than the whole secret: 37 - 64 would be negative, so the length has to
    // be checked before the password is cut out.
    CByteString longNonce(64, 1);
    EXPECT_EQ(CodeOf([&] { provider->DecryptUserPassword(encrypted, longNonce, algorithm, plain); }), 0x80200000u);
}

TEST_F(CryptoProviderTest, ADetachedProviderRefusesEveryOperation) {
    auto provider = stack_->CreateCryptoProvider(L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    EXPECT_EQ(stack_->GetCryptoProviderCount(), 1u);
    // The fixture gives up its reference to the stack while the provider lives on. The provider
    // must not keep the stack alive, and has to notice that it is gone.
    stack_.reset();
    CByteString nonce;
    // The provider object itself is still valid, so the calls end in a status code, 0x80040000,
    // instead of reaching for the stack that was released.
    EXPECT_EQ(CodeOf([&] { provider->CreateNonce(32, nonce); }), 0x80040000u);
    CSignatureData signature;
    EXPECT_EQ(CodeOf([&] { provider->CreateSignature(own_, nonce, signature); }), 0x80040000u);
}

}  // namespace
}  // namespace pexol::test::binding
