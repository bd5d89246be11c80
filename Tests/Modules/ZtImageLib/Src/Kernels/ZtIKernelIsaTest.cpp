// The kernels' instruction-set level, settings profiles, assertion line and
// the discipline of the two compiled versions (no instruction beyond SSE2 in
// the baseline object, no shared code outside the per-version namespaces).
#include "Kernels/ZtIKernelDispatch.h"
#include "Kernels/ZtIKernelVersions.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace ztkernel;

namespace
{

constexpr uint32_t kSse2 = 1u << 26;  // leaf 1 EDX
constexpr uint32_t kSse41 = 1u << 19; // leaf 1 ECX
// Like kSse41, these four are leaf 1 ECX bits; the cases OR them together into the first register
// field.
constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint32_t kAvx = 1u << 28;
constexpr uint32_t kF16c = 1u << 29;
constexpr uint32_t kRdrand = 1u << 30;
// The table grants ZTI_ISA_AVX2 only when this bit comes with usable AVX, F16C and RDRAND; without
// either of the last two the level stays ZTI_ISA_AVX.
constexpr uint32_t kAvx2 = 1u << 5; // leaf 7 EBX

// One table row: the register values ClassifyKernelIsa reads, the level it must return and the
// version KernelVersionForLevel must pick for that level.
struct IsaCase
{
    const char* what;
    // Filled in the order leaf 1 ECX, leaf 1 EDX, leaf 7 EBX, then the XCR0 value, as the row
    // labels show.
    CpuFeatureRegisters registers;
    ZTI_KERNEL_ISA expected;
    KernelVersion version; // what a dispatcher runs on such a processor
};

constexpr KernelVersion kSse2Code = KernelVersion::Sse2;
constexpr KernelVersion kSse41Code = KernelVersion::Sse41;

TEST(KernelIsa, ClassifiesRegisterValuesAndChoosesTheVersion)
{
    // The fourth field acts as XCR0: AVX needs both bit 1 and bit 2, so 6 and 7 count while 2 and
    // 4 fall back to ZTI_ISA_SSE4, and without OSXSAVE even 7 is ignored. The version column
    // differs from the level only where usable AVX comes without the SSE4.1 bit; those rows get
    // the SSE2 code.
    const IsaCase cases[] = {
        {"SSE2 only", {0, kSse2, 0, 0}, ZTI_ISA_SSE2, kSse2Code},
        {"SSE4.1", {kSse41, kSse2, 0, 0}, ZTI_ISA_SSE4, kSse41Code},
        {"SSE4.1 bit without SSE2 bit", {kSse41, 0, 0, 0}, ZTI_ISA_SSE4, kSse41Code},
        {"AVX enabled by the system", {kSse41 | kAvx | kOsxsave, kSse2, 0, 6}, ZTI_ISA_AVX, kSse41Code},
        {"AVX with YMM state off", {kSse41 | kAvx | kOsxsave, kSse2, kAvx2, 2}, ZTI_ISA_SSE4, kSse41Code},
        {"AVX with XMM state off", {kSse41 | kAvx | kOsxsave, kSse2, 0, 4}, ZTI_ISA_SSE4, kSse41Code},
        {"AVX without OSXSAVE ignores XCR0", {kSse41 | kAvx, kSse2, kAvx2, 7}, ZTI_ISA_SSE4, kSse41Code},
        {"AVX without OSXSAVE, no SSE4.1", {kAvx | kF16c | kRdrand, kSse2, 0, 7}, ZTI_ISA_SSE2, kSse2Code},
        {"AVX, F16C, RDRAND, no AVX2",
         {kSse41 | kAvx | kOsxsave | kF16c | kRdrand, kSse2, 0, 7},
         ZTI_ISA_AVX_F16C,
         kSse41Code},
        {"AVX2", {kSse41 | kAvx | kOsxsave | kF16c | kRdrand, kSse2, kAvx2, 7}, ZTI_ISA_AVX2, kSse41Code},
        {"AVX2 bit but no RDRAND",
         {kSse41 | kAvx | kOsxsave | kF16c, kSse2, kAvx2, 7},
         ZTI_ISA_AVX,
         kSse41Code},
        {"AVX2 bit but no F16C",
         {kSse41 | kAvx | kOsxsave | kRdrand, kSse2, kAvx2, 7},
         ZTI_ISA_AVX,
         kSse41Code},
        // A virtual machine may report usable AVX without SSE4.1: the level
        // stays as the rule gives it, but the SSE4.1 code is not run.
        {"usable AVX without SSE4.1 bit", {kAvx | kOsxsave, kSse2, 0, 6}, ZTI_ISA_AVX, kSse2Code},
        {"AVX2 without SSE4.1 bit",
         {kAvx | kOsxsave | kF16c | kRdrand, kSse2, kAvx2, 7},
         ZTI_ISA_AVX2,
         kSse2Code},
    };
    for (const IsaCase& c : cases)
    {
        const ZTI_KERNEL_ISA level = ClassifyKernelIsa(c.registers);
        EXPECT_EQ(level, c.expected) << c.what;
        // The second argument comes from the raw SSE4.1 bit, not from the level, which is how an
        // AVX2 level can still map to the SSE2 version.
        EXPECT_EQ(KernelVersionForLevel(level, (c.registers.leaf1Ecx & kSse41) != 0), c.version) << c.what;
    }
}

// A processor without SSE2 is classified below every level, and a dispatcher
// given a negative level ends the process (without a message).
TEST(KernelIsa, NoSse2EndsTheProcessAtDispatch)
{
    // All four registers are zero, so there is no SSE2 bit and the classification falls below
    // ZTI_ISA_SSE2.
    const CpuFeatureRegisters nothing = {0, 0, 0, 0};
    EXPECT_EQ(ClassifyKernelIsa(nothing), ZTI_ISA_NONE);
    EXPECT_EXIT(KernelVersionForLevel(ClassifyKernelIsa(nothing), false), testing::KilledBySignal(SIGABRT),
                "");
    // Any negative level must abort, not only ZTI_ISA_NONE, and the SSE4.1 flag makes no
    // difference.
    EXPECT_EXIT(KernelVersionForLevel(-7, true), testing::KilledBySignal(SIGABRT), "");
}

TEST(KernelIsa, DetectsCachesAndChoosesTheVersion)
{
    // This reads the real processor, so the exact level depends on the machine; only the lower
    // bound and agreement with the classifier are checked.
    const ZTI_KERNEL_ISA level = DetectKernelIsa();
    EXPECT_GE(level, ZTI_ISA_SSE2); // every x86-64 processor has SSE2
    const CpuFeatureRegisters registers = ReadCpuFeatureRegisters();
    EXPECT_EQ(level, ClassifyKernelIsa(registers));

    // Caching twice must leave the same value in g_KernelIsa, so a second call does not change the
    // stored level.
    CacheKernelIsa();
    EXPECT_EQ(g_KernelIsa.load(), level);
    CacheKernelIsa();
    EXPECT_EQ(g_KernelIsa.load(), level);
    // Called twice to show the choice is stable and matches what the table test derives from the
    // same registers.
    EXPECT_EQ(ChooseKernelVersion(), KernelVersionForLevel(level, (registers.leaf1Ecx & kSse41) != 0));
    EXPECT_EQ(ChooseKernelVersion(), KernelVersionForLevel(level, (registers.leaf1Ecx & kSse41) != 0));
}

TEST(KernelSettings, ProfilesHoldTheOnlyValuesUsed)
{
    Bc7Settings bc7;
    // Filling with 0xCD first means that any field InitBc7Settings leaves unwritten keeps the fill
    // pattern and fails its check.
    memset(&bc7, 0xCD, sizeof bc7);
    InitBc7Settings(&bc7);
    for (int group = 0; group < 4; ++group)
        EXPECT_EQ(bc7.groupEnabled[group], 1);
    for (int mode = 0; mode < 8; ++mode)
        EXPECT_EQ(bc7.refineCount[mode], 4);
    EXPECT_EQ(bc7.skipMode2, 0);
    EXPECT_EQ(bc7.fastSkipMode1, 64);
    EXPECT_EQ(bc7.fastSkipMode3, 64);
    EXPECT_EQ(bc7.fastSkipMode7, 64);
    EXPECT_EQ(bc7.firstRotationChannel, 0);
    EXPECT_EQ(bc7.channelRefineCount, 4);
    EXPECT_EQ(bc7.channelCount, 4);

    Bc6hSettings bc6h;
    // The same fill for the BC6H profile, for the same reason.
    memset(&bc6h, 0xCD, sizeof bc6h);
    InitBc6hSettings(&bc6h);
    EXPECT_EQ(bc6h.slowMode, 1);
    EXPECT_EQ(bc6h.fastMode, 0);
    EXPECT_EQ(bc6h.refineOneSubset, 2);
    EXPECT_EQ(bc6h.refineTwoSubset, 2);
    EXPECT_EQ(bc6h.fastSkipThreshold, 32);
}

TEST(KernelSettings, ChannelErrorWeightsArePlainSquaredError)
{
    // Every channel and lane weight equals 1, so a weighted error reduces to the plain sum of
    // squared differences.
    for (int c = 0; c < 4; ++c)
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(g_ChannelErrorWeights[c][lane], 1.0f);
}

// Runs `action` in a child whose standard output is a pipe; returns what the
// child wrote there and whether it ended by SIGABRT.
template <typename Action> std::string RunWithStdoutOnPipe(Action action, bool& aborted)
{
    // fds[0] is the read end the parent keeps, and fds[1] is the write end handed to the child as
    // its standard output.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Flushing before fork stops text already buffered in stdout from being written a second time
    // by the child.
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        // After dup2, anything the action prints to descriptor 1 goes into the pipe, and the spare
        // descriptor is closed.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        action();
        // _exit skips atexit handlers and stdio flushing of the copied test state; reaching it
        // means the action returned, so aborted comes back false.
        _exit(0);
    }
    // The parent must close its write end, or read would never see end of file once the child has
    // exited.
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t got;
    // Reads until end of file, which comes once the child has ended and every write end is closed.
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Only a death by SIGABRT counts; a normal exit or any other signal leaves aborted false.
    aborted = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
    return text;
}

