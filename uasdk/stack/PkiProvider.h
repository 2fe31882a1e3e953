// The application's own certificate and private key, and the binding of
// the configured certificate stores to the stack's PKI provider.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "framework/SharedObject.h"
#include "platform/uastack/opcua_pki.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/stack/SecuredApplication.h"

namespace Opc::Ua {

namespace Sdk {
struct CertificateDescriptor;
}

class IPkiProvider {
public:
    virtual ~IPkiProvider() = default;
    virtual std::wstring get_CertificateStoreType() = 0;
    virtual std::wstring get_CertificateStorePath() = 0;
    // A copy of the own certificate; empty when none is held.
    virtual CByteString get_ApplicationCertificate() = 0;
    virtual void CreateSelfSignedCertificate(const Sdk::CertificateDescriptor& descriptor) = 0;
    virtual void AddToTrustedStore(const OpcUa_ByteString& certificate) = 0;
    // Answers the file the copy went to.
    virtual std::wstring AddToRejectedStore(const OpcUa_ByteString& certificate) = 0;
    // Throws CStatusCodeException with the validation's code when the
    // certificate is not trusted or not valid.
    virtual void ValidateCertificate(const OpcUa_ByteString& certificate, int32_t& validationCode) = 0;
};

class CPkiProvider : public IPkiProvider, public utils::tshared_object<CPkiProvider> {
public:
    explicit CPkiProvider(const CSecuredApplication& securedApplication);
    ~CPkiProvider() override;

    void EnsureOpen();
    void Close();
    void Open();

    std::wstring get_CertificateStoreType() override;
    std::wstring get_CertificateStorePath() override;
    CByteString get_ApplicationCertificate() override;
    void CreateSelfSignedCertificate(const Sdk::CertificateDescriptor& descriptor) override;
    void AddToTrustedStore(const OpcUa_ByteString& certificate) override;
    std::wstring AddToRejectedStore(const OpcUa_ByteString& certificate) override;
    void ValidateCertificate(const OpcUa_ByteString& certificate, int32_t& validationCode) override;

    // What the channel and the endpoint hand to the stack; they stay valid
    // while the provider is open.
    const OpcUa_ByteString* GetCertificate() const { return &m_certificate; }
    const OpcUa_Key* GetPrivateKey() const { return &m_privateKey; }
    OpcUa_CertificateStoreConfiguration* GetPkiConfiguration() { return &m_pkiConfiguration; }
    // The provider's copy of the settings, with the thumbprint and the
    // application URI of the certificate it holds.
    const CSecuredApplication& GetSecuredApplication() const { return m_securedApplication; }

    // The trust list of the local discovery server, from its INI file, else
    // from its XML configuration. Good or BadInternalError; never throw.
    static uint32_t GetLdsTrustedPeerStorePath(std::wstring& path);
    static uint32_t GetLdsTrustedPeerStorePathFromINI(std::wstring& path);
    static uint32_t GetLdsTrustedPeerStorePathFromXML(std::wstring& path);
    static uint32_t WinCopyCertificateToLdsTrustedPeerStore(const OpcUa_ByteString& certificate);

    // The signature hash in bits for a SignatureAlgorithm text, and the key
    // file format for a FileFormat setting.
    static uint32_t SignatureHashBits(const std::wstring& algorithm);
    static uint32_t CertificateFileFormat(int32_t fileFormat);

private:
    // The store folders of a Directory configuration (own, trusted, issuer,
    // rejected, with their certs, crl and private folders).
    void CreateStoreFolders();
    void ReadApplicationCertificate();
    void ReadCertificateInfo(const OpcUa_ByteString& certificate);
    void ClearConfiguration();
    void ClearCredentials();
    // Answers the file written.
    std::wstring SaveInStore(const std::wstring& storePath, const OpcUa_ByteString& certificate, const char* message);

    std::mutex m_openMutex;
    CSecuredApplication m_securedApplication;
    OpcUa_PKIProvider m_provider{};
    OpcUa_CertificateStoreConfiguration m_pkiConfiguration{};
    OpcUa_ByteString m_certificate{};
    OpcUa_Key m_privateKey{};
    bool m_opened = false;
};

}  // namespace Opc::Ua
