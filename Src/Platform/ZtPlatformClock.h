// Time readings on Linux, all from the monotonic clock (wall time, unaffected
// by clock changes; the C library's clock() would count processor time).
#pragma once

#include <cstdint>

namespace ztplatform
{
// Nanoseconds of the monotonic clock: the one reading every timer, deadline
// and elapsed time of the program is taken from. -1 when it cannot be read.
int64_t MonotonicNanoseconds() noexcept;

// Ticks per second of the performance counter (nanoseconds here); 0 when the
// monotonic clock is not available.
uint64_t PerformanceFrequency();

// The performance counter in ticks; false when it cannot be read.
bool ReadPerformanceCounter(uint64_t* ticks);

// Milliseconds of the monotonic clock: the fallback reading that goes with a
// frequency of 1,000. 0 when it cannot be read.
uint64_t ReadMillisecondClock();
} // namespace ztplatform
