// Checks a server installs on a session to decide user logons itself. A
// check rejects by throwing; what it answers is taken as the user id.
#pragma once

#include <string>

namespace Opc::Ua {
class CIssuedIdentityToken;
}

namespace Opc::Ua::Sdk::Server {

class ICheckUserIdentity {
public:
    virtual ~ICheckUserIdentity() = default;
};

// Decides user name tokens as they arrive (the name not split).
class ICheckUserPassword : public virtual ICheckUserIdentity {
public:
    virtual void CheckUserPassword(std::wstring& userId, const std::wstring& userName,
                                   const std::wstring& password) = 0;
};

// Decides user name tokens after the name was split into domain and user.
class ICheckDomainUserPassword : public virtual ICheckUserIdentity {
public:
    virtual void CheckDomainUserPassword(std::wstring& userId, const std::wstring& domain, const std::wstring& user,
                                         const std::wstring& password) = 0;
};

// Decides issued tokens; without it a session refuses them.
class ICheckIssuedToken : public virtual ICheckUserIdentity {
public:
    virtual void CheckIssuedToken(std::wstring& userId, const CIssuedIdentityToken& token) = 0;
};

}  // namespace Opc::Ua::Sdk::Server
