// Worker processes on Linux: children that run code this process must not
// trust with anything, such as a third-party decoder of files from outside.
//
// Workers are not forked from this process, which by then holds its command
// line, its environment and the data of earlier work, but from a spawner: a
// process forked once, early, that wipes what it inherited (the command
// line and environment strings, every descriptor but its socket and
// standard error), runs a preparation (loading and setting up libraries, so
// that no worker pays for it again) and then only makes workers on request,
// always holding the next one ready. A worker gets a stream socket to this
// process, dies with the spawner (which dies with this process), gains no
// privileges and writes no core file; once it confines itself
// (ZtPlatformWorkerConfinement.h) it is handed to this process, which holds
// it by a process descriptor, limits its memory from outside and stops it
// without waiting for its end.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace ztplatform
{
// Runs in the spawner, once, before it makes any worker.
using WorkerPreparation = void (*)(void* context);
// Runs in a worker with its socket to this process; the worker exits when it
// returns. It must confine itself (PlatformConfineWorker) before this
// process takes it.
using WorkerMain = void (*)(int socket, void* context);

// The spawner, as the process that started it holds it.
struct WorkerSpawner
{
    pid_t pid = -1; // -1: none
    int process = -1;
    int socket = -1;
    // The process that started the spawner. A process forked from it later
    // inherits this record but must neither use nor stop that spawner.
    pid_t owner = -1;
};

// A worker, as this process holds it.
struct WorkerProcess
{
    pid_t pid = -1;   // -1: none
    int process = -1; // its process descriptor (-1 where the kernel has none)
    int socket = -1;
    int schedule = -1; // its /proc schedstat: processor and run-queue time
    int memory = -1;   // its /proc statm: what it holds
    uint64_t hardDataLimit = 0;
    pid_t owner = -1;
};

// Starts the spawner: prepare(context) (when given) runs in it once, and every worker it
// makes runs main(socket, context). False when no process can be started.
// Only while no other thread of this process runs (the spawner is a copy of
// this process until it wipes what it inherited); best before this process
// has read anything it would not hand to a worker.
bool PlatformStartSpawner(WorkerPreparation prepare, WorkerMain main, void* context,
                          WorkerSpawner& spawner) noexcept;

// Whether spawner runs and this process started it.
bool PlatformOwnsSpawner(const WorkerSpawner& spawner) noexcept;

// Kills the spawner (its workers die with it) without waiting for its end;
// spawner is empty after. One of another process is only forgotten.
void PlatformStopSpawner(WorkerSpawner& spawner) noexcept;

// Takes the worker the spawner holds ready, once it has confined itself,
// waiting allowance nanoseconds at the most for the spawner and as the
// worker's budget. False when the spawner is gone or late, or its worker
// ended unconfined (the system cannot confine it); worker stays empty then.
bool PlatformTakeWorker(WorkerSpawner& spawner, WorkerProcess& worker, int64_t allowance) noexcept;

// Whether worker runs and this process took it.
bool PlatformOwnsWorker(const WorkerProcess& worker) noexcept;

// Whether worker is alive and waits for this process: it has neither ended
// nor sent anything it was not asked for.
bool PlatformWorkerIsWaiting(const WorkerProcess& worker) noexcept;

// Kills the worker without waiting for its end (the spawner reaps it);
// worker is empty after. One of another process is only forgotten.
void PlatformStopWorker(WorkerProcess& worker) noexcept;

// Limits what the worker may allocate from now on to what it holds now plus
// allowance bytes: its soft data limit, set from this process, which the
// worker's confinement keeps it from changing. A request beyond it fails as
// an allocation failure.
bool PlatformLimitWorkerMemory(const WorkerProcess& worker, uint64_t allowance) noexcept;
} // namespace ztplatform
