// The worker processes over the platform's.
#include "Process/ZtTLWorkerProcess.h"

#include "Platform/ZtPlatformWorkerConfinement.h"
#include "String/ZtTLText.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace ztstd
{
namespace
{
// How long a worker may take to get ready: a program's start, a library's
// set-up and a filter's, many times over on a loaded machine.
constexpr int64_t kTakeWorkerNanoseconds = 30000000000;
} // namespace

void CWorkerProcess::ReportShortage(int shortage) const
{
    // Once for the run: a worker that cannot be started, or is run with its
    // size guessed, for lack of descriptors is the process's trouble, not
    // that of the work it was given.
    static bool s_Reported = false;
    if (shortage == 0 || s_Reported)
        return;
    s_Reported = true;
    DebugPrint("Too few descriptors for ");
    DebugPrint(m_Role->Name());
    DebugPrint(": ");
    DebugPrint(strerrordesc_np(shortage));
    DebugPrint(".\r\n");
}

CWorkerProcess::~CWorkerProcess()
{
    Shutdown();
}

bool CWorkerProcess::Prepare(const CWorkerRole& role)
{
    Shutdown();
    m_Role = &role;
    m_PreparedIn = getpid();
    m_Unavailable = !ProgramRunsItsWorkers();
    if (m_Unavailable)
        return false;
    if (ztplatform::PlatformStartWorker(role.Name(), m_Worker) != ztplatform::WorkerAttempt::FailedForGood)
        return true;
    // This program cannot be started afresh: the one worker there will be
    // comes from this process as it is now, before it holds anything a
    // worker should not see.
    m_Unavailable =
        !ztplatform::PlatformForkWorker(role.Preparation(), role.Main(), role.Context(), m_Worker);
    return !m_Unavailable;
}

bool CWorkerProcess::IsPrepared() const
{
    return m_PreparedIn == getpid();
}

bool CWorkerProcess::Start()
{
    m_Budget = ztplatform::PlatformBeginWorkerBudget(m_Worker, 0, 0);
    if (ztplatform::PlatformWorkerIsWaiting(m_Worker))
        return true;
    if (m_Role == nullptr)
        return false;
    // Records inherited from the process that forked this one are dropped,
    // never used; this process starts workers of its own, afresh (none is
    // forked from what it holds by now).
    if (!IsPrepared())
    {
        ztplatform::PlatformStopWorker(m_Worker);
        m_PreparedIn = getpid();
        m_Unavailable = !ProgramRunsItsWorkers();
    }
    return !m_Unavailable && TakeWorker();
}

bool CWorkerProcess::TakeWorker()
{
    using ztplatform::WorkerAttempt;
    // The first worker waits to be taken; every other is started anew, also
    // in place of a first one that did not get ready for a passing reason
    // (killed, say).
    WorkerAttempt attempt = WorkerAttempt::FailedForNow;
    if (ztplatform::PlatformOwnsWorker(m_Worker) && !m_Worker.ready)
        attempt = ztplatform::PlatformAwaitWorker(m_Worker, kTakeWorkerNanoseconds);
    if (attempt == WorkerAttempt::FailedForNow)
    {
        ztplatform::PlatformStopWorker(m_Worker);
        attempt = ztplatform::PlatformStartWorker(m_Role->Name(), m_Worker);
        if (attempt == WorkerAttempt::Succeeded)
            attempt = ztplatform::PlatformAwaitWorker(m_Worker, kTakeWorkerNanoseconds);
    }
    m_Unavailable = attempt == WorkerAttempt::FailedForGood;
    m_Budget = ztplatform::PlatformBeginWorkerBudget(m_Worker, 0, 0);
    ReportShortage(m_Worker.shortage);
    return attempt == WorkerAttempt::Succeeded;
}

bool CWorkerProcess::IsRunning() const
{
    return ztplatform::PlatformOwnsWorker(m_Worker) && m_Worker.ready;
}

void CWorkerProcess::Stop()
{
    ztplatform::PlatformStopWorker(m_Worker);
}

void CWorkerProcess::Shutdown()
{
    ztplatform::PlatformStopWorker(m_Worker);
    m_PreparedIn = -1;
}

bool CWorkerProcess::LimitMemory(uint64_t allowance)
{
    return ztplatform::PlatformLimitWorkerMemory(m_Worker, allowance);
}

void CWorkerProcess::BeginWork(int64_t processorAllowance, int64_t sleepAllowance)
{
    m_Budget = ztplatform::PlatformBeginWorkerBudget(m_Worker, processorAllowance, sleepAllowance);
}

void CWorkerProcess::ExtendWork(int64_t processorAllowance)
{
    m_Budget.processorAllowance = std::max(m_Budget.processorAllowance, processorAllowance);
}

bool CWorkerProcess::Send(const void* record, size_t size, const void* data, size_t dataSize)
{
    return m_Worker.socket >= 0 &&
           ztplatform::PlatformSendAll(m_Worker.socket, record, size, data, dataSize, &m_Budget);
}

ReceiveStatus CWorkerProcess::Receive(void* data, size_t size)
{
    return m_Worker.socket >= 0 ? ztplatform::PlatformReceiveAll(m_Worker.socket, data, size, &m_Budget)
                                : ReceiveStatus::Closed;
}

bool ConfineWorker(int socket)
{
    return ztplatform::PlatformConfineWorker(socket);
}

void RefuseWork(int socket)
{
    ztplatform::PlatformRefuseWork(socket);
}

bool SendAll(int socket, const void* record, size_t size, const void* data, size_t dataSize)
{
    return ztplatform::PlatformSendAll(socket, record, size, data, dataSize, nullptr);
}

ReceiveStatus ReceiveAll(int socket, void* data, size_t size)
{
    return ztplatform::PlatformReceiveAll(socket, data, size, nullptr);
}
} // namespace ztstd
