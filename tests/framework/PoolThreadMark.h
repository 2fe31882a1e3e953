#pragma once
// Process-wide pool thread hooks installed for the whole test binary: each
// pool thread marks itself and is counted once at start and once at end.

#include <atomic>

namespace utils::test {

bool on_pool_thread();
int pool_threads_started();
int pool_threads_ended();
// Starts that ran on a thread that had already started (must stay 0).
int pool_thread_restarts();

}  // namespace utils::test
