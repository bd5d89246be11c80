// The clock readings count elapsed wall time, not processor time: a thread
// that sleeps must see both readings move on by the time it slept.
#include "Platform/ZtPlatformClock.h"
#include "Platform/ZtPlatformThread.h"

#include <gtest/gtest.h>

namespace
{
TEST(PlatformClock, ReadingsCountWallTimeWhileTheProcessSleeps)
{
    ASSERT_EQ(ztplatform::PerformanceFrequency(), 1000000000u);
    uint64_t ticksBefore = 0;
    ASSERT_TRUE(ztplatform::ReadPerformanceCounter(&ticksBefore));
    const uint64_t millisecondsBefore = ztplatform::ReadMillisecondClock();

    ztplatform::SleepMilliseconds(60);

    uint64_t ticksAfter = 0;
    ASSERT_TRUE(ztplatform::ReadPerformanceCounter(&ticksAfter));
    const uint64_t millisecondsAfter = ztplatform::ReadMillisecondClock();
    EXPECT_GE(ticksAfter - ticksBefore, 60000000u);
    EXPECT_GE(millisecondsAfter - millisecondsBefore, 60u);
    EXPECT_LT(millisecondsAfter - millisecondsBefore, 60000u);
}
} // namespace
