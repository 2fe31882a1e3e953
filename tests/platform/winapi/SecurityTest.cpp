// Logon through the installed checker, token duplicates, per-thread
// impersonation, and the system's error texts.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/winapi/MessageText.h"
#include "platform/winapi/Security.h"
#include "platform/winapi/Sync.h"

namespace {

// Installs a fixed user table for one test and refuses everyone after it.
class UserTable {
public:
    // The checker receives the domain before the user, while LogonUserW takes the user first; keep
    // this in mind when adding a row. Matching is exact, so "pw-u" logs on and "PW-U" does not.
    UserTable() {
        winapi::SetLogonChecker([](const std::wstring& domain, const std::wstring& user, const std::wstring& password) {
            return (domain == L"DOM" && user == L"u" && password == L"pw-u") ||
                   (domain.empty() && user == L"local" && password == L"pw-local");
        });
    }
    // Takes the checker out again. LogonTest begins by expecting a refusal with no checker
    // installed, so one left behind would break it when the tests run in another order or are
    // repeated.
    ~UserTable() { winapi::SetLogonChecker({}); }
    // A copy's destructor would remove the checker while the first object still relies on it.
    UserTable(const UserTable&) = delete;
    UserTable& operator=(const UserTable&) = delete;
};

TEST(LogonTest, OnlyTheInstalledCheckerLetsAUserOn) {
    // Starts non-null, so the null check below proves that the failed call itself cleared the
    // output.
    HANDLE token = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(LogonUserW(L"u", L"DOM", L"pw-u", LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token))
        << "no checker installed: everyone is refused";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOGON_FAILURE));
    EXPECT_EQ(token, nullptr);

    // Installed only now: the refusal above needs a process without a checker.
    UserTable users;
    struct Case {
        const wchar_t* user;
        const wchar_t* domain;
        const wchar_t* password;
        DWORD logonType;
        LONG error;  // ERROR_SUCCESS: logged on
    };
    // The first two rows match the table, one with a domain and one with an empty domain. The next
    // three each spoil one part of a good logon and get a plain refusal. A null domain and logon
    // type 99 are parameter errors instead, even though the last row's credentials are right.
    const Case cases[] = {
        {L"u", L"DOM", L"pw-u", LOGON32_LOGON_NETWORK, ERROR_SUCCESS},
        {L"local", L"", L"pw-local", LOGON32_LOGON_NETWORK, ERROR_SUCCESS},
        {L"u", L"DOM", L"PW-U", LOGON32_LOGON_NETWORK, ERROR_LOGON_FAILURE},
        {L"u", L"", L"pw-u", LOGON32_LOGON_NETWORK, ERROR_LOGON_FAILURE},
        {L"u", L"DOM", L"", LOGON32_LOGON_NETWORK, ERROR_LOGON_FAILURE},
        {L"u", nullptr, L"pw-u", LOGON32_LOGON_NETWORK, ERROR_INVALID_PARAMETER},
        {L"u", L"DOM", L"pw-u", 99, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        HANDLE handle = nullptr;
        const BOOL done = LogonUserW(c.user, c.domain, c.password, c.logonType, LOGON32_PROVIDER_DEFAULT, &handle);
        if (c.error == ERROR_SUCCESS) {
            // An assertion, since the lines below close the handle and need a real one.
            ASSERT_TRUE(done) << c.user;
            EXPECT_NE(handle, nullptr);
            EXPECT_TRUE(CloseHandle(handle));
        } else {
            EXPECT_FALSE(done) << c.user << " " << c.password;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.user << " " << c.password;
            EXPECT_EQ(handle, nullptr);
        }
    }
}

// Follows one token through its life: log on, duplicate, close the original, impersonate with the
// duplicate, close that too, then revert. After each step the impersonated name shows what is
// still in force.
TEST(ImpersonationTest, ActsOnTheCallingThreadOnlyAndOutlivesTheHandle) {
    UserTable users;
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(L"u", L"DOM", L"pw-u", LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token));
    HANDLE duplicate = nullptr;
    ASSERT_TRUE(DuplicateToken(token, SecurityImpersonation, &duplicate));
    EXPECT_NE(duplicate, token);
    // The original goes before the duplicate is used, so the impersonation below proves that the
    // duplicate stands on its own.
    ASSERT_TRUE(CloseHandle(token));

    // An empty name means that the thread is not impersonating anyone.
    EXPECT_EQ(winapi::ImpersonatedUser(), L"");
    ASSERT_TRUE(ImpersonateLoggedOnUser(duplicate));
    EXPECT_EQ(winapi::ImpersonatedUser(), L"DOM\\u");
    // The "unset" value tells a thread that saw no impersonation from one that never stored its
    // result. The join makes the string ready to read.
    std::wstring seenElsewhere = L"unset";
    std::thread([&] { seenElsewhere = winapi::ImpersonatedUser(); }).join();
    EXPECT_EQ(seenElsewhere, L"") << "another thread still acts as the process";

    ASSERT_TRUE(CloseHandle(duplicate));
    EXPECT_EQ(winapi::ImpersonatedUser(), L"DOM\\u") << "closing the handle does not end the impersonation";
    EXPECT_TRUE(RevertToSelf());
    EXPECT_EQ(winapi::ImpersonatedUser(), L"");
    EXPECT_TRUE(RevertToSelf()) << "reverting twice is harmless";
}

