// The words in which the service tells the channel why a connection is not
// up: a status with its name, a server's refusal of the secure channel with
// the file of korvex's certificate it must trust, and the loss of a session
// that was up.
#pragma once

#include <cstdint>
#include <string>

#include "uasdk/client/Session.h"

namespace QvDAS {

// The status's name, then its code in hexadecimal within parentheses;
// empty for no status.
std::wstring StatusText(uint32_t status);
// A server's refusal of the secure channel that a certificate it does not
// trust gives: the security checks, and the certificate and policy codes.
bool IsChannelRefusal(uint32_t status);
// The file of korvex's own certificate, as the user hands it to a server:
// the one in the own store's certs folder holding the certificate in use.
std::wstring OwnCertificateFile();
// Why a session lost its connection, in words with the status; empty when
// the loss does not say.
std::wstring LossText(Opc::Ua::Sdk::Client::SessionLoss loss, uint32_t status);

}  // namespace QvDAS
