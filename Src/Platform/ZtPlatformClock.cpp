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
    return clock_getres(CLOCK_MONOTONIC, &resolution) == 0 ? kNanosecondsPerSecond : 0;
}

bool ReadPerformanceCounter(uint64_t* ticks)
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return false;
    *ticks = static_cast<uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<uint64_t>(now.tv_nsec);
    return true;
}

uint64_t ReadMillisecondClock()
{
    uint64_t nanoseconds = 0;
    return ReadPerformanceCounter(&nanoseconds) ? nanoseconds / 1000000 : 0;
}
} // namespace ztplatform
