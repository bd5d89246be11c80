// Worker processes on Linux: children that run code this process must not
// trust with anything, such as a third-party decoder of files from outside.
//
// A worker starts from a fresh image of this process's program, which holds
// nothing of this process by construction and shares none of its memory:
// the program's main hands such a start to PlatformRunStartedWorker first
// thing. Only where the program cannot be started afresh (no /proc) is a
// worker forked from this process instead, early, before this process reads
// anything; it wipes what it inherited of the command line and the
// environment. Every worker keeps no descriptor but its socket (standard
// input, output and error lead nowhere), dies with its parent, holds no
// capability, gains no privileges and writes no core file; once it confines
// itself (ZtPlatformWorkerConfinement.h) and says so, this process hands it
// work, holds it by a process descriptor, limits its memory from outside and
// stops it without waiting for its end.
//
// The parts: the start (ZtPlatformWorkerStart.cpp), what a new worker does
// first (ZtPlatformWorkerHygiene.h), the worker as this process holds it
// (ZtPlatformWorkerProcess.cpp), its memory limits (ZtPlatformWorkerLimits.h)
// and the reaping of the workers this process stopped
// (ZtPlatformWorkerReaping.h).
#pragma once

#include <cerrno>
#include <cstdint>
#include <sys/types.h>

namespace ztplatform
{
// How an attempt to start or take a worker came out.
enum class WorkerAttempt
{
    Succeeded,
    // Failed for a passing reason, after which a later attempt may succeed:
    // no process, descriptor or memory to spare just now (the user's process
    // limit, say), or a worker that ended or was late before it got ready.
    FailedForNow,
    // Failed for a lasting reason: the program cannot be started, or the
    // worker refused to work (the system cannot confine it, or it lacks what
    // its work needs).
    FailedForGood,
};

// Runs in a worker once, before its main.
using WorkerPreparation = void (*)(void* context);
// Runs in a worker with its socket to this process; the worker exits when it
// returns. It must confine itself (PlatformConfineWorker) before this
// process takes it.
using WorkerMain = void (*)(int socket, void* context);

// A worker, as this process holds it.
struct WorkerProcess
{
    pid_t pid = -1;   // -1: none
    int process = -1; // its process descriptor (-1 where the kernel has none)
    int socket = -1;
    int schedule = -1; // its /proc schedstat: processor and run-queue time
    int memory = -1;   // its /proc statm: what it holds
    // What it held when it got ready, from which its limits count: its data
    // and all it mapped, and its limits then, which its own never pass.
    uint64_t heldData = 0;
    uint64_t mapped = 0;
    uint64_t dataLimit = 0;
    uint64_t addressLimit = 0;
    // The process that started it. A process forked from that one later
    // inherits this record but must neither use nor stop the worker.
    pid_t owner = -1;
    bool ready = false; // confined, and said so
    // EMFILE or ENFILE when this process had no descriptor to spare for it:
    // to start it, or to hold its process descriptor or its /proc files
    // (without which its size is guessed); else 0.
    int shortage = 0;
};

// Notes error in worker.shortage when it tells of a lack of descriptors.
inline void NoteDescriptorShortage(WorkerProcess& worker, int error) noexcept
{
    if (error == EMFILE || error == ENFILE)
        worker.shortage = error;
}

// Starts a worker from a fresh image of this process's program
// (/proc/self/exe): it runs with name as its name and this process's number
// as its one argument, no environment, and nothing open but its socket
// (standard input, output and error lead nowhere); the program's main must
// hand it to PlatformRunStartedWorker first thing. Fails for now where the
// system has no process, descriptor or memory to spare, for good where the
// program cannot be started afresh (no /proc, say).
WorkerAttempt PlatformStartWorker(const char* name, WorkerProcess& worker) noexcept;

// Where this process's program cannot be started afresh: forks a worker from
// this process, which wipes what it inherited of the command line and the
// environment, then runs prepare(context) (when given) and main(socket,
// context). Only while no other thread of this process runs, and before this
// process has read anything it would not hand to a worker. False when no
// process can be started.
bool PlatformForkWorker(WorkerPreparation prepare, WorkerMain main, void* context,
                        WorkerProcess& worker) noexcept;

// In the program's main, first thing, for a process that bears a worker's
// name: where its parent started it as a worker (PlatformStartWorker), makes
// the worker's start, runs prepare(context) (when given) and main(socket,
// context), and ends. Otherwise (no parent's number, not its parent's, or
// no socket in its place) returns false at once.
bool PlatformRunStartedWorker(int argc, char** argv, WorkerPreparation prepare, WorkerMain main,
                              void* context) noexcept;

// Waits until worker says it is confined and ready, allowance nanoseconds of
// its time at the most; only a ready worker is handed work. Fails (worker
// stopped) for good where it said it refuses to work (as where the system
// cannot confine it), for now where it ended, or was late, without a word.
WorkerAttempt PlatformAwaitWorker(WorkerProcess& worker, int64_t allowance) noexcept;

// Whether worker runs and this process started it.
bool PlatformOwnsWorker(const WorkerProcess& worker) noexcept;

// Whether worker is ready, alive and waits for this process: it has neither
// ended nor sent anything it was not asked for.
bool PlatformWorkerIsWaiting(const WorkerProcess& worker) noexcept;

// Kills the worker without waiting for its end (it is reaped later);
// worker is empty after. One of another process is only forgotten.
void PlatformStopWorker(WorkerProcess& worker) noexcept;

// Limits what the worker may allocate from now on to what it held when it
// got ready plus allowance bytes, never beyond the limits it had then: its
// soft data limit and its soft address-space limit (which also counts its
// stack), set from this process; the worker's confinement keeps it from
// changing them. Counted from its start, what a worker keeps from one file
// does not raise the next file's limit. A request beyond them fails as an
// allocation failure.
bool PlatformLimitWorkerMemory(const WorkerProcess& worker, uint64_t allowance) noexcept;
} // namespace ztplatform
