/*
 * Creates, finds, describes, saves and deletes X.509 certificates in a folder store, with OpenSSL
 * doing the encoding and signing. Creation builds a name, key, extensions and signature in that
 * order, writes the key under "private" and the certificate under "certs", then copies both into
 * the caller's structures. The two files are tied only by their shared file stem, which lookup and
 * deletion use to get from a certificate to its key. The helpers in the anonymous namespace return
 * bool, null or a status, and the C functions turn these into status codes. No state is kept
 * between calls: a search resumes from a position that the caller holds.
 */
#include "platform/uastack/opcua_certificate.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include "platform/uastack/internal/CertificateFiles.h"
#include "platform/uastack/internal/CryptoCore.h"
#include "platform/uastack/opcua_memory.h"
#include "platform/uastack/opcua_trace.h"

namespace {

using namespace pexol::uastack;
using crypto::Bytes;

// These deleters let unique_ptr release OpenSSL objects with the matching free function, so the
// many early returns below need no cleanup code of their own.
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct NameFree {
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};
struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
struct Pkcs12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct PKeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Lower bound for new keys: OpcUa_Certificate_Create raises a smaller request to this and logs a
// warning instead of failing.
constexpr uint32_t kMinKeyBits = 2048;
// Upper bound for new keys: a larger request is refused before any key is generated, which also
// keeps the later cast to int in range.
constexpr uint32_t kMaxKeyBits = 16384;

// Building a std::string from a null pointer is undefined, so optional C arguments pass through
// here. After this, null and "" mean the same to the callers.
std::string Text(const char* s) { return s != nullptr ? s : ""; }

// The copy comes from the stack's allocator because the caller releases it with OpcUa_Memory_Free.
// The size includes the terminating zero, so "abc" takes 4 bytes. Returns null when there is no
// memory.
OpcUa_StringA CopyText(const std::string& text) {
    auto* out = static_cast<OpcUa_StringA>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(text.size() + 1)));
    if (out != nullptr)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Replaces what the target held with a copy of the bytes. Length is set only after the copy has
// succeeded, so a failed allocation never leaves a length that describes missing data.
bool SetByteString(OpcUa_ByteString* target, const Bytes& bytes) {
    OpcUa_ByteString_Clear(target);
    target->Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes.size())));
    if (target->Data == nullptr)
        return false;
    std::memcpy(target->Data, bytes.data(), bytes.size());
    target->Length = static_cast<OpcUa_Int32>(bytes.size());
    return true;
}

bool SetPrivateKey(OpcUa_Key* target, EVP_PKEY* key) {
    OpcUa_Key_Clear(target);
    // The DER is a plain copy of the private key. It is wiped after the copy into the target,
    // whether that worked or not, so that the key does not linger in freed heap memory.
    Bytes der = crypto::PrivateKeyDer(key);
    const bool ok = !der.empty() && SetByteString(&target->Key, der);
    OPENSSL_cleanse(der.data(), der.size());
    // The type is set last and follows the outcome: a key that could not be encoded or copied is
    // marked invalid and not RSA.
    target->Type = ok ? OpcUa_Crypto_KeyType_Rsa_Private : OpcUa_Crypto_KeyType_Invalid;
    return ok;
}

Bytes BioBytes(BIO* bio) {
    char* data = nullptr;
    // The pointer received here still belongs to the BIO, so the bytes are copied out and the
    // result may outlive it. An empty BIO gives an empty vector.
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? Bytes(data, data + length) : Bytes();
}

