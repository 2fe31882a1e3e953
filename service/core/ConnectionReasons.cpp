/*
 * Turns the kind of a session loss into a sentence and appends the status text where there is one.
 */
#include "service/core/ConnectionReasons.h"

using Opc::Ua::Sdk::Client::SessionLoss;

namespace QvDAS {

std::wstring LossText(SessionLoss loss, uint32_t status) {
    const std::wstring code = StatusText(status);
    // The comma belongs to the tail, so an empty status text leaves the sentence without a
    // dangling separator.
    const std::wstring tail = code.empty() ? L"" : L", " + code;
    switch (loss) {
        case SessionLoss::ChannelClosedByServer:
            return L"the channel was closed by the server" + tail;
        case SessionLoss::ServerSilent:
            return L"the server stopped answering" + tail;
        case SessionLoss::NetworkLost:
            return L"the network connection to the server was lost" + tail;
        case SessionLoss::SessionEnded:
            return L"the server ended the session" + tail;
        // The status is dropped here too: without a known kind of loss there is no sentence for it
        // to follow.
        default:
            return {};
    }
}

}  // namespace QvDAS
