// Thread message queues: posting from other threads, quitting, and threads
// without a queue.

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/winapi/MessageQueue.h"
#include "platform/winapi/Sync.h"

namespace {

TEST(MessageQueue, ThreadMessagesArriveInOrderAndWmQuitEndsTheLoop) {
    std::promise<DWORD> ready;
    std::vector<UINT> seen;
    int lastResult = 1;
    std::thread receiver([&] {
        MSG msg;
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));  // makes the queue
        ready.set_value(GetCurrentThreadId());
        int result;
        while ((result = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
            seen.push_back(msg.message);
            EXPECT_EQ(msg.wParam, static_cast<WPARAM>(msg.message + 1));
        }
        lastResult = result;
        EXPECT_EQ(msg.message, WM_QUIT);
    });
    const DWORD thread = ready.get_future().get();
    for (UINT message : {0x401u, 0x402u, 0x403u})
        ASSERT_TRUE(PostThreadMessageW(thread, message, message + 1, 0));
    ASSERT_TRUE(PostThreadMessage(thread, WM_QUIT, 0, 0));
    receiver.join();
    EXPECT_EQ(seen, (std::vector<UINT>{0x401, 0x402, 0x403}));
    EXPECT_EQ(lastResult, 0);

    // The queue went with its thread.
    EXPECT_FALSE(PostThreadMessageW(thread, WM_QUIT, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST(MessageQueue, AQuitPostedBeforeTheLoopIsKeptAndFiltersPickByNumber) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD self = GetCurrentThreadId();
    std::thread([&] {
        PostThreadMessageW(self, 0x500, 0, 0);
        PostThreadMessageW(self, WM_QUIT, 7, 0);
    }).join();
    // Only 0x500 is in the range; WM_QUIT stays queued.
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0x500, 0x5FF), 1);
    EXPECT_EQ(msg.message, 0x500u);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

    // Thread queues hold no window messages.
    EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(1), 0, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // A thread that never asked for its messages has no queue.
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_FALSE(PostThreadMessageW(other, 0x401, 0, 0));
}

}  // namespace
