// Inside the session: what a decided identity token brings, held until the
// activation takes it over. A logon token not taken over is closed.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/winapi/Sync.h"
#include "uasdk/base/Encodeable.h"
#include "uasdk/server/Session.h"

namespace Opc::Ua::Sdk::Server {

struct CSession::IdentityOutcome {
    IdentityOutcome() = default;
    IdentityOutcome(IdentityOutcome&& other) noexcept
        : token(std::move(other.token)),
          logonToken(std::exchange(other.logonToken, nullptr)),
          identity(std::move(other.identity)),
          mechanism(std::move(other.mechanism)),
          userId(std::move(other.userId)) {}
    IdentityOutcome& operator=(IdentityOutcome&&) = delete;
    IdentityOutcome(const IdentityOutcome&) = delete;
    ~IdentityOutcome() {
        if (logonToken != nullptr)
            CloseHandle(logonToken);
    }

    // A copy of the accepted token.
    std::shared_ptr<IEncodeable> token;
    // The user's logon; null for identities without one.
    HANDLE logonToken = nullptr;
    SessionIdentity identity;
    // For the security diagnostics; empty: they are left as they are.
    std::wstring mechanism;
    std::wstring userId;
};

}  // namespace Opc::Ua::Sdk::Server
