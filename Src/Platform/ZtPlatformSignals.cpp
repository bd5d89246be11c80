// The ending signals: a thread's mask, a fixed table of the outputs being
// written, and the handlers that clear up after them.
#include "Platform/ZtPlatformSignals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

namespace ztplatform
{
namespace
{
// The signals whose default action ends the process and that come from
// outside it: a terminal, kill, a timer or a processor-time limit (timeout
// -s, ulimit -t), a reader that left, and the real-time signals (32 and 33
// are the C library's own). SIGXFSZ is ignored instead.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
                                  SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

// The signals of a fault of the process itself. Sent by a process (kill, a
// watchdog's SIGABRT, abort) they end a run as the ending signals do; a real
// fault is left to end the process as it would. They are never held back: a
// fault in a thread that holds its signal back ends the process at once,
// before any handler of it (a sanitizer's) runs.
constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGTRAP, SIGSYS, SIGFPE, SIGILL};

// How long a worker thread that aborts waits for the main thread to let the
// ending signals in and clear up: far longer than any hold lasts (a change of
// a record, the write of a file in place), so that only a main thread that
// never lets them in again meets it.
constexpr unsigned kWorkerWaitSeconds = 10;

// The ending signals as a set, built on first use, which the installation of
// the handlers is: SIGRTMIN and SIGRTMAX are calls into the C library, which a
// handler must not make.
const sigset_t& EndingSignals()
{
    static const sigset_t set = []
    {
        sigset_t signals;
        sigemptyset(&signals);
        for (const int signal : kEndingSignals)
            sigaddset(&signals, signal);
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
            sigaddset(&signals, signal);
        return signals;
    }();
    return set;
}

template <typename Visit> void ForEachEndingSignal(Visit visit)
{
    const sigset_t& ending = EndingSignals();
    for (int signal = 1; signal < NSIG; ++signal)
    {
        if (sigismember(&ending, signal) == 1)
            visit(signal);
    }
}

// Whether mask holds every ending signal back, as a worker thread's does, and
// the writing thread's while it changes a record.
bool HoldsEndingSignals(const sigset_t& mask)
{
    bool held = true;
    ForEachEndingSignal([&](int signal) { held = held && sigismember(&mask, signal) == 1; });
    return held;
}

// Sleeps about the seconds unless the process ends meanwhile; only calls a
// handler may make.
void WaitForTheEnd(unsigned seconds)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const time_t deadline = now.tv_sec + time_t(seconds);
    while (clock_gettime(CLOCK_MONOTONIC, &now) == 0 && now.tv_sec < deadline)
        sleep(unsigned(deadline - now.tv_sec));
}

// A record's state: records are taken by one atomic exchange, from any
// thread, and the handler reads only a record that is set. Its owner changes
// it with the ending signals held, and makes it unset meanwhile all the same.
enum RecordState : int
{
    kFree,
    kChanging,
    kSet
};

