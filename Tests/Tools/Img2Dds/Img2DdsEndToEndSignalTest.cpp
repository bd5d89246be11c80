// The real img2dds binary cut short by a signal: sent while it writes an
// output (held there by the preloaded pause library), an ending signal or a
// fault signal from outside, or raised by a console whose reader left, or
// SIGKILL. It leaves nothing of its output, never touches an existing file,
// and ends by that very signal; a signal ignored from the start stays
// ignored.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace endtoend;
namespace fs = std::filesystem;

const std::vector<uint8_t> kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

// Real-time signals by number, as kill -34 sends them: the first and the last
// the C library leaves to programs, and one between.
constexpr int kFirstRealTime = 34;
constexpr int kMiddleRealTime = 40;
constexpr int kLastRealTime = 64;

// The signals sent to a run here: from a terminal or kill, a timer, a
// processor-time limit, a user signal, real-time signals, and the fault
// signals (kill -SEGV, a watchdog's SIGABRT).
std::vector<int> SentSignals()
{
    return {SIGINT,  SIGTERM, SIGHUP,         SIGPIPE,         SIGQUIT,       SIGALRM,
            SIGXCPU, SIGUSR1, kFirstRealTime, kMiddleRealTime, kLastRealTime, SIGABRT,
            SIGSEGV, SIGBUS,  SIGTRAP,        SIGSYS,          SIGFPE,        SIGILL};
}

