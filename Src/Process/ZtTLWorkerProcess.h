// The foundation library's worker processes: confined children that run work
// this process must not trust, such as a third-party decoder of files from
// outside, and that share nothing with it but a socket over which each side
// sends the other bytes it expects. Each starts from a fresh image of this
// program as a worker of a role (ZtTLWorkerRole.h), so that it holds nothing
// of this process; this process limits each worker's memory and time from
// outside. The rules are ztplatform's (ZtPlatformWorkerProcess.h,
// ZtPlatformWorkerTransfer.h, ZtPlatformWorkerConfinement.h).
#pragma once

#include "Platform/ZtPlatformWorkerProcess.h"
#include "Platform/ZtPlatformWorkerTransfer.h"
#include "Process/ZtTLWorkerRole.h"

#include <cstddef>
#include <cstdint>

namespace ztstd
{
using ztplatform::ReceiveStatus;

// This process's workers: one at a time, started when needed, stopped
// (killed, never waited for) when no longer wanted, at the latest on
// destruction.
class CWorkerProcess
{
public:
    CWorkerProcess() = default;
    ~CWorkerProcess();
    CWorkerProcess(const CWorkerProcess&) = delete;
    CWorkerProcess& operator=(const CWorkerProcess&) = delete;

    // Takes workers of role from now on, each started afresh from this
    // program. The first starts at once, so that it gets ready while this
    // process goes on (where the system has no process to spare just now, at
    // the first Start). Where this program cannot be started afresh at all
    // (no /proc), the first worker is forked from this process instead, and
    // no other comes: best called early, before this process reads anything a
    // worker should not see, and only while no other thread of this process
    // runs. False when no worker can be had: this program's main does not run
    // its workers (RunWorkerIfStartedAsOne), or neither start can be made.
    bool Prepare(const CWorkerRole& role);
    // Whether this process prepared workers since the last Shutdown, whether
    // one came of it or not (a process forked from the one that did has not).
    bool IsPrepared() const;

    // Makes sure a worker waits for work: keeps one that does, and starts a
    // new one in place of none, of one that ended, or of one that sent what
    // it was not asked for. False when none can be had. A failure for a
    // passing reason (no process to spare, a worker that ended before it got
    // ready) is tried again at the next Start; after one for a lasting reason
    // (the program cannot be started, a worker refused to work as where the
    // system cannot confine it), no worker is started again. A process forked
    // from the one that prepared, or one that shut its workers down, starts
    // workers of the same role of its own, afresh.
    bool Start();
    // Whether this process holds a worker (a process forked from the one
    // that took it does not).
    bool IsRunning() const;
    // Stops the worker; the next Start takes a new one.
    void Stop();
    // Stops the worker; this process may prepare anew.
    void Shutdown();

    // Limits what the worker may allocate from now on to what it holds now
    // plus allowance bytes.
    bool LimitMemory(uint64_t allowance);
    // Starts the budget of new work: nanoseconds of the worker's processor
    // time, and of its sleep while this process waits for it.
    void BeginWork(int64_t processorAllowance, int64_t sleepAllowance);
    // Raises the processor allowance of the work at hand (never lowers it).
    void ExtendWork(int64_t processorAllowance);

    // Bytes to and from the worker that Start made sure of, within the
    // budget: a record and the data after it (see SendAll); false or Closed
    // when there is none, TimedOut when the budget is spent.
    bool Send(const void* record, size_t size, const void* data, size_t dataSize);
    ReceiveStatus Receive(void* data, size_t size);

private:
    bool TakeWorker();
    // Says once per run on the debugger output ("Too few descriptors for
    // <name>: <reason>.") that a worker could not be started, or runs with
    // its size guessed, for lack of descriptors (shortage: EMFILE or ENFILE;
    // 0 says nothing).
    void ReportShortage(int shortage) const;

    const CWorkerRole* m_Role = nullptr;
    ztplatform::WorkerProcess m_Worker;
    ztplatform::WorkerBudget m_Budget;
    pid_t m_PreparedIn = -1;
    // No worker can be had, for a lasting reason.
    bool m_Unavailable = false;
};

// For the worker: confines it once it holds what it needs, and tells this
// process it is ready (a worker that does not is never handed work). False,
// after telling this process that it refuses to work, where the system cannot
// confine it.
bool ConfineWorker(int socket);

// For a worker that cannot work for a lasting reason (what its work needs
// cannot be loaded): tells this process, which asks for no further worker.
void RefuseWork(int socket);

// Bytes on a worker's socket, from the worker's side, which waits as long as
// it takes: all of them, or nothing more once the other side is gone. A
// record and the data that follows it (dataSize may be 0) go out together,
// so that the receiver wakes once for both.
bool SendAll(int socket, const void* record, size_t size, const void* data, size_t dataSize);
ReceiveStatus ReceiveAll(int socket, void* data, size_t size);
} // namespace ztstd
