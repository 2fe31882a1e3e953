// CServerRefusedException: a server this client refused itself as it made
// a secured session.
#pragma once

#include <string>

#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {

// The client itself refused the server while a secured session was
// created: the server's answer did not match what discovery said of it.
// Carries what differed, so that the user is told it was this side that
// refused and why; `expected` is what discovery gave, `found` what the
// answer held (the application URIs; for the endpoints, the one chosen).
class CServerRefusedException : public CStatusCodeException {
public:
    enum class Mismatch {
        ApplicationUri,  // the certificate names another application URI (BadCertificateUriInvalid)
        Certificate,     // another certificate than the endpoint's (BadSecurityChecksFailed)
        Endpoints,       // the endpoints listed lack the one chosen (BadSecurityChecksFailed)
    };
    CServerRefusedException(Mismatch mismatch, std::wstring expected, std::wstring found, const char* detail);
    Mismatch GetMismatch() const noexcept { return m_mismatch; }
    const std::wstring& GetExpected() const noexcept { return m_expected; }
    const std::wstring& GetFound() const noexcept { return m_found; }

private:
    Mismatch m_mismatch;
    std::wstring m_expected;
    std::wstring m_found;
};

}  // namespace Opc::Ua
