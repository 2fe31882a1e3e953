/*
 * Decides whether a certificate is acceptable under a configuration of folders. FoldersOf turns
 * the configuration into paths, the TrustStore constructor loads them into an OpenSSL store, and
 * Validate parses the input, checks its strength, has X509_verify_cert build the chain and maps a
 * failure through StatusOf. The C provider wraps this as create, open, validate, close and delete,
 * with its own copy of the configuration behind Handle. A store is a snapshot: changes in the
 * folders show up only in one opened later.
 */
#include "platform/uastack/opcua_pki.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <openssl/x509v3.h>

#include "platform/uastack/internal/CertificateFiles.h"
#include "platform/uastack/internal/CryptoCore.h"
#include "platform/uastack/internal/Pki.h"
#include "platform/uastack/opcua_trace.h"

namespace pexol::uastack::pki {
namespace {

struct StoreFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};

std::string Text(const char* s) { return s != nullptr ? s : ""; }

// Folders of a configuration: the trust list, its revocation lists, the
// issuer certificates and theirs.
struct Folders {
    std::string trusted, trustedCrl, issuers, issuerCrl;
};

// PKI types other than these two leave all four paths empty, and the TrustStore constructor skips
// an empty path, so such a store has no anchor.
Folders FoldersOf(const OpcUa_CertificateStoreConfiguration& config) {
    Folders f;
    if (config.PkiType == OpcUa_PKI_Type_OsStore) {
        // Named stores: each name is a store folder with certs and crl.
        if (!Text(config.CertificateTrustListLocation).empty()) {
            const std::string store = certfiles::UserStorePath(config.CertificateTrustListLocation);
            f.trusted = store + "/certs";
            f.trustedCrl = store + "/crl";
        }
        if (!Text(config.CertificateUntrustedListLocation).empty()) {
            const std::string store = certfiles::UserStorePath(config.CertificateUntrustedListLocation);
            f.issuers = store + "/certs";
            f.issuerCrl = store + "/crl";
        }
    } else if (config.PkiType == OpcUa_PKI_Type_Directory) {
        f.trusted = Text(config.CertificateTrustListLocation);
        f.trustedCrl = Text(config.CertificateRevocationListLocation);
        f.issuers = Text(config.CertificateUntrustedListLocation);
        // The revocation lists of the trusted store are kept even when the
        // configuration names the issuer store's folder instead: a CA that is
        // trusted directly must still have its revocations honoured.
        if (!f.trusted.empty()) {
            // For a trust list at pki/trusted/certs the sibling is pki/trusted/crl; a plain certs
            // without a slash gives crl.
            const auto slash = f.trusted.find_last_of('/');
            const std::string sibling =
                (slash == std::string::npos ? std::string() : f.trusted.substr(0, slash + 1)) + "crl";
            // Equal paths mean the configured folder is already this one; issuerCrl then stays
            // empty and the folder is not read twice.
            if (sibling != f.trustedCrl)
                f.issuerCrl = sibling;
        }
    }
    return f;
}

bool IsTimeError(int error) {
    return error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID ||
           error == X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD || error == X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD;
}

// depth is 0 for the checked certificate and grows towards its issuers, which selects between the
// two variants of a status: an expired certificate gives BadCertificateTimeInvalid at depth 0 and
// BadCertificateIssuerTimeInvalid at depth 1.
OpcUa_StatusCode StatusOf(int error, int depth) {
    const bool leaf = depth == 0;
    if (IsTimeError(error))
        return leaf ? OpcUa_BadCertificateTimeInvalid : OpcUa_BadCertificateIssuerTimeInvalid;
    switch (error) {
        case X509_V_ERR_CERT_REVOKED:
            return leaf ? OpcUa_BadCertificateRevoked : OpcUa_BadCertificateIssuerRevoked;
        // These concern a revocation list that was found but cannot be used. An absent list does
        // not get here, because VerifyCallback clears that error.
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_CRL_NOT_YET_VALID:
        case X509_V_ERR_CRL_SIGNATURE_FAILURE:
            return leaf ? OpcUa_BadCertificateRevocationUnknown : OpcUa_BadCertificateIssuerRevocationUnknown;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
            return OpcUa_BadCertificateUntrusted;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        case X509_V_ERR_INVALID_PURPOSE:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
            return leaf ? OpcUa_BadCertificateUseNotAllowed : OpcUa_BadCertificateIssuerUseNotAllowed;
        // Errors not listed, such as X509_V_ERR_CERT_SIGNATURE_FAILURE, are refused too, so an
        // unfamiliar OpenSSL code cannot end as Good.
        default:
            return OpcUa_BadCertificateInvalid;
    }
}

// Broken digests and short RSA keys make a certificate worthless whoever
// trusts it: a signature under them can be forged.
constexpr uint32_t kMinRsaKeyBits = 1024;

// The digest test concerns the issuer's signature on the certificate, the key test the
// certificate's own public key. Size counts for RSA only: 1024 bits pass, 1023 do not, and an
// elliptic curve key is not measured.
bool IsWeak(X509* certificate, bool lookAtSignature = true) {
    const int digest = crypto::SignatureDigest(certificate);
    if (lookAtSignature && (digest == NID_md5 || digest == NID_md4 || digest == NID_md2))
        return true;
    crypto::PKey key(X509_get_pubkey(certificate));
    return key != nullptr && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA &&
           crypto::RsaBits(key.get()) < kMinRsaKeyBits;
}

// The issuers found without a revocation list while one chain was checked.
using IssuersWithoutList = std::vector<std::string>;

// Revocation is checked wherever the issuer published a list; an issuer
// without one is not held against the certificate (many plants run CAs
// without lists), but it is noted so that someone hears of it.
int VerifyCallback(int ok, X509_STORE_CTX* ctx) {
    if (ok)
        return ok;
    const int error = X509_STORE_CTX_get_error(ctx);
    if (error == X509_V_ERR_UNABLE_TO_GET_CRL || error == X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER) {
        X509* subject = X509_STORE_CTX_get_current_cert(ctx);
        auto* found = static_cast<IssuersWithoutList*>(X509_STORE_CTX_get_app_data(ctx));
        // A self-signed certificate trusted by itself has no issuer to ask.
        if (subject != nullptr && found != nullptr &&
            X509_NAME_cmp(X509_get_subject_name(subject), X509_get_issuer_name(subject)) != 0) {
            found->push_back(certfiles::NameText(X509_get_issuer_name(subject)));
        }
        // Returning 1 lets verification go on; resetting the error keeps the tolerated one from
        // staying behind as the context's result.
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return 1;
    }
    return ok;
}

// Once per issuer and process: a validation runs for every connection.
// Only issuers of certificates that passed are remembered, so a peer cannot
// grow the set with made-up chains.
void WarnOfIssuersWithoutList(const IssuersWithoutList& issuers) {
    // Tested before the set is touched, so an issuer met while warnings are off is still reported
    // once they are switched on.
    if (issuers.empty() || !OpcUa_Trace_IsEnabled(OPCUA_TRACE_LEVEL_WARNING))
        return;
    static std::mutex mutex;
    static std::set<std::string> warned;
    for (const std::string& issuer : issuers) {
        {
            // The lock covers the set only and is released before tracing. insert reports false
            // for a name already there, which also drops repeats within one chain.
            std::lock_guard lock(mutex);
            if (!warned.insert(issuer).second)
                continue;
        }
        OpcUa_Trace(OPCUA_TRACE_LEVEL_WARNING,
                    "Certificates issued by %s are accepted without a revocation check: the issuer publishes no "
                    "revocation list",
                    issuer.c_str());
    }
}

}  // namespace

