#pragma once

#include <cstdint>

namespace utils {

// The one clock of the scheduler and of every task that sets due times:
// the system (wall) clock in 100-ns ticks since 1970-01-01 UTC, the same
// scale as the SDK's DateTime. Due times are points of this clock, so a
// change of the wall clock moves them with it.
int64_t now();

inline constexpr int64_t TicksPerMillisecond = 10000;
inline constexpr int64_t TicksPerSecond = 10000000;

// Replaces the clock (for tests that must not wait for real time); null
// restores the system clock. While a replacement is set, waits on due
// times poll it instead of sleeping the whole span, so moving the
// replaced clock forward takes effect at once.
using clock_source = int64_t (*)();
void set_clock_source(clock_source source);
bool clock_source_replaced();

}  // namespace utils
