// Thread functions of the foundation library: start a thread, wait for it and
// fetch its exit code, close its handle; the processor count and the
// countdown a controlling thread waits on for its workers. A handle variable
// belongs to the one controlling thread that started the thread.
#pragma once

#include "Platform/ZtPlatformThread.h"

#include <cstdint>

namespace ztstd
{
using ThreadHandle = ztplatform::ThreadRecord*;
using ThreadRoutine = ztplatform::ThreadRoutine;
using CCountdown = ztplatform::CCountdown;

// Starts routine(parameter). With a handle place the handle is stored there;
// without one the thread runs detached. 1 on success; 0 (nothing written)
// when the thread cannot be started.
uint32_t StartThread(ThreadRoutine routine, void* parameter, ThreadHandle* handle);

// Waits without a time-out for the thread to end and stores its exit code when
// exitCode is given. The handle stays open; waiting again gives the same code.
// 0 for a null handle or when waiting fails.
uint32_t JoinThread(ThreadHandle* handle, uint32_t* exitCode);

// Closes the handle (detaching a thread that was never joined) and sets the
// variable to null. 0 for a null handle, and when the detach failed (the
// handle is closed all the same and never closed twice).
uint32_t CloseThread(ThreadHandle* handle);

// Processors this process may run on; at least 1.
inline uint32_t GetProcessorCount()
{
    return ztplatform::GetUsableProcessorCount();
}
} // namespace ztstd
