/*
 * Keeps each thread's current session in a thread-local weak pointer; nested scopes save and
 * restore it, so they must end in reverse order.
 */
#include "uasdk/nodes/SessionSec.h"

#include <utility>

namespace Opc::Ua::Sdk::Server {

namespace {
thread_local std::weak_ptr<ISessionSec> t_current;
}

std::shared_ptr<ISessionSec> ISessionSec::GetCurrent() { return t_current.lock(); }

CSessionSecScope::CSessionSecScope(const std::weak_ptr<ISessionSec>& session) : m_previous(std::move(t_current)) {
    t_current = session;
}

CSessionSecScope::~CSessionSecScope() { t_current = std::move(m_previous); }

}  // namespace Opc::Ua::Sdk::Server
