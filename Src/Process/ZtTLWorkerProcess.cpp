// The worker processes over the platform's.
#include "Process/ZtTLWorkerProcess.h"

#include "Platform/ZtPlatformWorkerConfinement.h"

#include <algorithm>
#include <unistd.h>

namespace ztstd
{
namespace
{
// How long a worker may take to be handed over and to get ready: a fork, a
// library's set-up and a filter's, many times over on a loaded machine.
constexpr int64_t kTakeWorkerNanoseconds = 30000000000;
} // namespace

CWorkerProcess::~CWorkerProcess()
{
    Shutdown();
}

bool CWorkerProcess::Prepare(WorkerPreparation prepare, WorkerMain main, void* context)
{
    Shutdown();
    m_PreparedIn = getpid();
    m_Prepare = prepare;
    m_Main = main;
    m_Context = context;
    m_Unavailable = false;
    // The first worker comes straight from this process, first, so that it is
    // ready as soon as may be; the spawner makes the others.
    return ztplatform::PlatformForkWorker(prepare, main, context, m_Worker) &&
           ztplatform::PlatformStartSpawner(prepare, main, context, m_Spawner);
}

bool CWorkerProcess::PrepareSpawned(const char* program, const char* role)
{
    Shutdown();
    m_PreparedIn = getpid();
    m_Program = program;
    m_Role = role;
    m_Unavailable = false;
    return ztplatform::PlatformSpawnWorker(program, role, m_Worker) !=
           ztplatform::WorkerAttempt::FailedForGood;
}

bool CWorkerProcess::IsPrepared() const
{
    return m_PreparedIn == getpid() && (m_Program != nullptr || ztplatform::PlatformOwnsSpawner(m_Spawner));
}

bool CWorkerProcess::WasPreparedHere() const
{
    return m_PreparedIn == getpid();
}

bool CWorkerProcess::Start()
{
    m_Budget = ztplatform::PlatformBeginWorkerBudget(m_Worker, 0, 0);
    if (ztplatform::PlatformWorkerIsWaiting(m_Worker))
        return true;
    if (m_Unavailable)
        return false;
    if (m_Program != nullptr)
        return WasPreparedHere() && TakeWorker();
    // Records inherited from the process that forked this one are dropped,
    // never used; such a process starts a spawner and a worker of its own.
    // This process, which has worked since it prepared, forks none.
    if (m_Main == nullptr || (!ztplatform::PlatformOwnsSpawner(m_Spawner) &&
                              (WasPreparedHere() || !Prepare(m_Prepare, m_Main, m_Context))))
        return false;
    return TakeWorker();
}

bool CWorkerProcess::TakeWorker()
{
    using ztplatform::WorkerAttempt;
    // The first worker waits to be taken; every other is made anew (started
    // afresh, or by the spawner), also in place of a first one that did not
    // get ready for a passing reason (killed, say).
    WorkerAttempt attempt = WorkerAttempt::FailedForNow;
    if (ztplatform::PlatformOwnsWorker(m_Worker) && !m_Worker.ready)
        attempt = ztplatform::PlatformAwaitWorker(m_Worker, kTakeWorkerNanoseconds);
    if (attempt == WorkerAttempt::FailedForNow)
    {
        ztplatform::PlatformStopWorker(m_Worker);
        attempt = m_Program != nullptr
                      ? ztplatform::PlatformSpawnWorker(m_Program, m_Role, m_Worker)
                      : ztplatform::PlatformRequestWorker(m_Spawner, m_Worker, kTakeWorkerNanoseconds);
        if (attempt == WorkerAttempt::Succeeded)
            attempt = ztplatform::PlatformAwaitWorker(m_Worker, kTakeWorkerNanoseconds);
    }
    m_Unavailable = attempt == WorkerAttempt::FailedForGood;
    m_Budget = ztplatform::PlatformBeginWorkerBudget(m_Worker, 0, 0);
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
    ztplatform::PlatformStopSpawner(m_Spawner);
    m_PreparedIn = -1;
    m_Program = nullptr;
    m_Role = nullptr;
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

bool RunSpawnedWorker(int argc, char** argv, const char* role, WorkerPreparation prepare, WorkerMain main,
                      void* context)
{
    return ztplatform::PlatformRunSpawnedWorker(argc, argv, role, prepare, main, context);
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