// What a shell gives a command it starts in the foreground: the signals sent
// here at their default actions (with ignore, SIGHUP ignored, as nohup
// leaves it). No core file is written for the signals whose default action
// writes one.
bool ForegroundDispositions(bool ignoreHangUp)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int signal : SentSignals())
    {
        if (sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    const rlimit noCore = {0, 0};
    action.sa_handler = SIG_IGN;
    return setrlimit(RLIMIT_CORE, &noCore) == 0 &&
           (!ignoreHangUp || sigaction(SIGHUP, &action, nullptr) == 0);
}

// Names a temporary file could have: hidden or ending in ".tmp".
std::vector<std::string> TemporaryFiles(const ScratchDirectory& dir)
{
    std::vector<std::string> found;
    for (const std::string& file : dir.Files())
    {
        const std::string name = fs::path(file).filename().string();
        if (name[0] == '.' || name.ends_with(".tmp"))
            found.push_back(file);
    }
    return found;
}

struct SignalCase
{
    const char* name;
    int signal;
    bool existing;            // out/a.dds holds an earlier file
    bool ignoredFromTheStart; // the run starts with the signal ignored
};

void PrintTo(const SignalCase& signal, std::ostream* out)
{
    *out << signal.name;
}

const SignalCase kSignalCases[] = {
    {"InterruptOnANewOutput", SIGINT, false, false},
    {"TerminationOnANewOutput", SIGTERM, false, false},
    {"HangUpOnANewOutput", SIGHUP, false, false},
    {"QuitOnANewOutput", SIGQUIT, false, false},
    {"AlarmOnANewOutput", SIGALRM, false, false},
    {"ProcessorTimeLimitOnANewOutput", SIGXCPU, false, false},
    {"UserSignalOnANewOutput", SIGUSR1, false, false},
    {"RealTimeSignal34OnANewOutput", kFirstRealTime, false, false},
    {"RealTimeSignal40OnANewOutput", kMiddleRealTime, false, false},
    {"RealTimeSignal64OnANewOutput", kLastRealTime, false, false},
    {"RealTimeSignal40OnAnExistingOutput", kMiddleRealTime, true, false},
    {"AbortSentOnANewOutput", SIGABRT, false, false},
    {"SegmentationFaultSentOnANewOutput", SIGSEGV, false, false},
    {"BusErrorSentOnANewOutput", SIGBUS, false, false},
    {"TrapSentOnANewOutput", SIGTRAP, false, false},
    {"BadSystemCallSentOnANewOutput", SIGSYS, false, false},
    {"ArithmeticFaultSentOnANewOutput", SIGFPE, false, false},
    {"IllegalInstructionSentOnANewOutput", SIGILL, false, false},
    {"TerminationOnAnExistingOutput", SIGTERM, true, false},
    {"SegmentationFaultSentOnAnExistingOutput", SIGSEGV, true, false},
    {"HangUpIgnoredFromTheStart", SIGHUP, false, true},
    // SIGKILL, as the kernel's out-of-memory killer sends it, cannot be
    // caught: nothing of the output is at any name while the run works.
    {"KillOnANewOutput", SIGKILL, false, false},
    {"KillOnAnExistingOutput", SIGKILL, true, false},
};

class Img2DdsEndToEndSignal : public ::testing::TestWithParam<SignalCase>
{
};

// The signal comes just before the DDS bytes are written into the temporary
// file, which exists by then, without a name.
TEST_P(Img2DdsEndToEndSignal, LeavesNothingOfTheOutputBehind)
{
    const SignalCase& signal = GetParam();
    ScratchDirectory dir;
    // A built-in reader's format: no decoding process takes part.
    WriteTga(dir / "a.tga", SmoothImage(4, 4, true));
    fs::create_directory(dir / "out");
    if (signal.existing)
        WriteBytes(dir / "out" / "a.dds", kEarlier);
    const std::vector<std::string> arguments = {"-file",     "a.tga",    "-A8R8G8B8",
                                                "-nomipmap", "-outfile", "out/a.dds"};
    RunSettings settings;
    settings.timeoutSeconds = 30;
    settings.inChild = [ignore = signal.ignoredFromTheStart] { return ForegroundDispositions(ignore); };
    // In a sanitizer build the run's own handlers of these fault signals are
    // the ones tested, not the sanitizer's.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    settings.environment = {std::string("ASAN_OPTIONS=") +
                            (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                            ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};
    bool played = false;
    const ProcessResult run =
        RunImg2DdsPaused(dir.Path(), arguments, settings,
                         {"before-write", "", std::nullopt,
                          [number = signal.signal](pid_t process) { kill(process, number); }},
                         played);
    ASSERT_TRUE(played) << "the run never wrote its output";

    if (signal.ignoredFromTheStart)
    {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        ScratchDirectory reference;
        WriteTga(reference / "a.tga", SmoothImage(4, 4, true));
        fs::create_directory(reference / "out");
        ASSERT_EQ(RunImg2Dds(reference.Path(), arguments).status, 0);
        EXPECT_EQ(ReadBytes(dir / "out" / "a.dds"), ReadBytes(reference / "out" / "a.dds"));
    }
    else
    {
        EXPECT_EQ(run.signal, signal.signal) << "status " << run.status << "\n" << run.out << run.err;
        if (signal.existing)
        {
            EXPECT_EQ(ReadBytes(dir / "out" / "a.dds"), kEarlier);
        }
        else
        {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out" / "a.dds")));
        }
    }
    EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, Img2DdsEndToEndSignal, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// img2dds ... | true: the console's reader is gone before the first line
// reaches it. The console text fills its buffer, of a pipe's 4 KiB, once; the
// length of the first input's name puts that first flush inside the "Size"
// line of the 53rd input, printed while its output file is open. The run ends
// there by SIGPIPE, with that output removed, and every output it completed
// is whole.
TEST(Img2DdsEndToEndBrokenPipe, ConsoleReaderThatLeftEndsTheRun)
{
    std::vector<std::string> arguments{"-A8R8G8B8", "-nomipmap"};
    for (int i = 0; i < 120; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof name, "p%03d.png", i);
        arguments.insert(arguments.end(), {"-file", i == 0 ? "p000" + std::string(20, 'x') + ".png" : name});
    }
    auto convert = [&](const RunSettings& settings, ProcessResult& run)
    {
        auto dir = std::make_unique<ScratchDirectory>();
        for (size_t i = 2; i < arguments.size(); i += 2)
            WritePng(*dir / arguments[i + 1], SolidImage(4, 4, {uint8_t(i), uint8_t(2 * i), 99, 255}), false);
        run = RunImg2Dds(dir->Path(), arguments, settings);
        return dir;
    };
    ProcessResult complete, cut;
    const auto reference = convert({}, complete);
    ASSERT_EQ(complete.status, 0);
    RunSettings readerGone;
    readerGone.inChild = []
    {
        int ends[2];
        return ForegroundDispositions(false) && pipe(ends) == 0 && close(ends[0]) == 0 &&
               dup2(ends[1], STDOUT_FILENO) == STDOUT_FILENO && close(ends[1]) == 0;
    };
    const auto dir = convert(readerGone, cut);

    EXPECT_EQ(cut.signal, SIGPIPE) << "status " << cut.status;
    EXPECT_EQ(TemporaryFiles(*dir), std::vector<std::string>{});
    size_t outputs = 0;
    for (const std::string& file : dir->Files())
    {
        if (!file.ends_with(".dds"))
            continue;
        ++outputs;
        EXPECT_EQ(ReadBytes(*dir / file), ReadBytes(*reference / file)) << file;
    }
    EXPECT_EQ(outputs, 52u) << "the run did not end at the first flush";
}
} // namespace
