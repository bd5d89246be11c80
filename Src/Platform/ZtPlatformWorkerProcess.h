// Worker processes on Linux: a child forked from this process to run code
// that must not be able to harm it, such as a third-party decoder of files
// from outside. The two share nothing but a stream socket pair, over which
// each side sends the other bytes it expects (fixed-size records and data of
// sizes they announced); no descriptor or memory passes between them.
//
// The worker keeps no descriptor of its parent but standard error (standard
// input and output read and write /dev/null), dies with its parent, and can
// gain no privileges. Once it confines itself it makes no system call beyond
// computing in memory, its own memory limit and its socket; any other call
// kills it. A worker that dies, is killed or never answers is seen by its
// parent as a closed socket or a missed deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace ztplatform
{
// Runs in the worker with the socket to its parent; the worker exits when it
// returns.
using WorkerMain = void (*)(int socket, void* context);

// A running worker, as its parent sees it.
struct WorkerProcess
{
    pid_t pid = -1; // -1: none
    int socket = -1;
    // The process that started the worker. A process forked from it later
    // inherits this record but must neither use nor stop that worker.
    pid_t owner = -1;
};

// Starts a worker that runs main(socket, context). False when no process can
// be started; worker stays empty then. Only to be called while no other
// thread of this process runs (the worker is a copy of this one).
bool PlatformStartWorker(WorkerMain main, void* context, WorkerProcess& worker) noexcept;

// Whether worker is running and this process started it.
bool PlatformOwnsWorker(const WorkerProcess& worker) noexcept;

// Whether worker is alive and waits for its parent: it has neither closed its
// socket (ended) nor sent anything its parent did not ask for yet.
bool PlatformWorkerIsWaiting(const WorkerProcess& worker) noexcept;

// Kills the worker and waits for its end; worker is empty after. A worker of
// another process is only forgotten (its socket closed here).
void PlatformStopWorker(WorkerProcess& worker) noexcept;

// Sends the size bytes of a record, then the dataSize bytes of data after it
// (dataSize may be 0), in as few pieces as the socket takes, so that the
// receiver wakes once for both. False when the other side is gone or has not
// taken everything by deadline (nanoseconds of the monotonic clock;
// negative: no deadline).
bool PlatformSendAll(int socket, const void* record, size_t size, const void* data, size_t dataSize,
                     int64_t deadline) noexcept;

enum class ReceiveStatus
{
    Received, // all the bytes asked for
    Closed,   // the other side is gone (or the socket failed) first
    TimedOut, // the deadline passed first
};

// Receives exactly size bytes, waiting until deadline (nanoseconds of the
// monotonic clock; negative: no deadline).
ReceiveStatus PlatformReceiveAll(int socket, void* data, size_t size, int64_t deadline) noexcept;

// Nanoseconds of the monotonic clock, for deadlines.
int64_t PlatformMonotonicNanoseconds() noexcept;

// For the worker itself, once it holds everything it needs: from here on only
// the system calls of computing in memory (no executable memory), of writing
// to standard error, of messages on socket, of the data limit below, and of
// ending the process are allowed; any other kills the process. False when
// the confinement cannot be set up (the worker must then give up).
bool PlatformConfineWorker(int socket) noexcept;

// For a confined worker: limits the memory it may allocate from now on to
// what it holds now plus allowance bytes (the soft data limit: the heap and
// private mappings). A request beyond it fails as an allocation failure.
bool PlatformLimitWorkerMemory(uint64_t allowance) noexcept;
} // namespace ztplatform
