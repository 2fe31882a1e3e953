// Impersonation tickets: which thread acts as the user, and for how long;
// and the system error texts their failures carry.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "SessionTestSupport.h"
#include "platform/winapi/Sync.h"
#include "tests/support/TraceAssert.h"
#include "uasdk/server/ImpersonationTicket.h"
#include "uasdk/server/Win32Error.h"

namespace Opc::Ua::test {
namespace {

// A logged-on user's token for the test's life.
class LoggedOn {
public:
    // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot be
    // used in a constructor.
    LoggedOn() { EXPECT_TRUE(LogonUserW(L"u", L"DOM", L"pw-\u00fc", LOGON32_LOGON_NETWORK, 0, &token)); }
    ~LoggedOn() { CloseHandle(token); }
    // A copy would close the same handle a second time.
    LoggedOn(const LoggedOn&) = delete;
    LoggedOn& operator=(const LoggedOn&) = delete;
    // Declared so that it exists before the constructor body logs on, and is destroyed after the
    // destructor body has closed the token.
    UserTable users;
    HANDLE token = nullptr;
};

// Creating the ticket already makes the calling thread act as the user; no separate Impersonate
// call is needed.
std::shared_ptr<IImpersonationTicket> TicketOn(HANDLE token) {
    return utils::create_shared_object<CImpersonationTicket>(token)->SharedFromThis<IImpersonationTicket>();
}

TEST(ImpersonationTicketTest, ImpersonatesUntilRevertedOrReleased) {
    LoggedOn user;
    {
        auto ticket = TicketOn(user.token);
        EXPECT_TRUE(ticket->IsImpersonating());
        EXPECT_EQ(winapi::ImpersonatedUser(), L"DOM\\u");
        ticket->Revert();
        EXPECT_FALSE(ticket->IsImpersonating());
        EXPECT_EQ(winapi::ImpersonatedUser(), L"");
        // A reverted ticket is still usable and can impersonate again.
        EXPECT_TRUE(ticket->Impersonate());
        EXPECT_EQ(winapi::ImpersonatedUser(), L"DOM\\u");
        auto clone = ticket->Clone();
        EXPECT_TRUE(clone->IsImpersonating());
        // Releasing the clone reverts the thread although the first ticket is still held: tickets
        // on one thread are not counted.
        clone.reset();
        EXPECT_EQ(winapi::ImpersonatedUser(), L"");
    }
    EXPECT_EQ(winapi::ImpersonatedUser(), L"");
    EXPECT_EQ(StatusOf([] { TicketOn(nullptr); }), 0x80200000u);
}

// The step variable orders the two threads: at 1 the ticket has been handed over, at 2 it has been
// released and the first thread may look at its own identity.
TEST(ImpersonationTicketTest, ReleasedOnAnotherThreadItRevertsTheThreadItImpersonated) {
    LoggedOn user;
    std::mutex mutex;
    std::condition_variable changed;
    int step = 0;
    std::shared_ptr<IImpersonationTicket> handedOver;
    // A start value that is not empty, so that the final check cannot pass if the thread never
    // recorded anything.
    std::wstring firstAfterRelease = L"unset";
    std::thread first([&] {
        auto ticket = TicketOn(user.token);
        std::unique_lock lock(mutex);
        // Moved, not copied: a reference left on this thread would keep the ticket alive past the
        // release on the other one.
        handedOver = std::move(ticket);
        step = 1;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the other thread collect the ticket, and keeps
        // this thread alive until the release has happened.
        changed.wait(lock, [&] { return step == 2; });
        firstAfterRelease = winapi::ImpersonatedUser();
    });
    std::shared_ptr<IImpersonationTicket> ticket;
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return step == 1; });
        ticket = std::move(handedOver);
    }
    // This thread acts as the user through a ticket of its own.
    auto own = TicketOn(user.token);
    // This drops the last reference on a thread other than the one the ticket impersonated, so the
    // ticket has to remember its thread rather than revert the current one.
    ticket.reset();
    EXPECT_EQ(winapi::ImpersonatedUser(), L"DOM\\u") << "the releasing thread keeps its own impersonation";
    {
        std::lock_guard lock(mutex);
        step = 2;
    }
    changed.notify_all();
    first.join();
    EXPECT_EQ(firstAfterRelease, L"") << "the impersonated thread acts as the process again";
    own.reset();
    EXPECT_EQ(winapi::ImpersonatedUser(), L"");
}

TEST(ImpersonationTicketTest, ReleasingAfterTheImpersonatedThreadEndedDoesNotThrow) {
    LoggedOn user;
    std::shared_ptr<IImpersonationTicket> ticket;
    // Joined at once, so the impersonated thread has ended before the ticket is used.
    std::thread([&] { ticket = TicketOn(user.token); }).join();
    EXPECT_TRUE(ticket->IsImpersonating());
    EXPECT_NO_THROW(ticket.reset());
    EXPECT_EQ(winapi::ImpersonatedUser(), L"");
}

TEST(ImpersonationTicketTest, FailingSystemCallsCarryTheSystemText) {
    TempFolder folder;
    pexol::test::binding::TraceToFile trace(folder.path());
    // An event is a valid handle but not a token, so duplicating it fails inside the system call.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(StatusOf([&] { TicketOn(event); }), 0x80040000u);
    CloseHandle(event);
    // The two full stops are expected: one ends the system's text, the other belongs to the
    // message around it.
    EXPECT_NE(trace.text().find(L"CImpersonationTicket, DuplicateToken, error The handle is not valid.."),
              std::wstring::npos)
        << "no German text here: the default language's text stands in";

    // A null handle is told apart from a failing system call, with a status and a text of its own.
    EXPECT_EQ(StatusOf([] { TicketOn(nullptr); }), 0x80200000u);
    EXPECT_NE(trace.text().find(L"Client handle is Null"), std::wstring::npos);

    // Sets the thread's last error, from which ThrowWin32Error takes the code. With no text for
    // it, "%s" becomes empty and the message ends in "error .".
    SetLastError(0x12345);
    EXPECT_EQ(StatusOf([] { Sdk::Server::ThrowWin32Error("Unknown code, error %s."); }), 0x80040000u);
    EXPECT_NE(trace.text().find(L"Unknown code, error ."), std::wstring::npos) << "no text at all: empty";
}

}  // namespace
}  // namespace Opc::Ua::test