// "CN=a/OU=b/O=c" or "CN=a, O=c": pairs in order. A separator counts only
// where a new "KEY=" follows, so values may hold '/' or ','.
std::vector<std::pair<std::string, std::string>> ParseSubject(const std::string& subject) {
    // Example: "CN=a/b, O=c". The '/' at index 4 is followed by "b,", which is no key, so the scan
    // goes on; the ',' at index 6 is followed by " O=", so the part ends there. The result is (CN,
    // a/b) and (O, c).
    std::vector<std::pair<std::string, std::string>> parts;
    // A leading '/' as in "/CN=a/O=c" is skipped, since it opens the first pair and does not
    // separate two.
    size_t start = subject.empty() || subject[0] != '/' ? 0 : 1;
    // Tells whether a key starts at this position: optional spaces, at least one letter, then '='
    // directly after the letters. A key with digits or dots, such as a numeric OID, does not
    // count, so that text stays in the value before it.
    auto keyAt = [&](size_t pos) {
        size_t p = pos;
        while (p < subject.size() && subject[p] == ' ')
            ++p;
        size_t q = p;
        while (q < subject.size() && std::isalpha(static_cast<unsigned char>(subject[q])))
            ++q;
        return q > p && q < subject.size() && subject[q] == '=';
    };
    size_t pos = start;
    while (pos <= subject.size()) {
        size_t end = pos;
        for (;;) {
            end = subject.find_first_of("/,", end);
            // When no key follows, the separator belongs to the value and the search resumes one
            // character later. A trailing separator therefore stays in the last value: "CN=a/"
            // gives the value "a/".
            if (end == std::string::npos || keyAt(end + 1))
                break;
            ++end;
        }
        std::string part = subject.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Only leading spaces go, which removes the blank after the comma in "CN=a, O=c". Spaces
        // at the end of a value are kept.
        const size_t first = part.find_first_not_of(' ');
        part = first == std::string::npos ? std::string() : part.substr(first);
        // The first '=' splits the pair, so a value may hold more of them: "CN=a=b" gives (CN,
        // a=b). A part without any '=' is dropped silently.
        const size_t eq = part.find('=');
        if (eq != std::string::npos)
            parts.emplace_back(part.substr(0, eq), part.substr(eq + 1));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return parts;
}

// The application URI and the host names of the subjectAltName.
void AltNames(X509* certificate, std::string* uri, std::vector<std::string>* hosts) {
    // The decoded list is a new object that must be freed here. It is null when the certificate
    // has no such extension, and then the outputs stay as they were. Either output pointer may be
    // null when the caller does not want it.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr)
        return;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // The first URI that is not empty wins; later ones are ignored because the string is no
        // longer empty.
        if (name->type == GEN_URI && uri != nullptr && uri->empty()) {
            const ASN1_IA5STRING* s = name->d.uniformResourceIdentifier;
            // The length comes from the ASN.1 string itself and not from a terminating zero.
            uri->assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                        static_cast<size_t>(ASN1_STRING_length(s)));
        } else if (name->type == GEN_DNS && hosts != nullptr) {
            const ASN1_IA5STRING* s = name->d.dNSName;
            hosts->emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                static_cast<size_t>(ASN1_STRING_length(s)));
        } else if (name->type == GEN_IPADD && hosts != nullptr) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            const int length = ASN1_STRING_length(ip);
            char text[INET6_ADDRSTRLEN] = {};
            if ((length == 4 || length == 16) &&
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), text, sizeof text) != nullptr) {
                hosts->emplace_back(text);
            }
        }
    }
    GENERAL_NAMES_free(names);
}

// X509_add_ext stores its own copy of the extension, so the one made here is still ours and the
// unique_ptr frees it. Position -1 appends, which keeps the extensions in the order of the calls.
bool AddExtension(X509* certificate, X509V3_CTX* ctx, int nid, const char* value) {
    std::unique_ptr<X509_EXTENSION, ExtensionFree> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    return ext != nullptr && X509_add_ext(certificate, ext.get(), -1) == 1;
}

// The subjectAltName built as a structure: a URI or host name holding ','
// cannot smuggle further entries in, as it could through OpenSSL's text
// form.
bool AddAltNames(X509* certificate, const std::string& uri, const std::vector<std::string>& hosts) {
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(GENERAL_NAMES_new());
    // Ownership moves inwards step by step: set0 hands the string to the name, and the push hands
    // the name to the list. After that, freeing the list frees them all, so nothing is released
    // separately.
    auto add = [&](int type, const std::string& value) {
        GENERAL_NAME* name = nullptr;
        if (type == GEN_IPADD) {
            // Parses the textual address into its raw bytes; null means that the text is not an IP
            // address.
            ASN1_OCTET_STRING* ip = a2i_IPADDRESS(value.c_str());
            if (ip == nullptr)
                return false;
            name = GENERAL_NAME_new();
            GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
        } else {
            ASN1_IA5STRING* text = ASN1_IA5STRING_new();
            ASN1_STRING_set(text, value.data(), static_cast<int>(value.size()));
            name = GENERAL_NAME_new();
            GENERAL_NAME_set0_value(name, type, text);
        }
        return sk_GENERAL_NAME_push(names.get(), name) > 0;
    };
    if (!uri.empty() && !add(GEN_URI, uri))
        return false;
    for (const std::string& host : hosts) {
        if (host.empty())
            continue;
        // An address goes in as one; anything else as a DNS name.
        ASN1_OCTET_STRING* probe = a2i_IPADDRESS(host.c_str());
        const bool isAddress = probe != nullptr;
        ASN1_OCTET_STRING_free(probe);
        if (!add(isAddress ? GEN_IPADD : GEN_DNS, host))
            return false;
    }
    // Without a URI or any host the extension is left out altogether, and that counts as success:
    // a subjectAltName must hold at least one name.
    if (sk_GENERAL_NAME_num(names.get()) == 0)
        return true;
    // Encodes the list into a new extension, so the list stays ours to free. The first 0 marks the
    // extension as not critical; the second asks for a plain add, which fails if the extension is
    // already there.
    return X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, 0) == 1;
}

