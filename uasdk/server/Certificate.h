// A DER-encoded X.509 certificate as the SDK passes it around.
#pragma once

#include <string>

#include "uasdk/base/ByteString.h"

namespace Opc::Ua {

class CCertificate : public CByteString {
public:
    CCertificate() = default;
    explicit CCertificate(const CByteString& bytes) : CByteString(bytes) {}

    // The application URI the certificate names (its subjectAltName URI);
    // empty when it names none. A certificate the stack cannot read throws
    // CStatusCodeException with the stack's code, "Could not get
    // ApplicationUri.".
    static std::wstring GetApplicationUri(const CByteString& certificate);
};

}  // namespace Opc::Ua
