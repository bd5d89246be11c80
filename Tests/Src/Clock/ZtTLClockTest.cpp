// CClock: microsecond totals through Advance with chosen frequencies (no real
// time needed), the lap set, and one real reading of the monotonic counter.
#include "Clock/ZtTLClock.h"
#include "String/ZtTLText.h"

#include <gtest/gtest.h>

namespace
{
// Setting the frequency directly lets Advance be fed chosen tick counts without reading a real
// counter.
CClock ClockAt(uint64_t frequency)
{
    CClock clock;
    clock.m_Frequency = frequency;
    return clock;
}

TEST(Clock, StartsAtZeroOnTheNanosecondCounter)
{
    // A fresh clock reads a nanosecond counter (frequency 1,000,000,000) and starts with every
    // total at zero.
    const CClock clock;
    EXPECT_EQ(clock.m_HasCounter, 1u);
    EXPECT_EQ(clock.m_Frequency, 1000000000u);
    EXPECT_EQ(clock.m_Ticks, 0u);
    EXPECT_EQ(clock.m_LapTicks, 0u);
    EXPECT_EQ(clock.m_Microseconds, 0u);
    EXPECT_EQ(clock.m_LapMicroseconds, 0u);
    EXPECT_EQ(clock.m_Updates, 0u);
    EXPECT_EQ(clock.m_LapUpdates, 0u);
}

TEST(Clock, MicrosecondsAreExactAndTruncated)
{
    struct Case
    {
        uint64_t frequency, ticks, microseconds;
    };
    // Microseconds are ticks times 1,000,000 divided by the frequency, truncated. At frequency 3,
    // 10 ticks give 10,000,000 / 3 = 3,333,333.3, which becomes 3,333,333. At frequency 2^64-1
    // with ticks equal to it, the exact product needs 128 bits and yields exactly 1,000,000.
    const Case cases[] = {
        {10000000, 25000000, 2500000},
        {3, 10, 3333333},
        {1000, 1234, 1234000},
        {1000000000, 0x8000000000000005ull, 9223372036854775},       // above 2^63: unsigned
        {1, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull * 1000000}, // low 64 bits of the quotient
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 1000000},
    };
    for (const Case& c : cases)
    {
        CClock clock = ClockAt(c.frequency);
        // With the lap flag set on a single advance, the lap totals must equal the main totals.
        clock.Advance(c.ticks, true);
        EXPECT_EQ(clock.m_Microseconds, c.microseconds) << c.frequency << " " << c.ticks;
        EXPECT_EQ(clock.m_LapMicroseconds, c.microseconds);
    }
}

TEST(Clock, LapAdvancesOnlyWhenAsked)
{
    CClock clock = ClockAt(1000);
    // The main totals take both advances, 150 ticks or 150,000 µs at 1,000 Hz, while the lap
    // totals keep only the 100 ticks advanced with the flag set.
    clock.Advance(100, true);
    clock.Advance(50, false);
    EXPECT_EQ(clock.m_Updates, 2u);
    EXPECT_EQ(clock.m_Ticks, 150u);
    EXPECT_EQ(clock.m_PreviousTicks, 100u);
    EXPECT_EQ(clock.m_Microseconds, 150000u);
    EXPECT_EQ(clock.m_PreviousMicroseconds, 100000u);
    EXPECT_EQ(clock.m_LapUpdates, 1u);
    EXPECT_EQ(clock.m_LapTicks, 100u);
    EXPECT_EQ(clock.m_LapMicroseconds, 100000u);
    EXPECT_EQ(clock.m_PreviousLapTicks, 100u);
    EXPECT_EQ(clock.m_PreviousLapMicroseconds, 100000u);

    // A second lap advance adds its 25 ticks onto the lap's 100, while the previous lap total
    // stays at 100.
    clock.Advance(25, true);
    EXPECT_EQ(clock.m_PreviousLapTicks, 100u);
    EXPECT_EQ(clock.m_LapTicks, 125u);
    EXPECT_EQ(clock.m_LapMicroseconds, 125000u);
    EXPECT_EQ(clock.m_LapUpdates, 2u);
}

TEST(Clock, UpdateMeasuresElapsedWallTime)
{
    CClock clock;
    // Sleep(5) guarantees at least 5,000 µs. The 60-second ceiling only catches nonsense readings
    // on a slow machine.
    ztstd::Sleep(5);
    clock.Update(false);
    EXPECT_EQ(clock.m_Updates, 1u);
    EXPECT_GE(clock.m_Microseconds, 5000u);
    EXPECT_LT(clock.m_Microseconds, 60000000u);
    // Update(false) leaves the lap totals untouched.
    EXPECT_EQ(clock.m_LapTicks, 0u);
}
} // namespace
