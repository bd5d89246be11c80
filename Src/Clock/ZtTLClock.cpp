// CClock: readings from the performance counter, or from the millisecond
// clock when there is none; a reading and the frequency it is divided by
// always come from the same source.
#include "Clock/ZtTLClock.h"

#include "Clock/ZtTLInt128.h"
#include "Platform/ZtPlatformClock.h"

namespace
{
constexpr uint64_t kMillisecondClockFrequency = 1000;
}

CClock::CClock()
    : m_Frequency(0), m_Ticks(0), m_PreviousTicks(0), m_LapTicks(0), m_PreviousLapTicks(0), m_LastReading(0),
      m_Microseconds(0), m_PreviousMicroseconds(0), m_LapMicroseconds(0), m_PreviousLapMicroseconds(0),
      m_Updates(0), m_LapUpdates(0), m_HasCounter(0)
{
    m_Frequency = ztplatform::PerformanceFrequency();
    if (m_Frequency != 0 && ztplatform::ReadPerformanceCounter(&m_LastReading))
    {
        m_HasCounter = 1;
        return;
    }
    m_Frequency = kMillisecondClockFrequency;
    m_LastReading = ztplatform::ReadMillisecondClock();
}

uint64_t CClock::TakeReading() const
{
    if (!m_HasCounter)
        return ztplatform::ReadMillisecondClock();
    // A counter that cannot be read this time adds no time rather than mixing
    // in a reading of another unit.
    uint64_t reading = m_LastReading;
    ztplatform::ReadPerformanceCounter(&reading);
    return reading;
}

void CClock::Update(bool advanceLap)
{
    const uint64_t reading = TakeReading();
    const uint64_t delta = reading - m_LastReading;
    m_LastReading = reading;
    Advance(delta, advanceLap);
}

uint64_t CClock::ToMicroseconds(uint64_t ticks) const
{
    const CInt128 product = CInt128::FromUInt64(ticks) * CInt128::FromUInt64(1000000);
    return (product / CInt128::FromUInt64(m_Frequency)).Low64();
}

void CClock::Advance(uint64_t delta, bool advanceLap)
{
    ++m_Updates;
    m_PreviousTicks = m_Ticks;
    m_Ticks += delta;

    m_PreviousLapTicks = m_LapTicks;
    m_PreviousLapMicroseconds = m_LapMicroseconds;
    if (advanceLap)
    {
        ++m_LapUpdates;
        m_LapTicks += delta;
        m_LapMicroseconds = ToMicroseconds(m_LapTicks);
    }

    m_PreviousMicroseconds = m_Microseconds;
    m_Microseconds = ToMicroseconds(m_Ticks);
}

int64_t ztstd::MonotonicNanoseconds()
{
    return ztplatform::MonotonicNanoseconds();
}