// Anything other than 384 and 512 falls back to SHA-256, so this never returns null.
const EVP_MD* DigestOf(uint32_t bits) {
    if (bits == 384)
        return EVP_sha384();
    if (bits == 512)
        return EVP_sha512();
    return EVP_sha256();
}

crypto::PKey NewRsaKey(uint32_t bits) {
    std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    EVP_PKEY* key = nullptr;
    // These calls report failure as 0 or as a negative number, so they are compared with 1; a
    // plain truth test would take a negative result for success.
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &key) != 1) {
        return nullptr;
    }
    return crypto::PKey(key);
}

// Adds the parsed pairs to the name in order. Pairs with an empty value are skipped, so "CN=a/OU="
// gives just the CN; a key that OpenSSL does not know is an error.
OpcUa_StatusCode BuildName(X509_NAME* name, const std::string& subject) {
    for (const auto& [key, value] : ParseSubject(subject)) {
        if (value.empty())
            continue;
        // The -1 appends the entry at the end and the 0 gives it a relative name of its own, so
        // the entries keep the order of the text.
        if (X509_NAME_add_entry_by_txt(name, key.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()),
                                       static_cast<int>(value.size()), -1, 0) != 1) {
            return OpcUa_BadInvalidArgument;
        }
    }
    // An empty subject is refused. This is what stops a call that gives neither a subject nor an
    // application name: its text "CN=" has no value and adds no entry.
    return X509_NAME_entry_count(name) > 0 ? OpcUa_Good : OpcUa_BadInvalidArgument;
}

// The private key file of a format; a password protects PEM and PKCS#12.
bool KeyFileBytes(EVP_PKEY* key, X509* certificate, uint32_t format, const std::string& password, Bytes& out) {
    if (format == OpcUa_Crypto_Encoding_DER) {
        if (!password.empty())
            return false;  // DER keys carry no protection
        out = crypto::PrivateKeyDer(key);
        return !out.empty();
    }
    Bio bio(BIO_new(BIO_s_mem()));
    if (format == OpcUa_Crypto_Encoding_PEM) {
        // Without a cipher OpenSSL writes the PKCS#8 key unencrypted; with a password it uses
        // AES-256-CBC.
        const EVP_CIPHER* cipher = password.empty() ? nullptr : EVP_aes_256_cbc();
        if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key, cipher, password.empty() ? nullptr : password.c_str(),
                                          static_cast<int>(password.size()), nullptr, nullptr) != 1) {
            return false;
        }
        out = BioBytes(bio.get());
        return true;
    }
    // Formats other than DER and PEM end up here, so callers must check the range first, as Create
    // does. The file holds the certificate along with the key. The zeros leave the encryption and
    // iteration settings at the library's defaults.
    std::unique_ptr<PKCS12, Pkcs12Free> p12(PKCS12_create(password.empty() ? nullptr : password.c_str(), nullptr, key,
                                                          certificate, nullptr, 0, 0, 0, 0, 0));
    if (p12 == nullptr || i2d_PKCS12_bio(bio.get(), p12.get()) != 1)
        return false;
    out = BioBytes(bio.get());
    return true;
}

// Picks the parser by file extension, ignoring case. An unreadable or empty file, an unknown
// extension, a wrong password and damaged content all give null, which the caller treats as no
// key.
crypto::PKey ReadKeyFile(const std::string& path, const std::string& password) {
    Bytes bytes;
    if (!certfiles::ReadFile(path, bytes) || bytes.empty())
        return nullptr;
    const char* pass = password.empty() ? nullptr : password.c_str();
    // The BIO reads straight from the vector without copying, so the bytes must stay unchanged
    // until parsing is over.
    Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    EVP_PKEY* key = nullptr;
    const std::string ext = std::filesystem::path(path).extension().string();
    if (strcasecmp(ext.c_str(), ".pfx") == 0 || strcasecmp(ext.c_str(), ".p12") == 0) {
        std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12_bio(bio.get(), nullptr));
        X509* unused = nullptr;
        // PKCS12_parse also hands out the certificate stored with the key. It is not needed here,
        // but it belongs to us and must be freed.
        if (p12 != nullptr && PKCS12_parse(p12.get(), pass, &key, &unused, nullptr) == 1)
            X509_free(unused);
    } else if (strcasecmp(ext.c_str(), ".pem") == 0) {
        // With no callback given, OpenSSL takes the last argument as a zero-terminated passphrase.
        // The cast only satisfies its non-const parameter.
        key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(pass));
    } else if (strcasecmp(ext.c_str(), ".der") == 0 || strcasecmp(ext.c_str(), ".key") == 0) {
        // The decoder moves the pointer it is given forward, so it gets a copy.
        const unsigned char* p = bytes.data();
        key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size()));
    }
    // The buffer may hold an unprotected key, so it is wiped once the branches above are done with
    // it.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return crypto::PKey(key);
}

