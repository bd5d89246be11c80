// Monotonic-clock readings in nanosecond and millisecond ticks.
#include "Platform/ZtPlatformClock.h"

#include <ctime>

namespace ztplatform
{
namespace
{
constexpr uint64_t kNanosecondsPerSecond = 1000000000;
} // namespace

uint64_t PerformanceFrequency()
{
    timespec resolution;
    // Returns nanoseconds per second to match the unit MonotonicNanoseconds counts in; the
    // resolution reading only checks that the monotonic clock exists.
    return clock_getres(CLOCK_MONOTONIC, &resolution) == 0 ? kNanosecondsPerSecond : 0;
}

int64_t MonotonicNanoseconds() noexcept
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return -1;
    // Seconds scaled plus nanoseconds: 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(now.tv_sec) * static_cast<int64_t>(kNanosecondsPerSecond) + now.tv_nsec;
}

bool ReadPerformanceCounter(uint64_t* ticks)
{
    const int64_t now = MonotonicNanoseconds();
    if (now < 0)
        return false;
    *ticks = static_cast<uint64_t>(now);
    return true;
}

uint64_t ReadMillisecondClock()
{
    uint64_t nanoseconds = 0;
    // Division truncates, so 1999999 ns reads as 1 ms; a failed read gives 0.
    return ReadPerformanceCounter(&nanoseconds) ? nanoseconds / 1000000 : 0;
}
} // namespace ztplatform