// The OpenSSL store holds the anchors and the revocation lists. The issuer certificates stay
// outside it, because a certificate added to the store would count as trusted.
struct TrustStore::Data {
    std::unique_ptr<X509_STORE, StoreFree> store{X509_STORE_new()};
    std::vector<crypto::Certificate> issuers;
};

TrustStore::TrustStore(const OpcUa_CertificateStoreConfiguration& config) : data_(new Data) {
    const Folders f = FoldersOf(config);
    X509_STORE* store = data_->store.get();
    if (!f.trusted.empty()) {
        for (auto& certificate : certfiles::ReadCertificatesIn(f.trusted))
            X509_STORE_add_cert(store, certificate.get());
    }
    if (!f.issuers.empty())
        data_->issuers = certfiles::ReadCertificatesIn(f.issuers);
    for (const std::string* folder : {&f.trustedCrl, &f.issuerCrl}) {
        if (folder->empty())
            continue;
        for (auto& crl : certfiles::ReadCrlsIn(*folder))
            X509_STORE_add_crl(store, crl.get());
    }
    // A trusted issuer anywhere in the chain (or the certificate itself)
    // anchors it; revocation lists are checked for the whole chain.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL |
                                    X509_V_FLAG_CHECK_SS_SIGNATURE);
    X509_STORE_set_verify_cb(store, &VerifyCallback);
}

