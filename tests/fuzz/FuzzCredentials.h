#pragma once
// Keys and certificates the fuzz targets make once at start: an RSA key and
// a certificate for it, signed by itself or by an issuer.

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct Credentials {
    EVP_PKEY* key = nullptr;  // kept for the life of the process
    X509* certificate = nullptr;
    std::vector<uint8_t> der;         // the certificate
    std::vector<uint8_t> privateDer;  // the key as PKCS#8
};

inline std::vector<uint8_t> CertificateBytes(X509* certificate) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate, &out);
    std::vector<uint8_t> bytes(out, out + (length > 0 ? length : 0));
    OPENSSL_free(out);
    return bytes;
}

// issuer null: self-signed. A CA gets the extensions that let it issue.
inline Credentials MakeCredentials(const std::string& commonName, bool ca, const Credentials* issuer = nullptr,
                                   int bits = 2048) {
    Credentials made;
    made.key = EVP_RSA_gen(static_cast<unsigned>(bits));
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(std::hash<std::string>{}(commonName)&0x7FFFFFFF));
    X509_gmtime_adj(X509_getm_notBefore(x), -86400L);
    X509_gmtime_adj(X509_getm_notAfter(x), 365L * 86400L);
    X509_set_pubkey(x, made.key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer->certificate) : name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer != nullptr ? issuer->certificate : x, x, nullptr, nullptr, 0);
    const char* extensions[][2] = {
        {"basicConstraints", ca ? "critical,CA:TRUE" : "CA:FALSE"},
        {"keyUsage", ca ? "critical,keyCertSign,cRLSign,digitalSignature"
                        : "critical,digitalSignature,keyEncipherment,nonRepudiation,dataEncipherment"},
        {"subjectAltName", "URI:urn:fuzz:application,DNS:localhost"},
    };
    for (const auto& e : extensions) {
        if (X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, &context, e[0], e[1])) {
            X509_add_ext(x, extension, -1);
            X509_EXTENSION_free(extension);
        }
    }
    X509_sign(x, issuer != nullptr ? issuer->key : made.key, EVP_sha256());
    made.certificate = x;
    made.der = CertificateBytes(x);
    unsigned char* out = nullptr;
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(made.key);
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
    made.privateDer.assign(out, out + (length > 0 ? length : 0));
    OPENSSL_free(out);
    PKCS8_PRIV_KEY_INFO_free(info);
    return made;
}

}  // namespace fuzz
