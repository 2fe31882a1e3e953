#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Opc::Ua {

// ValidationMode bits; UseDefaultOptions is the default of every store.
inline constexpr int32_t ValidationUseDefaultOptions = 32;

// One certificate: where it is kept and how it is checked.
class CCertificateIdentifier {
public:
    virtual ~CCertificateIdentifier() = default;

    std::wstring StoreType;
    std::wstring StorePath;
    std::wstring SubjectName;
    std::wstring Thumbprint;
    std::vector<uint8_t> RawData;
    int32_t ValidationOptions = ValidationUseDefaultOptions;
    std::vector<uint8_t> OfflineRevocationList;
    std::wstring OnlineRevocationList;
};

// A certificate store: "Directory" (a folder) or "Windows" (the operating
// system's store); the PKI provider checks the type.
struct CCertificateStoreIdentifier {
    std::wstring StoreType = L"Directory";
    std::wstring StorePath;
    int32_t ValidationOptions = ValidationUseDefaultOptions;
};

struct SecurityProfile {
    std::wstring ProfileUri;
    bool Enabled = false;
};

// The application's identity and certificate stores, from the section
// "SecuredApplication". ApplicationType holds an ApplicationType value.
class CSecuredApplication {
public:
    virtual ~CSecuredApplication() = default;

    std::wstring ApplicationName;
    std::wstring ApplicationUri;
    int32_t ApplicationType = 0;
    std::wstring ProductName;
    std::wstring ConfigurationMode;
    std::wstring LastExportTime;
    std::wstring ConfigurationFile;  // the file the settings were read from
    std::wstring ModulePath;         // the program's path
    CCertificateIdentifier ApplicationCertificate;
    CCertificateStoreIdentifier TrustedCertificateStore;
    std::vector<CCertificateIdentifier> TrustedCertificates;
    CCertificateStoreIdentifier IssuerCertificateStore;
    std::vector<CCertificateIdentifier> IssuerCertificates;
    CCertificateStoreIdentifier RejectedCertificatesStore;
    std::vector<std::wstring> BaseAddresses;
    std::vector<SecurityProfile> SecurityProfileUris;
};

}  // namespace Opc::Ua