TrustStore::~TrustStore() { delete data_; }

// Checks on the supplied certificates run first, then OpenSSL's verification, then the checks that
// need the verified chain. validationCode leaves 0 only when X509_verify_cert fails, so a refusal
// for a weak key or for key usage keeps it at 0.
OpcUa_StatusCode TrustStore::Validate(const uint8_t* der, size_t length, OpcUa_Int32* validationCode) const {
    if (validationCode != nullptr)
        *validationCode = 0;
    size_t consumed = 0;
    crypto::Certificate leaf = crypto::ParseCertificate(der, length, &consumed);
    if (leaf == nullptr)
        return OpcUa_BadCertificateInvalid;
    std::vector<crypto::Certificate> chain;
    // Each round parses one certificate and advances by its size: with a 900 byte certificate
    // followed by an 800 byte issuer, consumed goes from 900 to 1700 and the loop ends. Trailing
    // bytes that do not parse make the whole input invalid.
    while (consumed < length) {
        size_t more = 0;
        crypto::Certificate next = crypto::ParseCertificate(der + consumed, length - consumed, &more);
        if (next == nullptr)
            return OpcUa_BadCertificateInvalid;
        chain.push_back(std::move(next));
        consumed += more;
    }
    if (IsWeak(leaf.get()))
        return OpcUa_BadCertificateInvalid;
    for (auto& c : chain) {
        if (IsWeak(c.get()))
            return OpcUa_BadCertificateInvalid;
    }
    // A self-issued certificate must carry its own valid signature, whether
    // or not the trust list anchors it.
    if (X509_NAME_cmp(X509_get_subject_name(leaf.get()), X509_get_issuer_name(leaf.get())) == 0 &&
        X509_verify(leaf.get(), X509_get0_pubkey(leaf.get())) != 1) {
        return OpcUa_BadCertificateInvalid;
    }

    // Material for building the chain, not anchors. sk_X509_push takes no reference and StackFree
    // frees only the stack, so chain and data_->issuers keep ownership and must outlive it.
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    for (auto& c : chain)
        sk_X509_push(untrusted.get(), c.get());
    for (auto& c : data_->issuers)
        sk_X509_push(untrusted.get(), c.get());
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (ctx == nullptr || X509_STORE_CTX_init(ctx.get(), data_->store.get(), leaf.get(), untrusted.get()) != 1) {
        return OpcUa_BadOutOfMemory;
    }
    IssuersWithoutList withoutList;
    // VerifyCallback reads this pointer back and fills the list. It has to be set after
    // X509_STORE_CTX_init, which starts the context's application data afresh.
    X509_STORE_CTX_set_app_data(ctx.get(), &withoutList);
    if (X509_verify_cert(ctx.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(ctx.get());
        if (validationCode != nullptr)
            *validationCode = error;
        return StatusOf(error, X509_STORE_CTX_get_error_depth(ctx.get()));
    }
    // Issuers from our own stores are held to the same floor; a trusted root's
    // signature on itself proves nothing and is not looked at.
    STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(ctx.get());
    // Starts at 1 because the certificate itself was tested above. With certificate, intermediate
    // and root, index 2 is the root and skips the digest test; a trusted intermediate that ends
    // the chain is not self-issued, so its signature is still tested.
    for (int i = 1; i < sk_X509_num(verified); ++i) {
        X509* issuer = sk_X509_value(verified, i);
        const bool root = i + 1 == sk_X509_num(verified) &&
                          X509_NAME_cmp(X509_get_subject_name(issuer), X509_get_issuer_name(issuer)) == 0;
        if (IsWeak(issuer, !root))
            return OpcUa_BadCertificateInvalid;
    }
    // Application certificates sign and carry keys for encryption.
    const uint32_t usage = X509_get_key_usage(leaf.get());
    if (usage != UINT32_MAX && ((usage & KU_DIGITAL_SIGNATURE) == 0 || (usage & KU_KEY_ENCIPHERMENT) == 0)) {
        return OpcUa_BadCertificateUseNotAllowed;
    }
    WarnOfIssuersWithoutList(withoutList);
    return OpcUa_Good;
}

OpcUa_StatusCode Validate(const OpcUa_CertificateStoreConfiguration& config, const uint8_t* der, size_t length) {
    if (config.PkiType == OpcUa_PKI_Type_None)
        return OpcUa_Good;
    TrustStore store(config);
    return store.Validate(der, length, nullptr);
}

}  // namespace pexol::uastack::pki

