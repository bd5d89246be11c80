// A worker as this process holds it once started: its word that it is ready,
// whether it still waits, and its stop, by its process descriptor where the
// kernel gives one.
#include "Platform/ZtPlatformWorkerProcess.h"

#include "Platform/ZtPlatformFile.h"
#include "Platform/ZtPlatformWorkerConfinement.h"
#include "Platform/ZtPlatformWorkerLimits.h"
#include "Platform/ZtPlatformWorkerReaping.h"
#include "Platform/ZtPlatformWorkerTransfer.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ztplatform
{
namespace
{
// Opens /proc/PID/name of the worker for reading, or -1.
int OpenWorkerStatus(pid_t pid, const char* name)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
    return RetryOnInterrupt([&] { return open(path, O_RDONLY | O_CLOEXEC); });
}

void Kill(pid_t pid, int process)
{
    if (process >= 0)
        syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
    else
        kill(pid, SIGKILL);
}

void CloseIfOpen(int& descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
}
} // namespace

WorkerAttempt PlatformAwaitWorker(WorkerProcess& worker, int64_t allowance) noexcept
{
    // Only a confined worker says it is ready. Its number stays its own from
    // here on, even after its end: this process reaps it only once it has
    // stopped it.
    unsigned char ready = 0;
    WorkerBudget budget = PlatformBeginWorkerBudget(worker, allowance, allowance);
    if (!PlatformOwnsWorker(worker) ||
        PlatformReceiveAll(worker.socket, &ready, 1, &budget) != ReceiveStatus::Received ||
        !IsWorkerReadySignal(ready))
    {
        PlatformStopWorker(worker);
        return IsWorkerRefusal(ready) ? WorkerAttempt::FailedForGood : WorkerAttempt::FailedForNow;
    }
    worker.schedule = OpenWorkerStatus(worker.pid, "schedstat");
    if (worker.schedule < 0)
        NoteDescriptorShortage(worker, errno);
    worker.memory = OpenWorkerStatus(worker.pid, "statm");
    if (worker.memory < 0)
        NoteDescriptorShortage(worker, errno);
    NoteWorkerSize(worker);
    worker.ready = true;
    return WorkerAttempt::Succeeded;
}

bool PlatformOwnsWorker(const WorkerProcess& worker) noexcept
{
    return worker.pid > 0 && worker.owner == getpid();
}

bool PlatformWorkerIsWaiting(const WorkerProcess& worker) noexcept
{
    pollfd state[2] = {{worker.socket, POLLIN, 0}, {worker.process, POLLIN, 0}};
    return PlatformOwnsWorker(worker) && worker.ready &&
           RetryOnInterrupt([&] { return poll(state, worker.process >= 0 ? 2 : 1, 0); }) == 0;
}

void PlatformStopWorker(WorkerProcess& worker) noexcept
{
    if (PlatformOwnsWorker(worker))
    {
        Kill(worker.pid, worker.process);
        // Reaped at once when it has ended already; otherwise later, without
        // holding this process up.
        ReapWhenEnded(worker.pid);
    }
    CloseIfOpen(worker.socket);
    CloseIfOpen(worker.process);
    CloseIfOpen(worker.schedule);
    CloseIfOpen(worker.memory);
    worker = WorkerProcess{};
}
} // namespace ztplatform
