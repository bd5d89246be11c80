// Enter and leave of the recursive critical section.
#include "Platform/ZtPlatformLock.h"

void CCriticalSection::Enter() noexcept
{
    pthread_mutex_lock(&m_Mutex);
}

void CCriticalSection::Leave() noexcept
{
    pthread_mutex_unlock(&m_Mutex);
}
