// Threads on Linux (pthreads) with the handle semantics the library expects:
// a handle can be waited on any number of times and keeps the exit code;
// closing a handle that was never waited on detaches the thread; the thread's
// record lives until both the handle and the running thread let go of it.
// Also the processor count and a countdown that one thread can wait on.
#pragma once

#include <cstdint>
#include <pthread.h>

namespace ztplatform
{
struct ThreadRecord;

using ThreadRoutine = uint32_t (*)(void* parameter);

// Starts routine(parameter) on a new thread with the default stack size and
// the ending signals held back (ZtPlatformSignals.h). Null when the thread
// cannot be started.
ThreadRecord* CreateThread(ThreadRoutine routine, void* parameter);

// Waits without a time-out for the thread to end and stores its exit code
// when exitCode is given. The first wait joins the thread; later waits return
// the same code. False for a null record or when joining fails.
bool WaitThread(ThreadRecord* thread, uint32_t* exitCode);

// Gives up the handle's share of the record, detaching the thread first when
// it was never joined. The record must not be used afterwards. False for a
// null record or when the detach fails (the handle is given up all the same).
bool ReleaseThread(ThreadRecord* thread);

// Suspends the calling thread for the given milliseconds; 0 only yields.
void SleepMilliseconds(uint32_t milliseconds);

// Processors the calling process may run on (its affinity mask, else the
// processors online); at least 1.
uint32_t GetUsableProcessorCount();

// A count of outstanding pieces of work: workers report each finished piece,
// and one thread sleeps until the count reaches zero (no polling, no time-out).
class CCountdown
{
public:
    explicit CCountdown(uint32_t count) noexcept;
    ~CCountdown();
    CCountdown(const CCountdown&) = delete;
    CCountdown& operator=(const CCountdown&) = delete;

    // Lowers the count by one (it never goes below zero) and wakes the waiter
    // when it reaches zero.
    void Arrive() noexcept;
    // Returns once the count is zero.
    void Wait() noexcept;

private:
    pthread_mutex_t m_Mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_Zero = PTHREAD_COND_INITIALIZER;
    uint32_t m_Count;
};
} // namespace ztplatform
