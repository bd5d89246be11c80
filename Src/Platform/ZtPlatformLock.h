// The critical section of the foundation library on Linux: a recursive
// pthread mutex, so the owning thread may enter it again (a heap's operations
// call each other while holding the heap's lock).
//
// The constructor is constexpr, so a global lock is constant-initialised: it
// is usable before any dynamic initialiser runs and stays usable through the
// whole exit sequence. A pthread mutex holds no resources on Linux, so the
// lock needs no destruction.
#pragma once

#include <pthread.h>

class CCriticalSection
{
public:
    constexpr CCriticalSection() noexcept = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter() noexcept;
    void Leave() noexcept;

private:
    pthread_mutex_t m_Mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// Holds a critical section for the lifetime of the scope, so every exit path
// (an exception included) leaves it.
class CCriticalSectionLock
{
public:
    explicit CCriticalSectionLock(CCriticalSection& section) noexcept : m_Section(section)
    {
        m_Section.Enter();
    }
    ~CCriticalSectionLock() { m_Section.Leave(); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

private:
    CCriticalSection& m_Section;
};
