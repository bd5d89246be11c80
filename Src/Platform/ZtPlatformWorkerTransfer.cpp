// Transfers on a worker's socket, and the worker's budget measured from its
// scheduling statistics (/proc/PID/schedstat: processor time, time waiting
// for a processor) and this thread's own.
#include "Platform/ZtPlatformWorkerTransfer.h"

#include "Platform/ZtPlatformClock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ztplatform
{
namespace
{
// Bytes that come this soon are taken without going to sleep: waking a
// sleeping process costs far more than a few tries, above all on a virtual
// machine, and short work is answered within it.
constexpr int64_t kSpinNanoseconds = 200000;
// A wait shorter than this is not measured: reading the statistics would
// cost more than such a wait, and what it leaves out is bounded by the few
// waits a piece of work takes.
constexpr int64_t kUnmeasuredNanoseconds = 20000000;
// How often a measured wait looks at the budget.
constexpr int64_t kCheckNanoseconds = 100000000;
// poll takes its timeout in milliseconds.
constexpr int64_t kNanosecondsPerMillisecond = 1000000;

// Processor time and time waiting for a processor, in nanoseconds.
struct Schedule
{
    int64_t processor = 0;
    int64_t waiting = 0;
};

bool ReadSchedule(int statistics, Schedule& schedule)
{
    char text[128];
    const ssize_t n = statistics >= 0 ? pread(statistics, text, sizeof text - 1, 0) : -1;
    if (n <= 0)
        return false;
    text[n] = '\0';
    long long processor = 0, waiting = 0;
    if (std::sscanf(text, "%lld %lld", &processor, &waiting) != 2)
        return false;
    schedule = {processor, waiting};
    return true;
}

// This thread's own statistics, opened once per thread.
thread_local int t_OwnSchedule = -2; // -2: not opened yet

bool ReadOwnSchedule(Schedule& schedule)
{
    if (t_OwnSchedule == -2)
        t_OwnSchedule = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    return ReadSchedule(t_OwnSchedule, schedule);
}

// One wait of this process for a worker. Measuring starts once the wait has
// lasted kUnmeasuredNanoseconds: from then on the worker's processor time
// counts against its allowance, and the time it neither ran nor waited for a
// processor, while this thread neither ran nor waited for one either, counts
// as sleep, unless this process was stopped meanwhile (the measuring starts
// afresh then). Where the statistics cannot be read, the whole measured time
// counts as the worker's processor time.
class BudgetedWait
{
public:
    explicit BudgetedWait(WorkerBudget* budget) : m_Budget(budget), m_Start(MonotonicNanoseconds()) {}
    ~BudgetedWait()
    {
        if (!m_Measuring)
            return;
        const int64_t now = MonotonicNanoseconds();
        ExcuseOverrun(now);
        Schedule worker, own;
        if (m_Measured && ReadBoth(worker, own))
            m_Budget->slept += SleepUntil(worker, own, now);
        else
            m_Budget->unmeasured += std::max<int64_t>(now - m_MeasureStart - m_Stopped, 0);
    }
    BudgetedWait(const BudgetedWait&) = delete;
    BudgetedWait& operator=(const BudgetedWait&) = delete;

    // Waits a while for events on socket; false when the budget is spent.
    bool Wait(int socket, short events)
    {
        // The worker's transfers wait in the system call itself once they
        // no longer spin: it has nothing else to do, and may not poll.
        const int64_t now = MonotonicNanoseconds();
        if (m_Budget == nullptr || now - m_Start < kSpinNanoseconds)
            return true;
        if (!m_Measuring && now - m_Start >= kUnmeasuredNanoseconds)
            StartMeasuring(now);
        ExcuseOverrun(now);
        if (m_Measuring && now - m_LastCheck >= kCheckNanoseconds)
        {
            m_LastCheck = now;
            if (!WithinBudget(now))
                return false;
        }
        const int64_t timeout = m_Measuring ? kCheckNanoseconds : kUnmeasuredNanoseconds;
        m_PollDeadline = now + timeout;
        return Poll(socket, events, timeout);
    }

    // Whether the transfer should not wait in the system call itself yet.
    bool Spinning() const { return MonotonicNanoseconds() - m_Start < kSpinNanoseconds; }

private:
    static bool Poll(int socket, short events, int64_t nanoseconds)
    {
        pollfd wait = {socket, events, 0};
        poll(&wait, 1, static_cast<int>(nanoseconds / kNanosecondsPerMillisecond));
        return true;
    }

    bool ReadBoth(Schedule& worker, Schedule& own) const
    {
        return ReadSchedule(m_Budget->worker->schedule, worker) && ReadOwnSchedule(own);
    }

    void StartMeasuring(int64_t now)
    {
        m_Measuring = true;
        m_LastCheck = now;
        m_MeasureStart = now;
        m_Measured = ReadBoth(m_Worker, m_Own);
        if (m_Measured && m_Budget->processorStart < 0)
            m_Budget->processorStart = m_Worker.processor;
    }

    // Counts as stopped the time by which the last wait outlasted its poll's
    // timeout: a poll returns by its timeout at the latest, unless this
    // process was not let run.
    void ExcuseOverrun(int64_t now)
    {
        if (m_Measuring && m_PollDeadline > 0 && now > m_PollDeadline)
            m_Stopped += now - std::max(m_PollDeadline, m_MeasureStart);
        m_PollDeadline = 0;
    }

    // The worker's sleep from the start of measuring to now, given the
    // statistics read now.
    int64_t SleepUntil(const Schedule& worker, const Schedule& own, int64_t now) const
    {
        const int64_t busy = (worker.processor - m_Worker.processor) + (worker.waiting - m_Worker.waiting) +
                             (own.processor - m_Own.processor) + (own.waiting - m_Own.waiting);
        return std::max<int64_t>(now - m_MeasureStart - m_Stopped - busy, 0);
    }

    bool WithinBudget(int64_t now) const
    {
        Schedule worker, own;
        int64_t processor = m_Budget->unmeasured;
        int64_t slept = m_Budget->slept;
        if (m_Measured && ReadBoth(worker, own))
        {
            processor += worker.processor - m_Budget->processorStart;
            slept += SleepUntil(worker, own, now);
        }
        else
            processor += std::max<int64_t>(now - m_MeasureStart - m_Stopped, 0);
        return processor <= m_Budget->processorAllowance && slept <= m_Budget->sleepAllowance;
    }

    WorkerBudget* m_Budget;
    int64_t m_Start;
    bool m_Measuring = false;
    bool m_Measured = false;
    int64_t m_MeasureStart = 0;
    int64_t m_LastCheck = 0;
    // When the last poll was due to end at the latest (0: none since), and
    // the time this process was stopped while measuring.
    int64_t m_PollDeadline = 0;
    int64_t m_Stopped = 0;
    Schedule m_Worker;
    Schedule m_Own;
};
} // namespace

WorkerBudget PlatformBeginWorkerBudget(const WorkerProcess& worker, int64_t processorAllowance,
                                       int64_t sleepAllowance) noexcept
{
    WorkerBudget budget;
    budget.worker = &worker;
    budget.processorAllowance = processorAllowance;
    budget.sleepAllowance = sleepAllowance;
    return budget;
}

bool PlatformSendAll(int socket, const void* record, size_t size, const void* data, size_t dataSize,
                     WorkerBudget* budget) noexcept
{
    iovec parts[2] = {{const_cast<void*>(record), size}, {const_cast<void*>(data), dataSize}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    BudgetedWait wait(budget);
    // This process never blocks in the call: a worker that stops reading
    // must not hold it there. The worker writes with writev, which carries
    // no descriptors: any it passed would never be taken, yet would count
    // against its user's descriptors in flight for as long as it lived,
    // refusing other processes of the user theirs. It ignores SIGPIPE.
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
    while (message.msg_iovlen > 0)
    {
        const ssize_t sent = budget != nullptr ? sendmsg(socket, &message, flags)
                                               : writev(socket, message.msg_iov, int(message.msg_iovlen));
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            if (!wait.Wait(socket, POLLOUT))
                return false;
            continue;
        }
        if (sent < 0)
            return false;
        // Moves past what went out: whole parts first, then into the next.
        size_t left = static_cast<size_t>(sent);
        while (message.msg_iovlen > 0 && left >= message.msg_iov->iov_len)
        {
            left -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0)
        {
            message.msg_iov->iov_base = static_cast<uint8_t*>(message.msg_iov->iov_base) + left;
            message.msg_iov->iov_len -= left;
        }
    }
    return true;
}

ReceiveStatus PlatformReceiveAll(int socket, void* data, size_t size, WorkerBudget* budget) noexcept
{
    uint8_t* bytes = static_cast<uint8_t*>(data);
    BudgetedWait wait(budget);
    for (size_t done = 0; done < size;)
    {
        // Only the worker, which has nothing else to do, sleeps in the call.
        const int flags = budget != nullptr || wait.Spinning() ? MSG_DONTWAIT : MSG_WAITALL;
        const ssize_t received = recv(socket, bytes + done, size - done, flags);
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            if (!wait.Wait(socket, POLLIN))
                return ReceiveStatus::TimedOut;
            continue;
        }
        if (received <= 0)
            return ReceiveStatus::Closed;
        done += static_cast<size_t>(received);
    }
    return ReceiveStatus::Received;
}
} // namespace ztplatform
