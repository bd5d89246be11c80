// The worker processes over the platform's.
#include "Process/ZtTLWorkerProcess.h"

namespace ztstd
{
CWorkerProcess::~CWorkerProcess()
{
    Stop();
}

bool CWorkerProcess::Start(WorkerMain main, void* context)
{
    if (ztplatform::PlatformWorkerIsWaiting(m_Worker))
        return true;
    // A worker record inherited from the process that forked this one is
    // dropped, never used.
    ztplatform::PlatformStopWorker(m_Worker);
    return ztplatform::PlatformStartWorker(main, context, m_Worker);
}

bool CWorkerProcess::IsRunning() const
{
    return ztplatform::PlatformOwnsWorker(m_Worker);
}

void CWorkerProcess::Stop()
{
    ztplatform::PlatformStopWorker(m_Worker);
}

bool CWorkerProcess::Send(const void* record, size_t size, const void* data, size_t dataSize,
                          int64_t deadline)
{
    return m_Worker.socket >= 0 && SendAll(m_Worker.socket, record, size, data, dataSize, deadline);
}

ReceiveStatus CWorkerProcess::Receive(void* data, size_t size, int64_t deadline)
{
    return m_Worker.socket >= 0 ? ReceiveAll(m_Worker.socket, data, size, deadline) : ReceiveStatus::Closed;
}

bool SendAll(int socket, const void* record, size_t size, const void* data, size_t dataSize, int64_t deadline)
{
    return ztplatform::PlatformSendAll(socket, record, size, data, dataSize, deadline);
}

ReceiveStatus ReceiveAll(int socket, void* data, size_t size, int64_t deadline)
{
    return ztplatform::PlatformReceiveAll(socket, data, size, deadline);
}

int64_t MonotonicNanoseconds()
{
    return ztplatform::PlatformMonotonicNanoseconds();
}

bool ConfineWorker(int socket)
{
    return ztplatform::PlatformConfineWorker(socket);
}

bool LimitWorkerMemory(uint64_t allowance)
{
    return ztplatform::PlatformLimitWorkerMemory(allowance);
}
} // namespace ztstd
