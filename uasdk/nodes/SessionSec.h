// The server session a thread is serving. While a service call of a session
// runs, its thread keeps a weak reference to that session, so code deep in
// the call (a condition's comment, for one) finds the user it acts for.
#pragma once

#include <memory>
#include <string>

namespace Opc::Ua::Sdk::Server {

// Who a session acts for: the kind of identity ("Anonymous", "UserName";
// empty for other kinds) and the user name ("Anonymous" for anonymous
// sessions).
struct SessionIdentity {
    std::wstring Kind;
    std::wstring UserName;
};

class ISessionSec {
public:
    virtual ~ISessionSec() = default;
    virtual SessionIdentity GetUserIdentity() = 0;

    // The session the calling thread serves; empty outside a service call.
    static std::shared_ptr<ISessionSec> GetCurrent();
};

// Makes a session the calling thread's current one for the scope's life;
// the one before comes back when it ends (calls may nest).
class CSessionSecScope {
public:
    explicit CSessionSecScope(const std::weak_ptr<ISessionSec>& session);
    ~CSessionSecScope();
    CSessionSecScope(const CSessionSecScope&) = delete;
    CSessionSecScope& operator=(const CSessionSecScope&) = delete;

private:
    std::weak_ptr<ISessionSec> m_previous;
};

}  // namespace Opc::Ua::Sdk::Server
