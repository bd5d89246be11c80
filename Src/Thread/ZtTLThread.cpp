// Thread functions over the platform's thread records.
#include "Thread/ZtTLThread.h"

namespace ztstd
{
uint32_t StartThread(ThreadRoutine routine, void* parameter, ThreadHandle* handle)
{
    ThreadHandle thread = ztplatform::CreateThread(routine, parameter);
    if (!thread)
        return 0;
    if (handle)
        *handle = thread;
    else
        ztplatform::ReleaseThread(thread);
    return 1;
}

uint32_t JoinThread(ThreadHandle* handle, uint32_t* exitCode)
{
    if (!handle || !*handle)
        return 0;
    return ztplatform::WaitThread(*handle, exitCode) ? 1 : 0;
}

uint32_t CloseThread(ThreadHandle* handle)
{
    if (!handle || !*handle)
        return 0;
    // The record is released whatever the outcome: a second close could reach
    // a thread id that the system has reused.
    const bool released = ztplatform::ReleaseThread(*handle);
    *handle = nullptr;
    return released ? 1 : 0;
}
} // namespace ztstd
