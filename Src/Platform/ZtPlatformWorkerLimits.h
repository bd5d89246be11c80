// The memory limits of a worker (ZtPlatformWorkerProcess.h), set from this
// process: each counts from what the worker held and mapped when it got ready
// and never passes the limit the worker had then, so that what it keeps from
// one piece of work does not raise the next one's limit.
#pragma once

#include "Platform/ZtPlatformWorkerProcess.h"

namespace ztplatform
{
// For a worker that has just got ready, with its statm open (or -1): notes
// what it holds and maps now and its soft data and address-space limits,
// from which PlatformLimitWorkerMemory counts. Where its size cannot be read
// (no /proc), a fixed size above what a fresh worker holds and maps stands
// in for it, so that both limits are set all the same.
void NoteWorkerSize(WorkerProcess& worker) noexcept;
} // namespace ztplatform