TEST(KernelAssertion, LineReachesARedirectedStandardOutput)
{
    struct AssertCase
    {
        const char* expression;
        void (*trigger)();
    };
    // Each trigger calls a baseline sse2 kernel with one argument out of range and every lane on;
    // the string is the assertion text it must print.
    const AssertCase cases[] = {
        {"mode <= 7",
         []
         {
             LaneI qep[24] = {};
             LaneF endpoints[24] = {};
             // Mode 8 breaks mode <= 7.
             sse2::QuantizeEndpoints(qep, endpoints, 8, 3, _mm_set1_epi32(-1));
         }},
        {"false",
         []
         {
             LaneF endpoints[24] = {};
             LaneI qep[24] = {};
             // A mode of -1 reaches a branch that asserts false.
             sse2::DequantizeEndpoints(endpoints, qep, -1, _mm_set1_epi32(-1));
         }},
        {"bits>=2 && bits<=4",
         []
         {
             LaneI qblock[2] = {};
             LaneF pixels[4][16] = {};
             LaneF endpoints[8] = {};
             // The argument 5 lies outside the 2..4 range the assertion allows.
             sse2::QuantizeIndices(qblock, pixels, 5, endpoints, _mm_setzero_si128(), 3, _mm_set1_epi32(-1));
         }},
    };
    for (const AssertCase& c : cases)
    {
        bool aborted = false;
        // Each case gets its own child, so one abort does not end the loop.
        const std::string text = RunWithStdoutOnPipe(c.trigger, aborted);
        EXPECT_TRUE(aborted) << c.expression;
        // "<path>ZtIBc7Quantize.inl:<line>:<column>: Assertion failed: <expression>\n", nothing else.
        const std::string file = "ZtIBc7Quantize.inl:";
        const std::string tail = std::string(": Assertion failed: ") + c.expression + "\n";
        const size_t at = text.find(file);
        ASSERT_NE(at, std::string::npos) << "got: " << text;
        // The first newline must be the last character, so the output is exactly one line.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << "got: " << text;
        // Cuts out what lies between the file name and the tail; for "…ZtIBc7Quantize.inl:123:45:
        // Assertion failed: mode <= 7\n" it gives "123:45".
        const std::string position =
            text.substr(at + file.size(), text.size() - tail.size() - at - file.size());
        const size_t colon = position.find(':');
        ASSERT_NE(colon, std::string::npos) << "got: " << text;
        // Both the line and the column must parse as positive numbers, and nothing but digits and
        // colons may appear around them.
        EXPECT_GT(std::stoi(position.substr(0, colon)), 0);
        EXPECT_GT(std::stoi(position.substr(colon + 1)), 0);
        EXPECT_EQ(position.find_first_not_of("0123456789:"), std::string::npos) << "got: " << text;
    }
}

