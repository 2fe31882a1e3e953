/*
 * Holds access tokens, thread handles and the identity each thread impersonates. LogonUserW asks
 * the installed checker and, when it agrees, puts a token object behind a new handle;
 * DuplicateToken makes a second object with the same names. The impersonation calls all end in
 * SetThreadToken, which turns handles into objects and stores the token in a process-wide map by
 * thread id, where ImpersonatedUser looks up its own thread. A thread becomes known through a
 * thread_local entry that also removes its token when the thread ends. The checker and the thread
 * tables have separate mutexes.
 */
#include "platform/winapi/Security.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/winapi/Handle.h"
#include "platform/winapi/Sync.h"

namespace {

// The names are fixed at construction, so several threads can share one token and read it without
// a lock.
class AccessToken : public winapi::KernelObject {
public:
    AccessToken(std::wstring domain, std::wstring user) : m_domain(std::move(domain)), m_user(std::move(user)) {}
    std::wstring Name() const { return m_domain.empty() ? m_user : m_domain + L"\\" + m_user; }
    const std::wstring& Domain() const { return m_domain; }
    const std::wstring& User() const { return m_user; }

private:
    std::wstring m_domain;
    std::wstring m_user;
};

// Holds the id alone, not the thread: an open handle does not notice the thread's end, so
// SetTokenOf looks the id up again when the handle is used.
class ThreadObject : public winapi::KernelObject {
public:
    explicit ThreadObject(DWORD id) : m_id(id) {}
    DWORD Id() const { return m_id; }

private:
    DWORD m_id;
};

struct CheckerSlot {
    std::mutex mutex;
    std::shared_ptr<const winapi::LogonChecker> checker;
};

CheckerSlot& Checker() {
    static CheckerSlot slot;
    return slot;
}

// Each living thread's impersonated token (its own reference, so closing
// the handle that made it does not end the impersonation), reachable from
// other threads through SetThreadToken.
struct ThreadTokens {
    std::mutex mutex;
    std::map<DWORD, std::shared_ptr<const AccessToken>> tokens;
    // Counts the ThreadEntry objects per id; SetTokenOf stores a token just for ids found here.
    std::map<DWORD, int> living;
};

ThreadTokens& Threads() {
    static ThreadTokens* threads = new ThreadTokens;  // outlives every thread's exit
    return *threads;
}

// A thread is known from its first use of this layer until it ends; a
// later thread that gets the same id starts as the process.
struct ThreadEntry {
    ThreadEntry() : id(GetCurrentThreadId()) {
        ThreadTokens& threads = Threads();
        std::lock_guard lock(threads.mutex);
        ++threads.living[id];
    }
    ~ThreadEntry() {
        ThreadTokens& threads = Threads();
        std::lock_guard lock(threads.mutex);
        threads.tokens.erase(id);
        if (--threads.living[id] <= 0)
            threads.living.erase(id);
    }
    DWORD id;
};

// The first call on a thread builds its entry, later ones return the id. It has to come before
// SetTokenOf for the calling thread, which ignores ids it does not know.
DWORD EnterCurrentThread() {
    thread_local ThreadEntry entry;
    return entry.id;
}

// A null token erases the map entry, so having no entry is what "acts as the process" means here.
// For an ended thread nothing is stored, since no ThreadEntry destructor would be left to remove
// it.
void SetTokenOf(DWORD threadId, std::shared_ptr<const AccessToken> token) {
    ThreadTokens& threads = Threads();
    std::lock_guard lock(threads.mutex);
    if (threads.living.count(threadId) == 0)
        return;
    if (token)
        threads.tokens[threadId] = std::move(token);
    else
        threads.tokens.erase(threadId);
}

// Null when the object behind the handle is of another kind, such as a thread handle passed as a
// token.
template <class T>
std::shared_ptr<T> ObjectOf(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(winapi::FindHandle(handle));
}

BOOL Fail(LONG error) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
}

}  // namespace

BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD, PHANDLE token) {
    if (token == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    *token = nullptr;
    if (user == nullptr || domain == nullptr || password == nullptr ||
        (logonType != LOGON32_LOGON_NETWORK && logonType != LOGON32_LOGON_INTERACTIVE))
        return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<const winapi::LogonChecker> checker;
    {
        // Copying the shared pointer lets the checker run after the lock is gone: a slow one does
        // not block SetLogonChecker, and one replaced meanwhile lives until this call is done with
        // it.
        CheckerSlot& slot = Checker();
        std::lock_guard lock(slot.mutex);
        checker = slot.checker;
    }
    if (!checker || !(*checker)(domain, user, password))
        return Fail(ERROR_LOGON_FAILURE);
    *token = winapi::AddHandle(std::make_shared<AccessToken>(domain, user));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DuplicateToken(HANDLE token, SECURITY_IMPERSONATION_LEVEL level, PHANDLE duplicate) {
    if (duplicate == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    *duplicate = nullptr;
    if (level < SecurityAnonymous || level > SecurityDelegation)
        return Fail(ERROR_BAD_IMPERSONATION_LEVEL);
    const auto original = ObjectOf<AccessToken>(token);
    if (!original)
        return Fail(ERROR_INVALID_HANDLE);
    *duplicate = winapi::AddHandle(std::make_shared<AccessToken>(original->Domain(), original->User()));
    return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
    // SetThreadToken takes a null token as a return to the process, so the handle must prove to be
    // a token here first.
    if (!ObjectOf<AccessToken>(token))
        return Fail(ERROR_INVALID_HANDLE);
    return SetThreadToken(nullptr, token);
}

BOOL RevertToSelf() { return SetThreadToken(nullptr, nullptr); }

HANDLE OpenThread(DWORD, BOOL, DWORD threadId) {
    {
        ThreadTokens& threads = Threads();
        std::lock_guard lock(threads.mutex);
        if (threads.living.count(threadId) == 0 && threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    return winapi::AddHandle(std::make_shared<ThreadObject>(threadId));
}

BOOL SetThreadToken(PHANDLE thread, HANDLE token) {
    DWORD threadId = 0;
    if (thread == nullptr) {
        threadId = EnterCurrentThread();
    } else {
        const auto target = ObjectOf<ThreadObject>(*thread);
        if (!target)
            return Fail(ERROR_INVALID_HANDLE);
        threadId = target->Id();
    }
    std::shared_ptr<AccessToken> found;
    if (token != nullptr) {
        found = ObjectOf<AccessToken>(token);
        if (!found)
            return Fail(ERROR_INVALID_HANDLE);
    }
    // Both handles are resolved before the table is touched, so a bad one leaves the thread's
    // identity as it was.
    SetTokenOf(threadId, std::move(found));
    return TRUE;
}

namespace winapi {

void SetLogonChecker(LogonChecker checker) {
    // An empty function becomes a null pointer, which LogonUserW reads as a refusal; calling an
    // empty std::function would throw instead.
    auto installed = checker ? std::make_shared<const LogonChecker>(std::move(checker)) : nullptr;
    CheckerSlot& slot = Checker();
    std::lock_guard lock(slot.mutex);
    slot.checker = std::move(installed);
}

std::wstring ImpersonatedUser() {
    // The name is copied under the lock because another thread may replace this thread's token at
    // the same time.
    const DWORD id = EnterCurrentThread();
    ThreadTokens& threads = Threads();
    std::lock_guard lock(threads.mutex);
    const auto found = threads.tokens.find(id);
    return found != threads.tokens.end() ? found->second->Name() : std::wstring();
}

}  // namespace winapi