namespace {

using pexol::uastack::pki::TrustStore;

// The provider's own copy of the configuration.
struct ProviderConfig {
    // Its location pointers lead into the three strings beside it, so a ProviderConfig must stay
    // where it was allocated; a copy's pointers would still aim at the first one's strings.
    OpcUa_CertificateStoreConfiguration record{};
    std::string trusted, crl, issuers;
};

const OpcUa_CertificateStoreConfiguration* ConfigOf(OpcUa_PKIProvider* provider) {
    if (provider == nullptr || provider->Handle == nullptr)
        return nullptr;
    return &static_cast<ProviderConfig*>(provider->Handle)->record;
}

// The caller owns the new store and gives it back through CloseStore. An earlier handle in *store
// is overwritten, so it has to be closed first.
OpcUa_StatusCode OpenStore(OpcUa_PKIProvider* provider, OpcUa_Handle* store) {
    const auto* config = ConfigOf(provider);
    if (config == nullptr || store == nullptr)
        return OpcUa_BadInvalidArgument;
    *store = new TrustStore(*config);
    return OpcUa_Good;
}

OpcUa_StatusCode ValidateCertificate(OpcUa_PKIProvider* provider, OpcUa_ByteString* certificate, OpcUa_Handle store,
                                     OpcUa_Int32* validationCode) {
    const auto* config = ConfigOf(provider);
    if (config == nullptr || store == nullptr || certificate == nullptr)
        return OpcUa_BadInvalidArgument;
    if (certificate->Data == nullptr || certificate->Length <= 0)
        return OpcUa_BadCertificateInvalid;
    if (config->PkiType == OpcUa_PKI_Type_None)
        return OpcUa_BadCertificateUntrusted;
    return static_cast<TrustStore*>(store)->Validate(certificate->Data, static_cast<size_t>(certificate->Length),
                                                     validationCode);
}

// Needs the provider still configured: after OpcUa_PKIProvider_Delete it returns
// BadInvalidArgument and the store stays allocated, so close stores first. A second close finds a
// null handle and deletes nothing.
OpcUa_StatusCode CloseStore(OpcUa_PKIProvider* provider, OpcUa_Handle* store) {
    if (ConfigOf(provider) == nullptr || store == nullptr)
        return OpcUa_BadInvalidArgument;
    delete static_cast<TrustStore*>(*store);
    *store = nullptr;
    return OpcUa_Good;
}

}  // namespace

extern "C" {

OpcUa_StatusCode OpcUa_PKIProvider_Create(OpcUa_Void* pCertificateStoreConfig, OpcUa_PKIProvider* pProvider) {
    if (pCertificateStoreConfig == nullptr || pProvider == nullptr)
        return OpcUa_BadInvalidArgument;
    // Zeroed before the type is checked, so after a refused type the provider has a null Handle
    // and can still be given to OpcUa_PKIProvider_Delete.
    std::memset(pProvider, 0, sizeof *pProvider);
    const auto& given = *static_cast<const OpcUa_CertificateStoreConfiguration*>(pCertificateStoreConfig);
    if (given.PkiType != OpcUa_PKI_Type_None && given.PkiType != OpcUa_PKI_Type_Directory &&
        given.PkiType != OpcUa_PKI_Type_OsStore) {
        return OpcUa_BadInvalidArgument;
    }
    auto copy = std::make_unique<ProviderConfig>();
    copy->trusted = given.CertificateTrustListLocation != nullptr ? given.CertificateTrustListLocation : "";
    copy->crl = given.CertificateRevocationListLocation != nullptr ? given.CertificateRevocationListLocation : "";
    copy->issuers = given.CertificateUntrustedListLocation != nullptr ? given.CertificateUntrustedListLocation : "";
    // Brings over the type and flags, but also the caller's location pointers, which the next
    // three lines replace so that the caller may free its strings.
    copy->record = given;
    copy->record.CertificateTrustListLocation = copy->trusted.data();
    copy->record.CertificateRevocationListLocation = copy->crl.data();
    copy->record.CertificateUntrustedListLocation = copy->issuers.data();
    pProvider->Handle = copy.release();
    pProvider->OpenCertificateStore = &OpenStore;
    pProvider->ValidateCertificate = &ValidateCertificate;
    pProvider->CloseCertificateStore = &CloseStore;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_PKIProvider_Delete(OpcUa_PKIProvider* pProvider) {
    if (pProvider == nullptr)
        return OpcUa_BadInvalidArgument;
    delete static_cast<ProviderConfig*>(pProvider->Handle);
    std::memset(pProvider, 0, sizeof *pProvider);
    return OpcUa_Good;
}

}  // extern "C"