TEST(ImpersonationTest, HandlesThatAreNoTokensAreRefused) {
    // A valid handle of another kind: the refusals below must come from checking what the handle
    // refers to, not merely whether it is open.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE duplicate = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(DuplicateToken(event, SecurityImpersonation, &duplicate));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(duplicate, nullptr);
    EXPECT_FALSE(ImpersonateLoggedOnUser(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ImpersonateLoggedOnUser(nullptr));
    EXPECT_EQ(winapi::ImpersonatedUser(), L"");

    // A real token is needed here, so that level 7, which is outside the enumeration, is the sole
    // reason for the refusal.
    UserTable users;
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(L"u", L"DOM", L"pw-u", LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token));
    EXPECT_FALSE(DuplicateToken(token, static_cast<SECURITY_IMPERSONATION_LEVEL>(7), &duplicate));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_IMPERSONATION_LEVEL));
    CloseHandle(token);
    CloseHandle(event);
}

TEST(MessageTextTest, SystemTextsByLanguage) {
    // The width mask drops the line break at the end of a text. The row without it expects "Access
    // is denied." followed by CR and LF, 19 characters in place of 17.
    constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    struct Case {
        DWORD flags;
        DWORD code;
        DWORD language;
        // The size told to the call, not that of the array, which stays 2048. A row can therefore
        // claim 5 characters for a text of 24 and see the refusal.
        DWORD size;
        const char* text;  // null: fails
        LONG error;
    };
    // Language 0 and 1033 give the same text. Language 1031 and the unknown code 0x12345 fail with
    // different errors, so a caller can tell a missing language from a missing message.
    const Case cases[] = {
        {kFlags, ERROR_INVALID_HANDLE, 0, 2048, "The handle is not valid.", 0},
        {kFlags, ERROR_INVALID_HANDLE, 1033, 2048, "The handle is not valid.", 0},
        {FORMAT_MESSAGE_FROM_SYSTEM, ERROR_ACCESS_DENIED, 0, 2048, "Access is denied.\r\n", 0},
        {kFlags, ERROR_INVALID_HANDLE, 1031, 2048, nullptr, ERROR_RESOURCE_LANG_NOT_FOUND},
        {kFlags, 0x12345, 0, 2048, nullptr, ERROR_MR_MID_NOT_FOUND},
        {kFlags, ERROR_INVALID_HANDLE, 0, 5, nullptr, ERROR_INSUFFICIENT_BUFFER},
        {FORMAT_MESSAGE_FROM_STRING, ERROR_INVALID_HANDLE, 0, 2048, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so a call that reports success without writing is caught by the
        // comparison.
        char buffer[2048] = "untouched";
        const DWORD length = FormatMessageA(c.flags, nullptr, c.code, c.language, buffer, c.size, nullptr);
        if (c.text != nullptr) {
            EXPECT_EQ(std::string(buffer), c.text) << c.code;
            // The returned length leaves out the closing NUL.
            EXPECT_EQ(length, std::string(c.text).size());
        } else {
            EXPECT_EQ(length, 0u) << c.code << " " << c.language;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.code << " " << c.language;
        }
    }
}

}  // namespace

namespace {

// The worker impersonates, publishes its thread id as step 1 and waits. The main thread then ends
// that impersonation through a thread handle and sets step 2, after which the worker records whom
// it acts as.
TEST(ImpersonationTest, AnotherThreadsImpersonationEndsThroughItsHandle) {
    UserTable users;
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(L"u", L"DOM", L"pw-u", LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token));
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex, and moves from 0 to 1 to 2. Both waits test it, so a notification sent
    // before the other side waits is not lost.
    int step = 0;
    DWORD workerId = 0;
    std::wstring seenAfterRevert = L"unset";
    std::thread worker([&] {
        ImpersonateLoggedOnUser(token);
        std::unique_lock lock(mutex);
        // Stored before step becomes 1, because the main thread reads it as soon as it sees that
        // step.
        workerId = GetCurrentThreadId();
        step = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return step == 2; });
        seenAfterRevert = winapi::ImpersonatedUser();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return step == 1; });
    }
    // The caller impersonates as well, so the check after the join can tell whether clearing the
    // worker's token also touched the calling thread.
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    // Opened while the worker is still waiting: once it has ended, its id no longer opens, as the
    // end of the test shows.
    HANDLE thread = OpenThread(THREAD_SET_THREAD_TOKEN, FALSE, workerId);
    ASSERT_NE(thread, nullptr);
    // A null token ends the impersonation of the thread behind the handle. In Win32 a null first
    // argument would mean the calling thread instead.
    EXPECT_TRUE(SetThreadToken(&thread, nullptr));
    {
        std::lock_guard lock(mutex);
        step = 2;
    }
    changed.notify_all();
    worker.join();
    EXPECT_EQ(seenAfterRevert, L"");
    EXPECT_EQ(winapi::ImpersonatedUser(), L"DOM\\u") << "the calling thread is left as it was";
    EXPECT_TRUE(SetThreadToken(&thread, nullptr)) << "an ended thread has nothing left to revert";
    CloseHandle(thread);
    EXPECT_EQ(OpenThread(THREAD_SET_THREAD_TOKEN, FALSE, workerId), nullptr);
    // Tests share this thread, and others expect it to start without an impersonation.
    RevertToSelf();
    CloseHandle(token);
}

}  // namespace
