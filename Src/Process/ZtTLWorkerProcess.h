// The foundation library's worker processes: a confined child process that
// runs work this process must not trust, such as a third-party decoder of
// files from outside, and that shares nothing with it but a socket over
// which each side sends the other bytes it expects. The rules of the
// worker's confinement are ztplatform's (ZtPlatformWorkerProcess.h).
#pragma once

#include "Platform/ZtPlatformWorkerProcess.h"

#include <cstddef>
#include <cstdint>

namespace ztstd
{
using ztplatform::ReceiveStatus;
using ztplatform::WorkerMain;

// A worker process as its parent holds it: started on demand, stopped (killed
// and waited for) when it is no longer wanted, at the latest on destruction.
class CWorkerProcess
{
public:
    CWorkerProcess() = default;
    ~CWorkerProcess();
    CWorkerProcess(const CWorkerProcess&) = delete;
    CWorkerProcess& operator=(const CWorkerProcess&) = delete;

    // Makes sure a worker runs main(socket, context) and waits for its
    // parent: keeps one that does, and starts a new one in place of none, of
    // one that ended, or of one that sent what it was not asked for. Only
    // while no other thread of this process runs.
    bool Start(WorkerMain main, void* context);
    // Whether this process runs the worker (a process forked from the one
    // that started it does not).
    bool IsRunning() const;
    void Stop();

    // Bytes to and from the worker that Start made sure of: a record and the
    // data after it (see SendAll); false or Closed when there is none.
    bool Send(const void* record, size_t size, const void* data, size_t dataSize, int64_t deadline);
    ReceiveStatus Receive(void* data, size_t size, int64_t deadline);

private:
    ztplatform::WorkerProcess m_Worker;
};

// Bytes on a worker's socket, from either side: all of them, or nothing
// more once the other side is gone. A record and the data that follows it
// (dataSize may be 0) go out together, so that the receiver wakes once for
// both. deadline is in nanoseconds of MonotonicNanoseconds (negative: none).
bool SendAll(int socket, const void* record, size_t size, const void* data, size_t dataSize,
             int64_t deadline);
ReceiveStatus ReceiveAll(int socket, void* data, size_t size, int64_t deadline);
int64_t MonotonicNanoseconds();

// For the worker: confines it once it holds what it needs, and limits what it
// may allocate for the request at hand to what it holds now plus allowance.
bool ConfineWorker(int socket);
bool LimitWorkerMemory(uint64_t allowance);
} // namespace ztstd
