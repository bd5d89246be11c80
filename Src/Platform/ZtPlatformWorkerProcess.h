// Worker processes on Linux: children that run code this process must not
// trust with anything, such as a third-party decoder of files from outside.
//
// Workers must not inherit what this process holds once it has worked a
// while (its inputs, their data in its memory). A worker may start from a
// fresh image of a program (PlatformSpawnWorker), which holds nothing of
// this process by construction and shares none of its memory; or be forked:
// the first early, before this process reads anything, every later one from
// a spawner forked at the same time, which prepares once (loading and
// setting up libraries) before it makes its first worker and then only
// makes workers on request; both wipe what they inherited of the command
// line and the environment. Every worker keeps no descriptor but its socket
// (standard input, output and error lead nowhere), dies with its parent
// (the spawner dies with this process), holds no capability, gains no
// privileges and writes no core file; once it confines itself
// (ZtPlatformWorkerConfinement.h) and says so, this process hands it work,
// holds it by a process descriptor, limits its memory from outside and
// stops it without waiting for its end.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace ztplatform
{
// How an attempt to start, get or take a worker came out.
enum class WorkerAttempt
{
    Succeeded,
    // Failed for a passing reason, after which a later attempt may succeed:
    // no process, descriptor or memory to spare just now (the user's process
    // limit, say), or a worker that ended or was late before it got ready.
    FailedForNow,
    // Failed for a lasting reason: the program cannot be started, the
    // spawner is gone or out of step, or the worker refused to work (the
    // system cannot confine it, or it lacks what its work needs).
    FailedForGood,
};

// Runs in the first worker and in the spawner, once, before any work.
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
    // What it held when it got ready, from which its limits count: its data
    // and all it mapped (0: unknown), and its limits then, which its own
    // never pass.
    uint64_t heldData = 0;
    uint64_t mapped = 0;
    uint64_t dataLimit = 0;
    uint64_t addressLimit = 0;
    pid_t owner = -1;
    bool child = false; // forked by this process itself
    bool ready = false; // confined, and said so
};

// Starts the spawner: before the first worker it makes, prepare(context)
// (when given) runs in it, and every worker it makes runs main(socket,
// context). False when no process can be started. Only while no other
// thread of this process runs; best before this process has read anything
// it would not hand to a worker.
bool PlatformStartSpawner(WorkerPreparation prepare, WorkerMain main, void* context,
                          WorkerSpawner& spawner) noexcept;

// Whether spawner runs and this process started it.
bool PlatformOwnsSpawner(const WorkerSpawner& spawner) noexcept;

// Kills the spawner (its workers die with it) without waiting for its end;
// spawner is empty after. One of another process is only forgotten.
void PlatformStopSpawner(WorkerSpawner& spawner) noexcept;

// Forks a worker from this process itself, which runs prepare(context) (when
// given) and then main(socket, context); under the same conditions as
// PlatformStartSpawner. False when no process can be started.
bool PlatformForkWorker(WorkerPreparation prepare, WorkerMain main, void* context,
                        WorkerProcess& worker) noexcept;

// Starts a worker from a fresh image of program (by its path, such as
// /proc/self/exe), which holds nothing of this process by construction:
// program runs with role as its name, no environment, and nothing open but
// its socket (standard input, output and error lead nowhere), and must hand
// itself to PlatformRunSpawnedWorker first thing. Fails for now where the
// system has no process, descriptor or memory to spare, for good where
// program cannot be run.
WorkerAttempt PlatformSpawnWorker(const char* program, const char* role, WorkerProcess& worker) noexcept;

// In a program's main, first thing: when this process was started by
// PlatformSpawnWorker with role, it makes the worker's start (as a forked
// worker does), runs prepare (when given) and main on its socket, and ends;
// otherwise it returns false at once.
bool PlatformRunSpawnedWorker(int argc, char** argv, const char* role, WorkerPreparation prepare,
                              WorkerMain main, void* context) noexcept;

// Asks the spawner for a worker, waiting allowance nanoseconds at the most;
// worker stays empty when none comes. Fails for now where the spawner could
// make none just now, for good where it is gone or late.
WorkerAttempt PlatformRequestWorker(WorkerSpawner& spawner, WorkerProcess& worker,
                                    int64_t allowance) noexcept;

// Waits until worker says it is confined and ready, allowance nanoseconds of
// its time at the most; only a ready worker is handed work. Fails (worker
// stopped) for good where it said it refuses to work (as where the system
// cannot confine it), for now where it ended, or was late, without a word.
WorkerAttempt PlatformAwaitWorker(WorkerProcess& worker, int64_t allowance) noexcept;

// Whether worker runs and this process took it.
bool PlatformOwnsWorker(const WorkerProcess& worker) noexcept;

// Whether worker is ready, alive and waits for this process: it has neither
// ended nor sent anything it was not asked for.
bool PlatformWorkerIsWaiting(const WorkerProcess& worker) noexcept;

// Kills the worker without waiting for its end (the spawner reaps it);
// worker is empty after. One of another process is only forgotten.
void PlatformStopWorker(WorkerProcess& worker) noexcept;

// Limits what the worker may allocate from now on to what it held when it
// got ready plus allowance bytes, never beyond the limits it had then: its
// soft data limit, and where its size can be read its soft address-space
// limit (which also counts its stack), set from this process; the worker's
// confinement keeps it from changing them. Counted from its start, what a
// worker keeps from one file does not raise the next file's limit. A request
// beyond them fails as an allocation failure.
bool PlatformLimitWorkerMemory(const WorkerProcess& worker, uint64_t allowance) noexcept;
} // namespace ztplatform
