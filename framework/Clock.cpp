#include "framework/Clock.h"

#include <atomic>
#include <chrono>

namespace utils {
namespace {

// 100-ns ticks between the system clock's epoch and 1970 are zero on every
// platform we build for (C++20 fixes system_clock to Unix time).
int64_t system_now() {
    using ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::atomic<clock_source> g_source{nullptr};

}  // namespace

int64_t now() {
    clock_source source = g_source.load(std::memory_order_acquire);
    return source ? source() : system_now();
}

void set_clock_source(clock_source source) { g_source.store(source, std::memory_order_release); }

bool clock_source_replaced() { return g_source.load(std::memory_order_acquire) != nullptr; }

}  // namespace utils
