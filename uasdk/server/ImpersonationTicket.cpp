/*
 * Lets a thread act as a logged-on user for as long as a ticket impersonates. The ticket owns a
 * duplicate of the token and remembers the one thread it impersonated; Impersonate moves it to the
 * calling thread, and Revert ends it on the remembered thread. Flag and thread id change together
 * under the object's mutex.
 */
#include "uasdk/server/ImpersonationTicket.h"

#include <exception>

#include "framework/Trace.h"
#include "platform/winapi/Sync.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/server/Win32Error.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Server {

namespace {
// Ends the impersonation of the given thread: RevertToSelf on the calling
// thread, the thread's token cleared on another. A thread that has ended
// acts as nobody any more.
void RevertThread(DWORD thread) {
    // RevertToSelf works on the calling thread only, so another thread needs a handle and a
    // cleared token.
    if (thread == GetCurrentThreadId()) {
        if (!RevertToSelf())
            ThrowWin32Error("CImpersonationTicket, RevertToSelf, error %s.");
        return;
    }
    HANDLE handle = OpenThread(THREAD_SET_THREAD_TOKEN, FALSE, thread);
    if (handle == nullptr)
        return;
    const BOOL reverted = SetThreadToken(&handle, nullptr);
    // Saved at once, since CloseHandle may overwrite the last error, and set again before the
    // throw.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!reverted) {
        SetLastError(error);
        ThrowWin32Error("CImpersonationTicket, RevertToSelf, error %s.");
    }
}

}  // namespace

CImpersonationTicket::CImpersonationTicket(HANDLE token) {
    if (token == nullptr)
        throw CStatusCodeException(StatusCodes::BadIdentityTokenInvalid, "Client handle is Null");
    if (!DuplicateToken(token, SecurityImpersonation, &m_token)) {
        m_token = nullptr;
        ThrowWin32Error("CImpersonationTicket, DuplicateToken, error %s.");
    }
    // The destructor does not run for an object whose constructor throws, so the duplicate has to
    // be closed here.
    try {
        Impersonate();
    } catch (...) {
        CloseHandle(m_token);
        throw;
    }
}

CImpersonationTicket::~CImpersonationTicket() {
    if (m_token == nullptr)
        return;
    // An exception leaving a destructor would end the process, so a failure is only traced and the
    // token is still closed.
    try {
        Revert();
    } catch (const std::exception& e) {
        utils::TraceError(L"CImpersonationTicket, the impersonation could not be ended: %hs", e.what());
    }
    CloseHandle(m_token);
}

bool CImpersonationTicket::Impersonate() {
    std::lock_guard lock(object_mutex());
    if (m_token != nullptr) {
        // One thread per ticket: one impersonated elsewhere ends first.
        if (m_impersonating && m_thread != GetCurrentThreadId()) {
            RevertThread(m_thread);
            // Cleared before the next call, so if that throws the ticket does not claim a thread
            // it has already reverted.
            m_impersonating = false;
        }
        if (!ImpersonateLoggedOnUser(m_token))
            ThrowWin32Error("CImpersonationTicket, ImpersonateLoggedOnUser, error %s.");
        m_impersonating = true;
        m_thread = GetCurrentThreadId();
    }
    return m_impersonating;
}

void CImpersonationTicket::Revert() {
    std::lock_guard lock(object_mutex());
    if (!m_impersonating)
        return;
    RevertThread(m_thread);
    m_impersonating = false;
}

bool CImpersonationTicket::IsImpersonating() {
    std::lock_guard lock(object_mutex());
    return m_impersonating;
}

std::shared_ptr<IImpersonationTicket> CImpersonationTicket::Clone() {
    std::lock_guard lock(object_mutex());
    // The constructor duplicates m_token again, so the two tickets close separate handles.
    return utils::create_shared_object<CImpersonationTicket>(m_token)->SharedFromThis<IImpersonationTicket>();
}

}  // namespace Opc::Ua::Sdk::Server