std::string RunCommand(const std::string& command)
{
    std::string output;
    // popen runs the command through the shell. On failure the empty output makes the callers'
    // size and count checks fail.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t got;
    // fread returns 0 at end of stream or on error, and either one ends the loop.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

std::set<std::string> Mnemonics(const std::string& object)
{
    std::set<std::string> found;
    // The object path is single-quoted for the shell, and --no-show-raw-insn leaves only the
    // address, mnemonic and operands on each instruction line.
    std::istringstream lines(
        RunCommand(std::string(ZTI_OBJDUMP) + " -d --no-show-raw-insn '" + object + "'"));
    std::string line;
    while (std::getline(lines, line))
    {
        // "  <address>:\t<mnemonic> <operands>", prefixes such as rep or lock first.
        const size_t colon = line.find(":\t");
        // Instruction lines have only spaces and hex digits before ":\t". Section headers, symbol
        // labels and blank lines fail this test and are skipped.
        if (colon == std::string::npos || line.find_first_not_of(" 0123456789abcdef") != colon)
            continue;
        std::istringstream words(line.substr(colon + 2));
        std::string word;
        static const std::set<std::string> kPrefixes = {"rep",     "repz", "repnz",  "repe", "repne", "lock",
                                                        "notrack", "bnd",  "data16", "cs",   "ds"};
        // Reads words until one is not a prefix, so "rep stos …" yields "stos".
        while (words >> word && kPrefixes.count(word) != 0)
        {
        }
        // Keeps only words that start with a lowercase letter, which drops entries such as
        // "(bad)".
        if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
            found.insert(word);
    }
    return found;
}

// Whether a mnemonic needs more than SSE2 (SSE3, SSSE3, SSE4.1, SSE4.2,
// AVX and later, bit-manipulation extensions).
bool BeyondSse2(const std::string& m)
{
    // These extensions use legacy encodings with no telltale leading letter, so they are listed by
    // name.
    static const std::set<std::string> kBeyond = {
        // SSE3
        "addsubps",
        "addsubpd",
        "haddps",
        "haddpd",
        "hsubps",
        "hsubpd",
        "movddup",
        "movshdup",
        "movsldup",
        "lddqu",
        "fisttp",
        "fisttps",
        "fisttpl",
        "fisttpll",
        "monitor",
        "mwait",
        // SSSE3
        "pshufb",
        "phaddw",
        "phaddd",
        "phaddsw",
        "phsubw",
        "phsubd",
        "phsubsw",
        "pabsb",
        "pabsw",
        "pabsd",
        "palignr",
        "pmaddubsw",
        "pmulhrsw",
        "psignb",
        "psignw",
        "psignd",
        // SSE4.1
        "blendps",
        "blendpd",
        "blendvps",
        "blendvpd",
        "pblendvb",
        "pblendw",
        "dpps",
        "dppd",
        "insertps",
        "extractps",
        "movntdqa",
        "mpsadbw",
        "packusdw",
        "pcmpeqq",
        "pextrb",
        "pextrd",
        "pextrq",
        "phminposuw",
        "pinsrb",
        "pinsrd",
        "pinsrq",
        "pmaxsb",
        "pmaxsd",
        "pmaxud",
        "pmaxuw",
        "pminsb",
        "pminsd",
        "pminud",
        "pminuw",
        "pmovsxbw",
        "pmovsxbd",
        "pmovsxbq",
        "pmovsxwd",
        "pmovsxwq",
        "pmovsxdq",
        "pmovzxbw",
        "pmovzxbd",
        "pmovzxbq",
        "pmovzxwd",
        "pmovzxwq",
        "pmovzxdq",
        "pmuldq",
        "pmulld",
        "ptest",
        "roundps",
        "roundpd",
        "roundss",
        "roundsd",
        // SSE4.2 and neighbours
        "pcmpestri",
        "pcmpestrm",
        "pcmpistri",
        "pcmpistrm",
        "pcmpgtq",
        "crc32",
        "popcnt",
        "lzcnt",
        "tzcnt",
        // BMI, MOVBE, F16C
        "andn",
        "bextr",
        "blsi",
        "blsmsk",
        "blsr",
        "bzhi",
        "mulx",
        "pdep",
        "pext",
        "rorx",
        "sarx",
        "shlx",
        "shrx",
        "movbe",
    };
    if (kBeyond.count(m) != 0)
        return true;
    // Every AVX, AVX2, AVX-512, FMA and F16C instruction is VEX or EVEX
    // encoded and spelled with a leading v ("verr"/"verw" are not vector).
    return m.size() > 1 && m[0] == 'v' && m != "verr" && m != "verw";
}

TEST(KernelIsaDiscipline, BaselineObjectUsesNothingBeyondSse2)
{
    const std::set<std::string> mnemonics = Mnemonics(ZTI_KERNEL_SSE2_OBJECT);
    // A failed or empty disassembly would pass the loop below with nothing to check, so a minimum
    // count is required first.
    ASSERT_GT(mnemonics.size(), 20u) << "objdump read nothing from " << ZTI_KERNEL_SSE2_OBJECT;
    // cvttps2dq and rcpps are SSE2 instructions the baseline kernels must contain; finding them
    // shows the scanner read vector code at all.
    EXPECT_TRUE(mnemonics.count("cvttps2dq") != 0 && mnemonics.count("rcpps") != 0);
    for (const std::string& m : mnemonics)
        EXPECT_FALSE(BeyondSse2(m)) << m << " in " << ZTI_KERNEL_SSE2_OBJECT;
}

TEST(KernelIsaDiscipline, Sse41ObjectUsesSse41ButNoAvx)
{
    const std::set<std::string> mnemonics = Mnemonics(ZTI_KERNEL_SSE41_OBJECT);
    ASSERT_GT(mnemonics.size(), 20u);
    // The scanner above is only worth something if it sees these here.
    for (const char* expected : {"blendvps", "pminsd", "pmaxsd", "roundps", "pinsrd"})
        EXPECT_TRUE(mnemonics.count(expected) != 0) << expected;
    for (const std::string& m : mnemonics)
        EXPECT_FALSE(m.size() > 1 && m[0] == 'v' && m != "verr" && m != "verw") << m;
}

// Code the two units both emit outside their namespaces (inline functions
// of shared headers, standard templates) would be merged by the linker, and
// the SSE4.1 copy could end up on the SSE2 path.
TEST(KernelIsaDiscipline, NoSharedCodeOutsideTheVersionNamespaces)
{
    // Each object is paired with the namespace prefix that its demangled code symbols must start
    // with.
    const std::pair<const char*, const char*> objects[] = {{ZTI_KERNEL_SSE2_OBJECT, "ztkernel::sse2::"},
                                                           {ZTI_KERNEL_SSE41_OBJECT, "ztkernel::sse41::"}};
    for (const auto& [object, prefix] : objects)
    {
        // -C demangles the names so the prefix can be compared as text, and --defined-only leaves
        // out symbols the object only refers to.
        std::istringstream lines(RunCommand(std::string(ZTI_NM) + " -C --defined-only '" + object + "'"));
        std::string line;
        int checked = 0;
        while (std::getline(lines, line))
        {
            // "<address> <type> <name>": global (T) or weak (W) code.
            if (line.size() < 20 || line[17] == ' ')
                continue;
            // With 16-digit addresses the type letter sits at column 17 and the name starts at
            // column 19; shorter lines, or lines with a blank there, are not entries of that form.
            const char type = line[17];
            if (type != 'T' && type != 'W')
                continue;
            const std::string name = line.substr(19);
            ++checked;
            // rfind from position 0 only tests whether the name begins with the prefix.
            EXPECT_EQ(name.rfind(prefix, 0), 0u) << name << " in " << object;
        }
        // More than five symbols must be checked, so a failed nm run or a changed format cannot
        // pass with nothing examined.
        EXPECT_GT(checked, 5) << object;
    }
}

} // namespace