// The private key of a certificate file: the file of the same name under
// "private", whatever its format.
crypto::PKey FindPrivateKey(const std::string& store, const std::string& certificatePath, X509* certificate,
                            const std::string& password) {
    const std::string stem = std::filesystem::path(certificatePath).stem().string();
    // A file that cannot be opened, or whose key does not belong to this certificate, does not end
    // the search; the next extension is tried. With both "a.pfx" and "a.pem" present, the PEM is
    // used if the password does not open the PKCS#12.
    for (const char* ext : {".pfx", ".pem", ".der", ".p12", ".key"}) {
        const std::string path = store + "/private/" + stem + ext;
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            continue;
        crypto::PKey key = ReadKeyFile(path, password);
        if (key != nullptr && X509_check_private_key(certificate, key.get()) == 1)
            return key;
    }
    return nullptr;
}

bool SubjectMatches(X509* certificate, const std::string& wanted) {
    if (wanted.empty())
        return true;
    X509_NAME* name = X509_get_subject_name(certificate);
    // Text without '=' is a plain common name and must match exactly, including case.
    if (wanted.find('=') == std::string::npos)
        return certfiles::NameEntry(name, NID_commonName) == wanted;
    // Each wanted pair must be somewhere in the subject, in any order; further entries of the
    // certificate do not matter. "O=c, CN=a" matches a subject CN=a, OU=b, O=c. An unknown key
    // matches nothing.
    for (const auto& [key, value] : ParseSubject(wanted)) {
        const int nid = OBJ_txt2nid(key.c_str());
        if (nid == NID_undef)
            return false;
        bool found = false;
        // A subject may hold the same attribute several times, such as several OU or DC entries,
        // so the loop visits them all until one fits. Starting at -1 makes the lookup begin at the
        // first entry.
        for (int i = -1; (i = X509_NAME_get_index_by_NID(name, nid, i)) >= 0 && !found;) {
            unsigned char* utf8 = nullptr;
            // Names may be stored in different ASN.1 string types. Converting to UTF-8 makes them
            // comparable with the wanted text; the buffer is allocated by OpenSSL and freed below.
            const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
            if (length >= 0) {
                found = std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)) == value;
                OPENSSL_free(utf8);
            }
        }
        if (!found)
            return false;
    }
    return true;
}

// Iteration contexts are positions (one past the match) in the sorted list
// of certificate files: nothing to free when a caller stops early.
uintptr_t PositionOf(OpcUa_Handle context) { return reinterpret_cast<uintptr_t>(context); }

}  // namespace

