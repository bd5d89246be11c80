// pthread-based threads with shared ownership of the thread record, the
// processor count and the countdown.
#include "Platform/ZtPlatformThread.h"

#include "Platform/ZtPlatformSignals.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace ztplatform
{
struct ThreadRecord
{
    pthread_t thread;
    ThreadRoutine routine;
    void* parameter;
    uint32_t exitCode;
    bool joined;
    // One share for the handle, one for the running thread: whichever lets go
    // last frees the record, so a handle closed while its thread is still
    // returning never leaves the thread writing into freed memory.
    std::atomic<uint32_t> owners;
};

namespace
{
void LetGo(ThreadRecord* record)
{
    if (record->owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        record->~ThreadRecord();
        free(record);
    }
}

void* RunThread(void* argument)
{
    ThreadRecord* record = static_cast<ThreadRecord*>(argument);
    record->exitCode = record->routine(record->parameter);
    LetGo(record);
    return nullptr;
}
} // namespace

ThreadRecord* CreateThread(ThreadRoutine routine, void* parameter)
{
    // malloc rather than operator new: the record must not depend on which
    // heap is active when the thread ends.
    void* storage = malloc(sizeof(ThreadRecord));
    if (!storage)
        return nullptr;
    ThreadRecord* record = new (storage) ThreadRecord;
    record->routine = routine;
    record->parameter = parameter;
    record->exitCode = 0;
    record->joined = false;
    record->owners.store(2, std::memory_order_relaxed);
    // A thread starts with its creator's mask: held here, the ending signals
    // stay held in the new thread for good, and reach the thread that writes
    // the outputs and records them.
    const CHoldEndingSignals hold;
    if (pthread_create(&record->thread, nullptr, &RunThread, record) != 0)
    {
        record->~ThreadRecord();
        free(record);
        return nullptr;
    }
    return record;
}

bool WaitThread(ThreadRecord* thread, uint32_t* exitCode)
{
    if (!thread)
        return false;
    if (!thread->joined)
    {
        if (pthread_join(thread->thread, nullptr) != 0)
            return false;
        thread->joined = true;
    }
    if (exitCode)
        *exitCode = thread->exitCode;
    return true;
}

bool ReleaseThread(ThreadRecord* thread)
{
    if (!thread)
        return false;
    const bool detached = thread->joined || pthread_detach(thread->thread) == 0;
    LetGo(thread);
    return detached;
}

void SleepMilliseconds(uint32_t milliseconds)
{
    if (milliseconds == 0)
    {
        sched_yield();
        return;
    }
    timespec remaining = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

uint32_t GetUsableProcessorCount()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0)
    {
        const int count = CPU_COUNT(&mask);
        if (count > 0)
            return static_cast<uint32_t>(count);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1u;
}

CCountdown::CCountdown(uint32_t count) noexcept : m_Count(count) {}

CCountdown::~CCountdown()
{
    pthread_cond_destroy(&m_Zero);
    pthread_mutex_destroy(&m_Mutex);
}

void CCountdown::Arrive() noexcept
{
    pthread_mutex_lock(&m_Mutex);
    if (m_Count > 0 && --m_Count == 0)
        pthread_cond_broadcast(&m_Zero);
    pthread_mutex_unlock(&m_Mutex);
}

void CCountdown::Wait() noexcept
{
    pthread_mutex_lock(&m_Mutex);
    while (m_Count > 0)
        pthread_cond_wait(&m_Zero, &m_Mutex);
    pthread_mutex_unlock(&m_Mutex);
}
} // namespace ztplatform