struct OutputRecord
{
    std::atomic<int> state{kFree};
    // The process that recorded it: a process forked meanwhile has a copy of
    // the table and must not remove its parent's files.
    pid_t process = 0;
    int directory = -1;
    char temporaryName[NAME_MAX + 1] = {};
    char createdName[NAME_MAX + 1] = {};
    FileIdentity created = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the state");

// One output at a time is written by the tool; a few more may be open at once
// elsewhere.
constexpr int kRecords = 16;
OutputRecord g_Records[kRecords];

void CopyName(char (&to)[NAME_MAX + 1], const char* from)
{
    const size_t length = strnlen(from, NAME_MAX);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

void RestoreDefaultAction(int signal)
{
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signal, &defaultAction, nullptr);
}

void RemoveUnfinishedOutputs(int signal)
{
    const pid_t self = getpid();
    for (OutputRecord& record : g_Records)
    {
        if (record.state.load(std::memory_order_acquire) != kSet || record.process != self)
            continue;
        if (record.temporaryName[0] != '\0')
            unlinkat(record.directory, record.temporaryName, 0);
        if (record.createdName[0] != '\0' &&
            PlatformNameHolds(record.directory, record.createdName, record.created))
            unlinkat(record.directory, record.createdName, 0);
    }
    // The signal is held while its handler runs: raised again with its default
    // action, it ends the process as soon as the handler returns.
    RestoreDefaultAction(signal);
    raise(signal);
}

void OnFaultSignal(int signal, siginfo_t* info, void* context)
{
    if (info->si_code > 0)
    {
        // A real fault, in memory that may be damaged: nothing is cleared up.
        // With the default action back, the faulting instruction runs again
        // and ends the process with its core. A trap and a refused system
        // call are reported after their instruction: raised again, they end
        // it as the handler returns.
        RestoreDefaultAction(signal);
        if (signal == SIGTRAP || signal == SIGSYS)
            raise(signal);
        return;
    }
    ucontext_t* interrupted = static_cast<ucontext_t*>(context);
    if (HoldsEndingSignals(interrupted->uc_sigmask))
    {
        const bool mainThread = gettid() == getpid();
        if (mainThread && info->si_code == SI_TKILL && info->si_pid == getpid())
        {
            // The writing thread aborted while it changes a record: no thread
            // may clear up, and the process ends as it would.
            RestoreDefaultAction(signal);
            raise(signal);
            return;
        }
        // This thread may not read the records now. Sent to the process again
        // and held back here from now on, the signal reaches a thread that
        // takes the ending signals, or waits until the main thread lets them
        // in again. A worker thread, which holds them for good, waits for the
        // end here: back in abort, it would end the process before the
        // outputs are cleared up. A main thread that never lets them in does
        // not keep the process for ever: after the wait, the signal ends it
        // as its default action does, with nothing cleared up.
        kill(getpid(), signal);
        if (mainThread)
        {
            sigaddset(&interrupted->uc_sigmask, signal);
            return;
        }
        WaitForTheEnd(kWorkerWaitSeconds);
        RestoreDefaultAction(signal);
        raise(signal);
        return;
    }
    RemoveUnfinishedOutputs(signal);
}

// Installs action for signal where it has its default action: a signal
// ignored from the start stays ignored, and one that has a handler of its own
// (a profiler's, a sanitizer's) keeps it.
void InstallWhereDefault(int signal, const struct sigaction& action)
{
    struct sigaction previous;
    if (sigaction(signal, nullptr, &previous) == 0 && (previous.sa_flags & SA_SIGINFO) == 0 &&
        previous.sa_handler == SIG_DFL)
        sigaction(signal, &action, nullptr);
}
} // namespace

bool HoldEndingSignals(sigset_t& previous) noexcept
{
    return pthread_sigmask(SIG_BLOCK, &EndingSignals(), &previous) == 0;
}

void ReleaseEndingSignals(const sigset_t& previous) noexcept
{
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
}

void CHoldEndingSignals::Hold() noexcept
{
    if (!m_Held)
        m_Held = HoldEndingSignals(m_Previous);
}

void CHoldEndingSignals::Release() noexcept
{
    if (m_Held)
        ReleaseEndingSignals(m_Previous);
    m_Held = false;
}

int RecordUnfinishedOutput(int record, const UnfinishedOutput& output) noexcept
{
    for (int i = 0; record < 0 && i < kRecords; ++i)
    {
        int free = kFree;
        if (g_Records[i].state.compare_exchange_strong(free, kChanging, std::memory_order_acquire))
            record = i;
    }
    if (record < 0)
        return -1;
    OutputRecord& entry = g_Records[record];
    entry.state.store(kChanging, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry.process = getpid();
    entry.directory = output.directory;
    CopyName(entry.temporaryName, output.temporaryName);
    CopyName(entry.createdName, output.createdName);
    entry.created = output.created;
    entry.state.store(kSet, std::memory_order_release);
    return record;
}

void ForgetUnfinishedOutput(int record) noexcept
{
    if (record >= 0 && record < kRecords)
        g_Records[record].state.store(kFree, std::memory_order_release);
}

void RemoveUnfinishedOutputsOnSignals() noexcept
{
    struct sigaction action = {};
    action.sa_handler = &RemoveUnfinishedOutputs;
    // One ending signal at a time: another waits while the handler runs.
    action.sa_mask = EndingSignals();
    ForEachEndingSignal([&](int signal) { InstallWhereDefault(signal, action); });
    // A fault signal sent from outside waits for a thread that takes the
    // ending signals; with none (a process started with them all held back)
    // it ends the process at once, as it always did.
    sigset_t current;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &current) == 0 && !HoldsEndingSignals(current))
    {
        struct sigaction fault = {};
        fault.sa_sigaction = &OnFaultSignal;
        fault.sa_flags = SA_SIGINFO;
        fault.sa_mask = EndingSignals();
        for (const int signal : kFaultSignals)
            InstallWhereDefault(signal, fault);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
}
} // namespace ztplatform
