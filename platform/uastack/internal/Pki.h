#pragma once
// Certificate validation against a store configuration, shared by the PKI
// provider and the secure channel.

#include <cstddef>
#include <cstdint>

#include "platform/uastack/opcua_pki.h"

namespace pexol::uastack::pki {

// Loads the stores once and validates any number of certificates.
class TrustStore {
public:
    explicit TrustStore(const OpcUa_CertificateStoreConfiguration& config);
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // der holds the certificate, optionally followed by its chain.
    OpcUa_StatusCode Validate(const uint8_t* der, size_t length, OpcUa_Int32* validationCode) const;

private:
    struct Data;
    Data* data_;
};

// One validation against the stores as they are now.
OpcUa_StatusCode Validate(const OpcUa_CertificateStoreConfiguration& config, const uint8_t* der, size_t length);

}  // namespace pexol::uastack::pki
