// Elapsed-time clock in ticks of the performance counter, with exact
// microsecond totals (ticks x 1,000,000 / frequency through 128-bit
// arithmetic). Besides the main totals it keeps a second "lap" set that only
// advances when an update asks for it. Used by one thread; no lock.
#pragma once

#include <cstdint>

class CClock
{
public:
    CClock();

    // Takes a new reading and advances the totals by the ticks since the last.
    void Update(bool advanceLap);

    // Advances the totals by delta ticks (the step of every update).
    void Advance(uint64_t delta, bool advanceLap);

    // Read directly by callers.
    uint64_t m_Frequency; // ticks per second
    uint64_t m_Ticks;
    uint64_t m_PreviousTicks;
    uint64_t m_LapTicks;
    uint64_t m_PreviousLapTicks;
    uint64_t m_LastReading;
    uint64_t m_Microseconds;
    uint64_t m_PreviousMicroseconds;
    uint64_t m_LapMicroseconds;
    uint64_t m_PreviousLapMicroseconds;
    uint32_t m_Updates;
    uint32_t m_LapUpdates;
    uint32_t m_HasCounter; // 0: readings come from the millisecond clock (frequency 1,000)

private:
    uint64_t TakeReading() const;
    uint64_t ToMicroseconds(uint64_t ticks) const;
};

namespace ztstd
{
// Nanoseconds of the monotonic clock, the source of every deadline and timer
// of the program (CClock reads the same clock as its performance counter).
int64_t MonotonicNanoseconds();
} // namespace ztstd
