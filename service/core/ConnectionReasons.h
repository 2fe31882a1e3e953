// The words in which the service tells the channel why a connection is not
// up: those it shares with brennic (a status with its name, a server's
// refusal of the secure channel with the file of the certificate it must
// trust), and the loss of a session that was up.
#pragma once

#include <cstdint>
#include <string>

#include "service/skeleton/RefusalReasons.h"
#include "uasdk/client/Session.h"

namespace QvDAS {

// Why a session lost its connection, in words with the status; empty when
// the loss does not say.
std::wstring LossText(Opc::Ua::Sdk::Client::SessionLoss loss, uint32_t status);

}  // namespace QvDAS
