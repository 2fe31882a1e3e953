// Acting as a logged-on user: while a ticket impersonates, the thread it
// impersonated on acts as the ticket's user. Releasing the ticket ends that,
// on that thread, whichever thread releases it.
#pragma once

#include <memory>
#include <mutex>

#include "framework/SharedObject.h"
#include "platform/winapi/Security.h"

namespace Opc::Ua::Sdk::Server {

class IImpersonationTicket {
public:
    // Makes the calling thread act as the user; answers whether it does.
    virtual bool Impersonate() = 0;
    // The thread the ticket impersonated acts as the process again.
    virtual void Revert() = 0;
    virtual bool IsImpersonating() = 0;
    // A new ticket for the same user, impersonating on the calling thread.
    virtual std::shared_ptr<IImpersonationTicket> Clone() = 0;
    virtual ~IImpersonationTicket() = default;
};

class CImpersonationTicket : public utils::tshared_object<CImpersonationTicket>, public IImpersonationTicket {
public:
    // Duplicates the token (the caller keeps its own) and impersonates on
    // the calling thread. A null token throws BadIdentityTokenInvalid
    // "Client handle is Null"; a failing system call BadResourceUnavailable.
    explicit CImpersonationTicket(HANDLE token);
    // Reverts the impersonated thread and closes the duplicate; a failure
    // to revert is traced, never thrown.
    ~CImpersonationTicket() override;

    bool Impersonate() override;
    void Revert() override;
    bool IsImpersonating() override;
    std::shared_ptr<IImpersonationTicket> Clone() override;

private:
    HANDLE m_token = nullptr;
    bool m_impersonating = false;
    DWORD m_thread = 0;
};

}  // namespace Opc::Ua::Sdk::Server
