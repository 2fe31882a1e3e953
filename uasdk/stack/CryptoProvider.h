// The asymmetric operations a session needs above the secure channel, for
// one security policy: the client signature, the check of the server's
// signature, nonces, and the user-name token's password secret.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/SharedObject.h"
#include "platform/uastack/opcua_crypto.h"
#include "uasdk/base/ByteString.h"

namespace Opc::Ua {

class CPkiProvider;
class CSignatureData;
class CStackApplication;

// True for the four security policies of the standard, in any letter case.
bool IsKnownSecurityPolicy(const std::wstring& policyUri);

// The XML Encryption URI with which a policy encrypts secrets such as user
// passwords; empty for None and unknown policies.
std::wstring EncryptionAlgorithmOf(const std::wstring& policyUri);

class ICryptoProvider {
public:
    virtual ~ICryptoProvider() = default;
    // Signs certificate + nonce with the own private key.
    virtual void CreateSignature(const CByteString& certificate, const CByteString& nonce,
                                 CSignatureData& signature) = 0;
    // Checks a signature of the given certificate's key over the own
    // certificate + nonce; throws when it does not verify.
    virtual void VerifySignature(const CByteString& nonce, const CByteString& certificate,
                                 const CSignatureData& signature) = 0;
    virtual void CreateNonce(uint32_t length, CByteString& nonce) = 0;
    virtual void EncryptUserPassword(const CByteString& serverCertificate, const CByteString& serverNonce,
                                     const CByteString& password, CByteString& encrypted, std::wstring& algorithm) = 0;
    virtual void DecryptUserPassword(const CByteString& encrypted, const CByteString& nonce,
                                     const std::wstring& algorithm, CByteString& password) = 0;
};

class CCryptoProvider : public ICryptoProvider, public utils::tshared_object<CCryptoProvider> {
public:
    CCryptoProvider(const std::weak_ptr<CStackApplication>& stackApplication,
                    const std::weak_ptr<CPkiProvider>& pkiProvider, const std::wstring& securityPolicyUri);
    ~CCryptoProvider() override;

    void CreateSignature(const CByteString& certificate, const CByteString& nonce, CSignatureData& signature) override;
    void VerifySignature(const CByteString& nonce, const CByteString& certificate,
                         const CSignatureData& signature) override;
    void CreateNonce(uint32_t length, CByteString& nonce) override;
    void EncryptUserPassword(const CByteString& serverCertificate, const CByteString& serverNonce,
                             const CByteString& password, CByteString& encrypted, std::wstring& algorithm) override;
    void DecryptUserPassword(const CByteString& encrypted, const CByteString& nonce, const std::wstring& algorithm,
                             CByteString& password) override;

    // The policy's XML Signature / XML Encryption URIs; empty for others.
    std::wstring GetSignatureAlgorithm() const;
    std::wstring GetEncryptionAlgorithm() const;

    // Releases the stack's provider when the stack application is given;
    // every later operation fails with "Invalid Stack Application.".
    void Detach(const CStackApplication* stackApplication);

private:
    std::shared_ptr<CStackApplication> LockStackApplication();

    std::recursive_mutex m_mutex;
    std::weak_ptr<CStackApplication> m_stackApplication;
    std::weak_ptr<CPkiProvider> m_pkiProvider;
    std::wstring m_securityPolicyUri;
    OpcUa_CryptoProvider m_provider{};
};

}  // namespace Opc::Ua
