// Bytes between a worker and the process that took it, over the worker's
// stream socket: records of fixed size and data of sizes announced before,
// each side reading exactly what it expects and nothing more.
//
// The worker waits for its orders as long as they take. This process never
// waits on a worker beyond the worker's budget for the work at hand, whatever
// the worker does (urgent data, a trickle of bytes, a half-closed socket,
// silence): the budget counts the worker's processor time, so that a busy
// machine slows a valid piece of work without failing it, and the time the
// worker spends asleep (neither running nor waiting for a processor) while
// this process waits for it, neither keeping it waiting itself nor stopped
// (job control), so that a worker which blocks or sleeps fails soon.
#pragma once

#include "Platform/ZtPlatformWorkerProcess.h"

#include <cstddef>
#include <cstdint>

namespace ztplatform
{
// What a worker may spend on one piece of work, and what it has spent.
struct WorkerBudget
{
    const WorkerProcess* worker = nullptr;
    int64_t processorAllowance = 0; // nanoseconds
    int64_t sleepAllowance = 0;     // nanoseconds
    // The worker's processor time when measuring began; -1 until then.
    int64_t processorStart = -1;
    int64_t slept = 0;
    // Time measured where the worker's statistics could not be read, all of
    // which counts as its processor time.
    int64_t unmeasured = 0;
};

// Starts a budget for new work of worker.
WorkerBudget PlatformBeginWorkerBudget(const WorkerProcess& worker, int64_t processorAllowance,
                                       int64_t sleepAllowance) noexcept;

enum class ReceiveStatus
{
    Received, // all the bytes asked for
    Closed,   // the other side is gone (or the socket failed) first
    TimedOut, // the worker spent its budget first
};

// Sends the size bytes of a record, then the dataSize bytes of data after it
// (dataSize may be 0), in as few pieces as the socket takes, so that the
// receiver wakes once for both. budget: the worker's, when this process sends
// to a worker; null in the worker, which waits as long as it takes. False
// when the other side is gone or the budget is spent.
bool PlatformSendAll(int socket, const void* record, size_t size, const void* data, size_t dataSize,
                     WorkerBudget* budget) noexcept;

// Receives exactly size bytes; budget as for PlatformSendAll.
ReceiveStatus PlatformReceiveAll(int socket, void* data, size_t size, WorkerBudget* budget) noexcept;
} // namespace ztplatform
