// Certificates and revocation lists as peers and store folders hand them
// over. By the first byte:
//  0: a peer's certificate with its chain: the texts read from it, and its
//     validation against a store that trusts one CA;
//  1: a revocation-list file (DER or PEM) in that store, then a certificate
//     the CA issued is validated;
//  2: a certificate file (DER or PEM blocks) in the trust list, likewise.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/uastack/internal/CryptoCore.h"
#include "platform/uastack/internal/Pki.h"
#include "tests/fuzz/FuzzCredentials.h"
#include "tests/fuzz/FuzzStackMessages.h"

namespace ua = pexol::uastack;

namespace {

std::string g_root, g_trusted, g_crl, g_issuers;
OpcUa_CertificateStoreConfiguration g_config{};
fuzz::Credentials* g_leaf = nullptr;

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
}

void ReadTexts(const uint8_t* data, size_t size) {
    OpcUa_ByteString bytes{static_cast<OpcUa_Int32>(size), const_cast<OpcUa_Byte*>(data)};
    OpcUa_StringA issuer = nullptr, subject = nullptr, name = nullptr, thumbprint = nullptr, uri = nullptr;
    OpcUa_StringA* domains = nullptr;
    OpcUa_UInt32 count = 0;
    if (OpcUa_IsBad(OpcUa_Certificate_GetInfo(&bytes, &issuer, &subject, &name, &thumbprint, &uri, &domains, &count)))
        return;
    for (OpcUa_StringA text : {issuer, subject, name, thumbprint, uri})
        OpcUa_Memory_Free(text);
    for (OpcUa_UInt32 i = 0; i < count; ++i)
        OpcUa_Memory_Free(domains[i]);
    OpcUa_Memory_Free(domains);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartStack();
    char pattern[] = "/tmp/pexol-fuzz-pki-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 0;
    g_root = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_root, ignored);
    });
    g_trusted = g_root + "/trusted/certs";
    g_crl = g_root + "/trusted/crl";
    g_issuers = g_root + "/issuers/certs";
    for (const std::string* folder : {&g_trusted, &g_crl, &g_issuers})
        std::filesystem::create_directories(*folder);
    static fuzz::Credentials ca = fuzz::MakeCredentials("Fuzz CA", true);
    static fuzz::Credentials leaf = fuzz::MakeCredentials("Fuzz Leaf", false, &ca);
    g_leaf = &leaf;
    WriteFile(g_trusted + "/ca.der", ca.der.data(), ca.der.size());
    g_config.PkiType = OpcUa_PKI_Type_Directory;
    g_config.CertificateTrustListLocation = g_trusted.data();
    g_config.CertificateRevocationListLocation = g_crl.data();
    g_config.CertificateUntrustedListLocation = g_issuers.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || g_root.empty())
        return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        size_t consumed = 0;
        ua::crypto::ParseCertificate(data, size, &consumed);
        ReadTexts(data, size);
        ua::pki::TrustStore store(g_config);
        OpcUa_Int32 code = 0;
        store.Validate(data, size, &code);
        return 0;
    }
    const std::string file = mode == 1 ? g_crl + "/fuzz.crl" : g_trusted + "/fuzz.pem";
    WriteFile(file, data, size);
    {
        ua::pki::TrustStore store(g_config);
        OpcUa_Int32 code = 0;
        store.Validate(g_leaf->der.data(), g_leaf->der.size(), &code);
    }
    std::remove(file.c_str());
    return 0;
}
