// Thread start, join and close, including the handle-lifetime cases: a handle
// closed while its thread still runs, joins repeated, null handles; the
// signals a thread starts with; the countdown a controlling thread waits on.
#include "Thread/ZtTLThread.h"
#include "String/ZtTLText.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <vector>

namespace
{
uint32_t ReturnParameter(void* parameter)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parameter));
}

uint32_t SignalFlag(void* parameter)
{
    static_cast<std::atomic<int>*>(parameter)->store(1, std::memory_order_release);
    return 0;
}

struct Gate
{
    std::atomic<int> open{0};
    std::atomic<int> finished{0};
};

// Waits for the gate, then finishes; the exit code is written after the test
// has already let go of the handle.
uint32_t WaitForGate(void* parameter)
{
    Gate* gate = static_cast<Gate*>(parameter);
    while (!gate->open.load(std::memory_order_acquire))
        ztstd::Sleep(1);
    gate->finished.store(1, std::memory_order_release);
    return 3;
}

TEST(Thread, JoinFetchesTheExitCodeAndCanBeRepeated)
{
    ztstd::ThreadHandle handle = nullptr;
    ASSERT_EQ(ztstd::StartThread(&ReturnParameter, reinterpret_cast<void*>(uintptr_t{7}), &handle), 1u);
    ASSERT_NE(handle, nullptr);
    uint32_t code = 0;
    EXPECT_EQ(ztstd::JoinThread(&handle, &code), 1u);
    EXPECT_EQ(code, 7u);
    code = 0;
    EXPECT_EQ(ztstd::JoinThread(&handle, &code), 1u);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(ztstd::JoinThread(&handle, nullptr), 1u);
    EXPECT_NE(handle, nullptr); // joining keeps the handle open
    EXPECT_EQ(ztstd::CloseThread(&handle), 1u);
    EXPECT_EQ(handle, nullptr);
}

TEST(Thread, StartsDetachedWithoutAHandlePlace)
{
    std::atomic<int> flag{0};
    ASSERT_EQ(ztstd::StartThread(&SignalFlag, &flag, nullptr), 1u);
    for (int i = 0; i < 5000 && !flag.load(std::memory_order_acquire); ++i)
        ztstd::Sleep(1);
    EXPECT_EQ(flag.load(), 1);
}

TEST(Thread, ClosingARunningThreadsHandleIsSafe)
{
    for (int round = 0; round < 20; ++round)
    {
        Gate gate;
        ztstd::ThreadHandle handle = nullptr;
        ASSERT_EQ(ztstd::StartThread(&WaitForGate, &gate, &handle), 1u);
        EXPECT_EQ(ztstd::CloseThread(&handle), 1u);
        EXPECT_EQ(handle, nullptr);
        gate.open.store(1, std::memory_order_release);
        while (!gate.finished.load(std::memory_order_acquire))
            ztstd::Sleep(1);
    }
}

TEST(Thread, ManyThreadsJoinWithTheirOwnCodes)
{
    ztstd::ThreadHandle handles[6] = {};
    for (uintptr_t i = 0; i < 6; ++i)
        ASSERT_EQ(ztstd::StartThread(&ReturnParameter, reinterpret_cast<void*>(i + 100), &handles[i]), 1u);
    for (uint32_t i = 0; i < 6; ++i)
    {
        uint32_t code = 0;
        EXPECT_EQ(ztstd::JoinThread(&handles[i], &code), 1u);
        EXPECT_EQ(code, i + 100);
        EXPECT_EQ(ztstd::CloseThread(&handles[i]), 1u);
    }
}

// One bit each for the signals of a list (a std::vector<int>*) that the
// calling thread holds back.
uint32_t HeldSignals(void* list)
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    uint32_t held = 0;
    int bit = 0;
    for (const int signal : *static_cast<std::vector<int>*>(list))
        held |= uint32_t(sigismember(&mask, signal) == 1) << bit++;
    return held;
}

uint32_t HeldSignalsInAThread(std::vector<int> list)
{
    ztstd::ThreadHandle handle = nullptr;
    uint32_t held = 0;
    EXPECT_EQ(ztstd::StartThread(&HeldSignals, &list, &handle), 1u);
    EXPECT_EQ(ztstd::JoinThread(&handle, &held), 1u);
    EXPECT_EQ(ztstd::CloseThread(&handle), 1u);
    return held;
}

// Workers take none of the signals that end a run, so that the thread that
// writes the outputs does, and the creator's own mask stays as it was. They
// hold no fault signal back: a real fault of theirs must reach its handler
// (a sanitizer's) instead of ending the process at once.
TEST(Thread, StartsWithTheEndingSignalsHeld)
{
    std::vector<int> ending = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    const uint32_t creatorBefore = HeldSignals(&ending);
    EXPECT_EQ(HeldSignalsInAThread(ending), 0xFu);
    EXPECT_EQ(HeldSignalsInAThread({SIGABRT, SIGSEGV, SIGBUS, SIGTRAP, SIGSYS, SIGFPE, SIGILL}), 0u);
    EXPECT_EQ(HeldSignals(&ending), creatorBefore);
}

TEST(Thread, NullHandlesGiveZero)
{
    ztstd::ThreadHandle handle = nullptr;
    uint32_t code = 55;
    EXPECT_EQ(ztstd::JoinThread(&handle, &code), 0u);
    EXPECT_EQ(code, 55u);
    EXPECT_EQ(ztstd::CloseThread(&handle), 0u);
    EXPECT_EQ(ztstd::JoinThread(nullptr, &code), 0u);
    EXPECT_EQ(ztstd::CloseThread(nullptr), 0u);
}

// Each worker does its share of the pieces, reporting each one.
struct CountdownWork
{
    ztstd::CCountdown* countdown;
    std::atomic<int>* done;
    int pieces;
};

uint32_t ReportPieces(void* parameter)
{
    const CountdownWork& work = *static_cast<const CountdownWork*>(parameter);
    for (int i = 0; i < work.pieces; ++i)
    {
        work.done->fetch_add(1, std::memory_order_relaxed);
        work.countdown->Arrive();
    }
    return 0;
}

TEST(Thread, CountdownWaitReturnsOnceEveryPieceIsReported)
{
    constexpr int kWorkers = 4, kPieces = 250;
    ztstd::CCountdown countdown(kWorkers * kPieces);
    std::atomic<int> done{0};
    CountdownWork work = {&countdown, &done, kPieces};
    ztstd::ThreadHandle handles[kWorkers] = {};
    for (ztstd::ThreadHandle& handle : handles)
        ASSERT_EQ(ztstd::StartThread(&ReportPieces, &work, &handle), 1u);
    countdown.Wait();
    EXPECT_EQ(done.load(std::memory_order_relaxed), kWorkers * kPieces);
    for (ztstd::ThreadHandle& handle : handles)
    {
        EXPECT_EQ(ztstd::JoinThread(&handle, nullptr), 1u);
        EXPECT_EQ(ztstd::CloseThread(&handle), 1u);
    }
    // At zero it stays at zero: a further report is ignored, waiting returns.
    countdown.Arrive();
    countdown.Wait();
    ztstd::CCountdown empty(0);
    empty.Wait();
}
} // namespace
