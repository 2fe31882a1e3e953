/*
 * Supplies pool thread hooks that mark a starting thread in a thread-local flag and count starts,
 * ends and restarts in atomics read by the accessors.
 */
#include "tests/framework/PoolThreadMark.h"

#include "framework/ThreadPool.h"

namespace utils::test {
namespace {

thread_local bool t_started = false;
std::atomic<int> g_started{0};
std::atomic<int> g_ended{0};
std::atomic<int> g_restarts{0};

void on_start(pool_element&) {
    if (t_started)
        ++g_restarts;
    t_started = true;
    ++g_started;
}

void on_end(pool_element&) { ++g_ended; }

// Initialised for its side effect: running the lambda installs both hooks.
const bool g_installed = [] {
    thread_pool::set_thread_start_hook(&on_start);
    thread_pool::set_thread_end_hook(&on_end);
    return true;
}();

}  // namespace

bool on_pool_thread() { return t_started; }
int pool_threads_started() { return g_started; }
int pool_threads_ended() { return g_ended; }
int pool_thread_restarts() { return g_restarts; }

}  // namespace utils::test