extern "C" {

OpcUa_StatusCode OpcUa_Certificate_Create(
    const OpcUa_CharA* sStorePath, const OpcUa_CharA* sApplicationName, const OpcUa_CharA* sApplicationUri,
    const OpcUa_CharA* sOrganization, const OpcUa_CharA* sSubjectName, OpcUa_UInt32 uNoOfDomainNames,
    const OpcUa_CharA* const* psDomainNames, OpcUa_UInt32 uKeyType, OpcUa_UInt32 uKeySize,
    OpcUa_UInt32 uLifetimeInMonths, OpcUa_Boolean bIsCA, OpcUa_UInt32 uSignatureHashInBits, OpcUa_Boolean bReuseKey,
    OpcUa_UInt32 eFileFormat, const OpcUa_ByteString* pIssuerCertificate, const OpcUa_Key* pIssuerPrivateKey,
    const OpcUa_CharA* sPassword, OpcUa_ByteString* pCertificate, const OpcUa_CharA* sCertificateFileName,
    OpcUa_StringA* psCertificateFilePath, OpcUa_Key* pPrivateKey, OpcUa_StringA* psPrivateKeyFilePath) {
    // Arguments are checked before any work: an issuer certificate and its key come together or
    // not at all, and the key size and format must be in range. Past this point the outputs are
    // known not to be null, except for the two optional paths.
    const std::string store = Text(sStorePath);
    if (store.empty() || pCertificate == nullptr || pPrivateKey == nullptr || uKeyType != 0 || bReuseKey ||
        (uNoOfDomainNames > 0 && psDomainNames == nullptr) || eFileFormat < OpcUa_Crypto_Encoding_DER ||
        eFileFormat > OpcUa_Crypto_Encoding_PKCS12 || uKeySize > kMaxKeyBits ||
        (pIssuerCertificate == nullptr) != (pIssuerPrivateKey == nullptr)) {
        return OpcUa_BadInvalidArgument;
    }
    std::string subject = Text(sSubjectName);
    if (subject.empty())
        subject = "CN=" + Text(sApplicationName);
    // The organization is added only when the subject does not name one: "CN=a" with organization
    // "c" becomes "CN=a/O=c".
    if (!Text(sOrganization).empty() && subject.find("O=") == std::string::npos)
        subject += "/O=" + Text(sOrganization);
    // Example: a request for 1024 bits and a 160-bit hash gives 2048 bits and SHA-256.
    const uint32_t keyBits = std::max(uKeySize, kMinKeyBits);
    const uint32_t hashBits = uSignatureHashInBits == 384 || uSignatureHashInBits == 512 ? uSignatureHashInBits : 256;
    // Changes to the request are logged because the call still succeeds. A hash size of 0 means no
    // preference and is not reported, whereas a key size of 0 is.
    if (keyBits != uKeySize || (uSignatureHashInBits != 0 && hashBits != uSignatureHashInBits)) {
        OpcUa_Trace(
            OPCUA_TRACE_LEVEL_WARNING,
            "Certificate for %s: %u-bit key and SHA-%u signature instead of the %u bits and %u-bit hash asked for",
            subject.c_str(), keyBits, hashBits, uKeySize, uSignatureHashInBits);
    }

    crypto::Certificate issuer;
    crypto::PKey issuerKey;
    if (pIssuerCertificate != nullptr) {
        issuer = crypto::ParseCertificate(
            pIssuerCertificate->Data,
            pIssuerCertificate->Length > 0 ? static_cast<size_t>(pIssuerCertificate->Length) : 0);
        issuerKey = crypto::PrivateKey(pIssuerPrivateKey);
        // A key that does not belong to the issuer certificate would give a signature that no peer
        // can verify, so the pair is checked before the new key is generated.
        if (issuer == nullptr || issuerKey == nullptr || X509_check_private_key(issuer.get(), issuerKey.get()) != 1) {
            return OpcUa_BadInvalidArgument;
        }
    }

    crypto::PKey key = NewRsaKey(keyBits);
    crypto::Certificate certificate(X509_new());
    if (key == nullptr || certificate == nullptr)
        return OpcUa_BadInternalError;
    X509* x = certificate.get();
    // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(x, 2);
    unsigned char serial[16];
    if (!crypto::RandomBytes(serial, sizeof serial))
        return OpcUa_BadInternalError;
    // Serial numbers are signed integers in DER; with the top bit cleared, 127 random bits remain.
    serial[0] &= 0x7F;  // positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    // Writes into the serial number that the certificate already owns, so only the temporary big
    // number is freed.
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x));
    BN_free(number);
    // A day of slack for peers whose clocks are behind.
    X509_gmtime_adj(X509_getm_notBefore(x), -24L * 3600L);
    // Zero means 60 months and 1200 is the cap, which also keeps the day count well inside an int.
    const long months =
        uLifetimeInMonths == 0 ? 60 : static_cast<long>(std::min<OpcUa_UInt32>(uLifetimeInMonths, 1200));
    // Months are turned into days by 365/12, rounded down: 60 gives 1825 days and 1 gives 30. The
    // days count from now, not from the start of validity a day earlier.
    X509_time_adj_ex(X509_getm_notAfter(x), static_cast<int>(months * 365 / 12), 0, nullptr);
    X509_set_pubkey(x, key.get());
    OpcUa_StatusCode status = BuildName(X509_get_subject_name(x), subject);
    if (OpcUa_IsBad(status))
        return status;
    // The name is copied at this moment, so for a self-signed certificate the subject must be
    // complete before this line.
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer.get()) : X509_get_subject_name(x));

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells the extension code whose key identifiers to use. For a self-signed
    // certificate, issuer and subject are the same object.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer.get() : x, x, nullptr, nullptr, 0);
    // The order matters: the subject key identifier is a hash of the public key, which must
    // therefore be set already, and the authority key identifier of a self-signed certificate is
    // taken from the subject key identifier added just before it.
    const bool extensions =
        AddExtension(x, &ctx, NID_basic_constraints, bIsCA ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
        AddExtension(x, &ctx, NID_key_usage,
                     bIsCA ? "critical,digitalSignature,keyCertSign,cRLSign"
                           : "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign") &&
        (bIsCA || AddExtension(x, &ctx, NID_ext_key_usage, "serverAuth,clientAuth")) &&
        AddExtension(x, &ctx, NID_subject_key_identifier, "hash") &&
        AddExtension(x, &ctx, NID_authority_key_identifier, "keyid,issuer");
    std::vector<std::string> hosts;
    for (OpcUa_UInt32 i = 0; i < uNoOfDomainNames; ++i)
        hosts.push_back(Text(psDomainNames[i]));
    if (!extensions || !AddAltNames(x, Text(sApplicationUri), hosts))
        return OpcUa_BadInvalidArgument;
    // The signature covers all fields and extensions, so this comes after the last change to the
    // certificate. Without an issuer the new key signs its own certificate. The result is the
    // signature size, hence the test for above zero.
    if (X509_sign(x, issuerKey != nullptr ? issuerKey.get() : key.get(), DigestOf(hashBits)) <= 0) {
        return OpcUa_BadInternalError;
    }

    const std::string given = Text(sCertificateFileName);
    // Taking the stem drops the folder and the last extension: "/tmp/my.app.der" gives "my.app".
    // Certificate and key share the stem, and FindPrivateKey relies on that.
    std::string stem =
        given.empty() ? certfiles::FileStem(x) : certfiles::SafeName(std::filesystem::path(given).stem().string());
    const std::string certificatePath = store + "/certs/" + stem + ".der";
    const char* keyExt = eFileFormat == OpcUa_Crypto_Encoding_DER   ? ".der"
                         : eFileFormat == OpcUa_Crypto_Encoding_PEM ? ".pem"
                                                                    : ".pfx";
    const std::string keyPath = store + "/private/" + stem + keyExt;
    Bytes keyFile;
    // The key is encoded before anything touches the disk, so an impossible request, such as DER
    // with a password, leaves no files behind.
    if (!KeyFileBytes(key.get(), x, eFileFormat, Text(sPassword), keyFile))
        return OpcUa_BadInvalidArgument;
    std::error_code ec;
    certfiles::CreateFolders(store + "/private", 0700);
    // The mode is set again explicitly so that a "private" folder that was already there also ends
    // up as 0700.
    std::filesystem::permissions(store + "/private", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    // The key goes first, and the certificate is written only if that worked. When either write
    // fails the key file is removed, so no key stays behind without its certificate.
    const bool saved = certfiles::WriteFile(keyPath, keyFile, 0600) &&
                       certfiles::WriteFile(certificatePath, crypto::CertificateDer(x), 0644);
    OPENSSL_cleanse(keyFile.data(), keyFile.size());
    if (!saved) {
        std::filesystem::remove(keyPath, ec);
        OpcUa_Trace(OPCUA_TRACE_LEVEL_ERROR, "Could not write the certificate %s into %s", stem.c_str(), store.c_str());
        return OpcUa_BadInternalError;
    }

    // Both files are on disk by now. Running out of memory here clears the two outputs but does
    // not take the files back.
    if (!SetByteString(pCertificate, crypto::CertificateDer(x)) || !SetPrivateKey(pPrivateKey, key.get())) {
        OpcUa_ByteString_Clear(pCertificate);
        OpcUa_Key_Clear(pPrivateKey);
        return OpcUa_BadOutOfMemory;
    }
    if (psCertificateFilePath != nullptr)
        *psCertificateFilePath = CopyText(certificatePath);
    if (psPrivateKeyFilePath != nullptr)
        *psPrivateKeyFilePath = CopyText(keyPath);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Certificate_FindCertificateInStore(OpcUa_Handle* pContext, const OpcUa_CharA* sStorePath,
                                                          OpcUa_Boolean bHasPrivateKey, const OpcUa_CharA* sPassword,
                                                          const OpcUa_CharA* sSubjectName,
                                                          const OpcUa_CharA* sThumbprint,
                                                          OpcUa_ByteString* pCertificate, OpcUa_Key* pPrivateKey) {
    const std::string store = Text(sStorePath);
    if (pContext == nullptr || store.empty() || pCertificate == nullptr || (bHasPrivateKey && pPrivateKey == nullptr)) {
        return OpcUa_BadInvalidArgument;
    }
    // Outputs are cleared before the search, so a call that finds nothing leaves no certificate or
    // key from the previous round.
    OpcUa_ByteString_Clear(pCertificate);
    if (pPrivateKey != nullptr)
        OpcUa_Key_Clear(pPrivateKey);
    std::error_code ec;
    if (!std::filesystem::is_directory(store, ec)) {
        *pContext = nullptr;
        return OpcUa_BadNotFound;
    }
    const std::vector<std::string> files = certfiles::ListFiles(store + "/certs");
    const std::string wantedThumbprint = Text(sThumbprint);
    // The context is an index into the list, and 0 starts from the beginning. The list is read
    // anew on each call, so a position means the same file only while the folder's contents do not
    // change.
    for (size_t i = PositionOf(*pContext); i < files.size(); ++i) {
        auto certificates = certfiles::ReadCertificates(files[i]);
        // A file that holds no readable certificate, or more than one, is passed over.
        if (certificates.size() != 1)
            continue;
        X509* x = certificates[0].get();
        if (!SubjectMatches(x, Text(sSubjectName)))
            continue;
        const Bytes der = crypto::CertificateDer(x);
        // The thumbprint is computed over the DER form, so it is the same for a PEM and a DER
        // file. Letter case does not matter.
        if (!wantedThumbprint.empty() && strcasecmp(crypto::Hex(crypto::Thumbprint(der.data(), der.size())).c_str(),
                                                    wantedThumbprint.c_str()) != 0) {
            continue;
        }
        crypto::PKey key;
        if (bHasPrivateKey) {
            key = FindPrivateKey(store, files[i], x, Text(sPassword));
            // A certificate without a usable key is no match when keys are asked for, so the
            // search goes on with the next file.
            if (key == nullptr)
                continue;
        }
        if (!SetByteString(pCertificate, der) || (key != nullptr && !SetPrivateKey(pPrivateKey, key.get()))) {
            OpcUa_ByteString_Clear(pCertificate);
            return OpcUa_BadOutOfMemory;
        }
        *pContext = i + 1 < files.size() ? reinterpret_cast<OpcUa_Handle>(i + 1) : nullptr;
        // A match in the last file returns a null context together with a certificate, so callers
        // must look at the certificate before they stop. The opposite also happens: if the
        // remaining files do not match, the next call returns Good with no certificate.
        return OpcUa_Good;
    }
    *pContext = nullptr;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Certificate_GetInfo(const OpcUa_ByteString* pCertificate, OpcUa_StringA* psIssuer,
                                           OpcUa_StringA* psSubject, OpcUa_StringA* psCommonName,
                                           OpcUa_StringA* psThumbprint, OpcUa_StringA* psApplicationUri,
                                           OpcUa_StringA** ppsDomainNames, OpcUa_UInt32* puNoOfDomainNames) {
    // The array of names is useless without its count and the other way round, so both pointers
    // must be given or neither.
    if (pCertificate == nullptr || pCertificate->Data == nullptr || pCertificate->Length <= 0 ||
        (ppsDomainNames != nullptr) != (puNoOfDomainNames != nullptr)) {
        return OpcUa_BadInvalidArgument;
    }
    crypto::Certificate certificate =
        crypto::ParseCertificate(pCertificate->Data, static_cast<size_t>(pCertificate->Length));
    if (certificate == nullptr)
        return OpcUa_BadCertificateInvalid;
    X509* x = certificate.get();
    std::string uri;
    std::vector<std::string> hosts;
    AltNames(x, &uri, &hosts);
    const Bytes der = crypto::CertificateDer(x);
    // Pairs each optional target with its text so that one loop can do the null check and the copy
    // for all five.
    struct Out {
        OpcUa_StringA* target;
        std::string text;
    } outs[] = {{psIssuer, certfiles::NameText(X509_get_issuer_name(x))},
                {psSubject, certfiles::NameText(X509_get_subject_name(x))},
                {psCommonName, certfiles::NameEntry(X509_get_subject_name(x), NID_commonName)},
                {psThumbprint, crypto::Hex(crypto::Thumbprint(der.data(), der.size()))},
                {psApplicationUri, uri}};
    for (Out& out : outs) {
        if (out.target != nullptr)
            *out.target = CopyText(out.text);
    }
    if (ppsDomainNames != nullptr) {
        *puNoOfDomainNames = static_cast<OpcUa_UInt32>(hosts.size());
        *ppsDomainNames = hosts.empty() ? nullptr
                                        : static_cast<OpcUa_StringA*>(OpcUa_Memory_Alloc(
                                              static_cast<OpcUa_UInt32>(hosts.size() * sizeof(OpcUa_StringA))));
        // The array and each text in it are separate allocations, which is why the caller frees
        // the texts first and the array last. With no hosts the array is null and the count 0.
        for (size_t i = 0; i < hosts.size() && *ppsDomainNames != nullptr; ++i)
            (*ppsDomainNames)[i] = CopyText(hosts[i]);
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Certificate_CreateStoreFolders(const OpcUa_CharA* sStorePath, OpcUa_Boolean bRevocationList,
                                                      OpcUa_Boolean bPrivateKeys) {
    const std::string store = Text(sStorePath);
    if (store.empty())
        return OpcUa_BadInvalidArgument;
    bool made = certfiles::CreateFolders(store + "/certs");
    // The call stands before "&& made", so this folder is still attempted after an earlier one has
    // failed, while the failure is remembered.
    if (bRevocationList)
        made = certfiles::CreateFolders(store + "/crl") && made;
    if (bPrivateKeys)
        made = certfiles::CreateFolders(store + "/private", 0700) && made;
    return made ? OpcUa_Good : OpcUa_BadInternalError;
}

OpcUa_StatusCode OpcUa_Certificate_SavePublicKeyInStore(const OpcUa_CharA* sStorePath, OpcUa_UInt32 eFileFormat,
                                                        const OpcUa_ByteString* pCertificate,
                                                        OpcUa_StringA* psFilePath) {
    const std::string store = Text(sStorePath);
    // Formats 0 to 2 pass; PKCS#12 is refused, since this writes a bare certificate without a key.
    if (store.empty() || pCertificate == nullptr || pCertificate->Data == nullptr || pCertificate->Length <= 0 ||
        eFileFormat > OpcUa_Crypto_Encoding_PEM) {
        return OpcUa_BadInvalidArgument;
    }
    // Parsing first makes sure that only a real certificate reaches the store, and it supplies the
    // name and thumbprint for the file name.
    crypto::Certificate certificate =
        crypto::ParseCertificate(pCertificate->Data, static_cast<size_t>(pCertificate->Length));
    if (certificate == nullptr)
        return OpcUa_BadCertificateInvalid;
    Bytes bytes;
    std::string path = store + "/certs/" + certfiles::FileStem(certificate.get());
    if (eFileFormat == OpcUa_Crypto_Encoding_PEM) {
        Bio bio(BIO_new(BIO_s_mem()));
        if (PEM_write_bio_X509(bio.get(), certificate.get()) != 1)
            return OpcUa_BadInternalError;
        bytes = BioBytes(bio.get());
        path += ".pem";
    } else {
        bytes = crypto::CertificateDer(certificate.get());
        path += ".der";
    }
    if (!certfiles::WriteFile(path, bytes, 0644)) {
        OpcUa_Trace(OPCUA_TRACE_LEVEL_ERROR, "Could not write %s", path.c_str());
        return OpcUa_BadInternalError;
    }
    if (psFilePath != nullptr)
        *psFilePath = CopyText(path);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Certificate_ImportToWindowsStore(const OpcUa_ByteString* pCertificate, OpcUa_Boolean,
                                                        const OpcUa_CharA* sStoreName) {
    // The check comes first because the store name is passed on as it is, without the null
    // handling of Text.
    if (Text(sStoreName).empty())
        return OpcUa_BadInvalidArgument;
    // The temporary path string lives until the whole call has returned, so passing its c_str() is
    // fine.
    return OpcUa_Certificate_SavePublicKeyInStore(certfiles::UserStorePath(sStoreName).c_str(),
                                                  OpcUa_Crypto_Encoding_DER, pCertificate, nullptr);
}

OpcUa_StatusCode OpcUa_Certificate_DeleteFromStore(const OpcUa_CharA* sStorePath,
                                                   const OpcUa_ByteString* pCertificate) {
    const std::string store = Text(sStorePath);
    if (store.empty() || pCertificate == nullptr || pCertificate->Data == nullptr || pCertificate->Length <= 0) {
        return OpcUa_BadInvalidArgument;
    }
    // Certificates are compared by their full DER bytes, so the input must be DER. The store file
    // itself may be PEM, since its certificates are encoded to DER for the comparison.
    const Bytes wanted(pCertificate->Data, pCertificate->Data + pCertificate->Length);
    bool deleted = false;
    for (const std::string& file : certfiles::ListFiles(store + "/certs")) {
        bool holds = false;
        for (const crypto::Certificate& certificate : certfiles::ReadCertificates(file)) {
            holds = holds || crypto::CertificateDer(certificate.get()) == wanted;
        }
        if (!holds)
            continue;
        std::error_code ec;
        // remove() returns false without an error when the file is already gone; here that counts
        // as a failure too, since the file was listed a moment ago.
        if (!std::filesystem::remove(file, ec) || ec) {
            OpcUa_Trace(OPCUA_TRACE_LEVEL_ERROR, "Could not delete %s", file.c_str());
            return OpcUa_BadInternalError;
        }
        deleted = true;
        const std::string stem = std::filesystem::path(file).stem().string();
        // These are the three extensions that Create gives to key files. A key file that does not
        // exist is normal and sets no error, so only a real failure to delete stops the loop.
        for (const char* ext : {".der", ".pem", ".pfx"}) {
            const std::string key = store + "/private/" + stem + ext;
            std::filesystem::remove(key, ec);
            if (ec) {
                OpcUa_Trace(OPCUA_TRACE_LEVEL_ERROR, "Could not delete %s", key.c_str());
                return OpcUa_BadInternalError;
            }
        }
    }
    // The loop does not stop at the first hit, so copies under other file names go as well. Not
    // found is reported only when no file held the certificate.
    return deleted ? OpcUa_Good : OpcUa_BadNotFound;
}

OpcUa_StatusCode OpcUa_Certificate_DeleteFromWindowsStore(const OpcUa_ByteString* pCertificate, OpcUa_Boolean,
                                                          const OpcUa_CharA* sStoreName) {
    if (Text(sStoreName).empty())
        return OpcUa_BadInvalidArgument;
    // Deletes from the same folder that the import writes to, since both get the path from
    // UserStorePath. The unnamed flag has no effect.
    return OpcUa_Certificate_DeleteFromStore(certfiles::UserStorePath(sStoreName).c_str(), pCertificate);
}

}  // extern "C"
