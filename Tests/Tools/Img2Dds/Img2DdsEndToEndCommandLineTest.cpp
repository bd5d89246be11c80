// The real img2dds binary on command lines: exit statuses, the exact console
// and debugger texts, the files a run leaves, and the default output names.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace endtoend;

// Console lines of one input converted to A8R8G8B8 without mip levels (an
// 8 x 8 input gives 384 bytes).
std::vector<std::string> UncompressedLines(const std::string& input, const std::string& output,
                                           int bytes = 384)
{
    // Sizes include the 128-byte header: 8 x 8 x 4 + 128 = 384.
    return {"Converting " + input + " to uncompressed format.", "Size: " + std::to_string(bytes) + ".",
            "Saved to " + output + "."};
}

// One command-line run with its expected status, console lines, debugger text and new files. A
// zero fourCc or width leaves that part of a.dds unchecked.
struct CommandCase
{
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> console;
    std::string debug;                 // the debugger text, without the total-time line
    bool totalTime;                    // whether the debugger output ends with the run's time
    std::vector<std::string> newFiles; // files the run leaves besides the inputs
    uint32_t fourCc = 0;               // of a.dds, when checked
    int width = 0, height = 0;         // of a.dds, when checked
};

// The debugger text of a rejected call. When an -outfile has no input to pair with, the
// too-many-outputs line comes first.
const char kInvalidCall[] = "Invalid call.\r\n";
const char kTooManyOutputs[] = "Too many outputs for the given number of inputs.\r\nInvalid call.\r\n";

class Img2DdsEndToEndCommandLine : public ::testing::TestWithParam<CommandCase>
{
};

// Each case gets a fresh directory holding a.png, b.png and d.tga of one 8 by 8 image. The listing
// taken before the run is what the run must leave beside its new files.
TEST_P(Img2DdsEndToEndCommandLine, EndsWithItsStatusTextsAndFiles)
{
    const CommandCase& command = GetParam();
    ScratchDirectory dir;
    const Rgba8Image image = SolidImage(8, 8, {30, 60, 90, 255});
    WritePng(dir / "a.png", image, false);
    WritePng(dir / "b.png", image, false);
    WriteTga(dir / "d.tga", image);
    const std::vector<std::string> inputs = dir.Files();

    const ProcessResult run = RunImg2Dds(dir.Path(), command.arguments);
    EXPECT_EQ(run.status, command.status) << run.out << run.err;
    // The console is compared whole with CRLF line ends. The debugger text is compared only up to
    // the total-time line, whose value varies, and that line's presence is checked on its own.
    EXPECT_EQ(run.out, CrLfLines(command.console));
    EXPECT_EQ(BeforeTotalTime(run.err), command.debug);
    EXPECT_EQ(EndsWithTotalTime(run.err), command.totalTime) << run.err;

    // After the run the directory must hold exactly the inputs plus newFiles. The list is sorted
    // to match the order dir.Files() gives.
    std::vector<std::string> expectedFiles = inputs;
    expectedFiles.insert(expectedFiles.end(), command.newFiles.begin(), command.newFiles.end());
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(dir.Files(), expectedFiles);

    // ReadDds must succeed whenever a header field is checked. Uncompressed cases leave fourCc at
    // 0 and so check only the size.
    if (command.fourCc != 0 || command.width != 0)
    {
        const std::optional<DdsFile> dds = ReadDds(dir / "a.dds");
        ASSERT_TRUE(dds);
        if (command.fourCc != 0)
        {
            EXPECT_EQ(dds->fourCc, command.fourCc);
        }
        if (command.width != 0)
        {
            EXPECT_EQ(dds->width, uint32_t(command.width));
            EXPECT_EQ(dds->height, uint32_t(command.height));
        }
    }
}

// DXT3 of 8 by 8 uses 16-byte blocks: 4 for the top, then 1 each for 4 by 4, 2 by 2 and 1 by 1, so
// 128 + 16 x 7 = 240.
const std::vector<std::string> kDxt3ChainOf8x8 = {"Converting a.png to DXT.",
                                                  "Generating mipmap 1 (4 by 4).",
                                                  "Generating mipmap 2 (2 by 2).",
                                                  "Generating mipmap 3 (1 by 1).",
                                                  "Size: 240.",
                                                  "Saved to a.dds."};

// A command line that ends the run with status 6 before any conversion.
CommandCase InvalidCall(const char* name, std::vector<std::string> arguments,
                        const char* debug = kInvalidCall)
{
    // Status 6, an empty console, no total-time line and no new files. Only the name, arguments
    // and debugger text vary.
    return {name, std::move(arguments), 6, {}, debug, false, {}};
}

// NoArguments ends with 6 but writes no debugger text, unlike the other rejected calls. Options
// without any -file return 0 and still log a total time. Sizes: DXT1C 8 by 8 is 128 + 8 x 4 = 160,
// -nmips 2 keeps 128 + 64 + 16 = 208, -nmips 1 keeps 192, and a clamped 4 by 2 A8R8G8B8 is 128 +
// 32 = 160.
const CommandCase kCommandCases[] = {
    {"NoArguments", {}, 6, {}, "", false, {}},
    InvalidCall("BareWordFirst", {"x.png"}),
    InvalidCall("BareWordAfterAnInput", {"-file", "a.png", "x.png"}),
    InvalidCall("OutfileBeforeAnyInput", {"-outfile", "o.dds", "-file", "a.png"}, kTooManyOutputs),
    InvalidCall("SecondOutfileForOneInput", {"-file", "a.png", "-outfile", "x.dds", "-outfile", "y.dds"},
                kTooManyOutputs),
    InvalidCall("ClampWithOneArgumentLeavesABareWord", {"-file", "a.png", "-clamp", "512"}),
    InvalidCall("RescaleWithAnUnknownWord", {"-file", "a.png", "-rescale", "up"}),
    InvalidCall("WeightWithTwoValuesLeavesABareWord", {"-file", "a.png", "-weight", "1", "2"}),
    InvalidCall("DoubleDashIsAnUnknownOption", {"--file", "a.png"}),
    InvalidCall("MisspeltOptionLeavesItsValue", {"-file", "a.png", "-nmip", "3"}),
    InvalidCall("BareWordBeforePauseDoesNotPause", {"x.png", "-pause"}),
    InvalidCall("ZeroWeights", {"-file", "a.png", "-weight", "0", "0", "0"}),
    InvalidCall("NegativeWeight", {"-file", "a.png", "-weights", "-1", "1", "1"}),
    InvalidCall("NanWeight", {"-file", "a.png", "-weight", "nan", "1", "1"}),
    InvalidCall("InfiniteWeight", {"-file", "a.png", "-weight", "1", "inf", "1"}),
    InvalidCall("WeightBeyondFloat", {"-file", "a.png", "-weight", "1", "1", "1e39"}),
    // 1 / 1e-39 overflows: the weights would scale to infinity and NaN.
    InvalidCall("WeightsTooSmallToScale", {"-file", "a.png", "-weight", "1e-39", "0", "0"}),
    {"NoInputsIsASuccess", {"-dxt5", "-nomipmap"}, 0, {}, "", true, {}},
    {"DefaultFormatIsDxt3WithAChain",
     {"-file", "a.png"},
     0,
     kDxt3ChainOf8x8,
     "a.dds\r\n",
     true,
     {"a.dds"},
     FourCc("DXT3")},
    {"OptionsMatchWithoutRegardToCase",
     {"-DXT1C", "-FILE", "a.png", "-NoMipMaps"},
     0,
     {"Converting a.png to DXT.", "Size: 160.", "Saved to a.dds."},
     "a.dds\r\n",
     true,
     {"a.dds"},
     FourCc("DXT1")},
    {"OutputsPairWithTheirInputs",
     {"-file", "a.png", "-file", "b.png", "-outfile", "c.dds", "-file", "d.tga", "-A8R8G8B8", "-nomipmap"},
     0,
     {"Converting a.png to uncompressed format.", "Size: 384.", "Saved to a.dds.",
      "Converting b.png to uncompressed format.", "Size: 384.", "Saved to c.dds.",
      "Converting d.tga to uncompressed format.", "Size: 384.", "Saved to d.dds."},
     "a.dds\r\nc.dds\r\nd.dds\r\n",
     true,
     {"a.dds", "c.dds", "d.dds"}},
    {"ClampWithTwoArgumentsLimitsTheSize",
     {"-file", "a.png", "-A8R8G8B8", "-clamp", "4", "2", "-nomipmap"},
     0,
     {"Converting a.png to uncompressed format.", "Size: 160.", "Saved to a.dds."},
     "a.dds\r\n",
     true,
     {"a.dds"},
     0,
     4,
     2},
    {"ClampLastSetsTheWrapMode",
     {"-file", "a.png", "-A8R8G8B8", "-nomipmap", "-clamp"},
     0,
     UncompressedLines("a.png", "a.dds"),
     "a.dds\r\n",
     true,
     {"a.dds"},
     0,
     8,
     8},
    {"ClampEatsTheNextTwoOptions",
     {"-file", "a.png", "-clamp", "-nomipmap", "-dxt5"},
     0,
     kDxt3ChainOf8x8,
     "a.dds\r\n",
     true,
     {"a.dds"},
     FourCc("DXT3"),
     8,
     8},
    {"RescaleLastIsIgnored",
     {"-file", "a.png", "-A8R8G8B8", "-nomipmap", "-rescale"},
     0,
     UncompressedLines("a.png", "a.dds"),
     "a.dds\r\n",
     true,
     {"a.dds"}},
    {"FilterWordIsConsumedEvenWhenUnknown",
     {"-file", "a.png", "-f", "nearest", "-A8R8G8B8", "-nomipmap"},
     0,
     UncompressedLines("a.png", "a.dds"),
     "a.dds\r\n",
     true,
     {"a.dds"}},
    {"NmipsLimitsTheChain",
     {"-file", "a.png", "-nmips", "2"},
     0,
     {"Converting a.png to DXT.", "Generating mipmap 1 (4 by 4).", "Size: 208.", "Saved to a.dds."},
     "a.dds\r\n",
     true,
     {"a.dds"}},
    {"OneMipLevelKeepsTheTopOnly",
     {"-file", "a.png", "-nmips", "1"},
     0,
     {"Converting a.png to DXT.", "Size: 192.", "Saved to a.dds."},
     "a.dds\r\n",
     true,
     {"a.dds"}},
    // An explicit empty name is tried like any other and fails to be opened,
    // before the input is read.
    {"EmptyOutfileIsAFailedWrite",
     {"-file", "a.png", "-outfile", "", "-A8R8G8B8", "-nomipmap"},
     10,
     {"Failed to create file ."},
     "FAILED TO OPEN FILE : No such file or directory.\r\nOne or more tasks failed.\r\n",
     false,
     {}},
    // 8 x 2e18 lies above 2^63, where no power of two fits 64 bits; the side
    // saturates and the clamp brings it back, as under lo and nearest.
    {"RescaleHiOfAHugeScaleIsClamped",
     {"-file", "a.png", "-A8R8G8B8", "-nomipmap", "-rel_scale", "2e18", "1", "-rescale", "hi", "-clamp", "32",
      "32"},
     0,
     UncompressedLines("a.png", "a.dds", 1152),
     "a.dds\r\n",
     true,
     {"a.dds"},
     0,
     32,
     8},
    {"UsableWeightsConvert",
     {"-file", "a.png", "-weight", "1", "1", "1", "-A8R8G8B8", "-nomipmap"},
     0,
     UncompressedLines("a.png", "a.dds"),
     "a.dds\r\n",
     true,
     {"a.dds"}},
};

// Uses each case's name as the test suffix, so names must be unique and made of letters, digits
// and underscores, as gtest requires.
std::string CaseName(const ::testing::TestParamInfo<CommandCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Img2DdsEndToEndCommandLine, ::testing::ValuesIn(kCommandCases), CaseName);

// A -pause that comes before the offending argument still pauses; with no
// standard input the pause returns at once.
TEST(Img2DdsEndToEndPause, PausesOnBothExitRoadsWithoutStandardInput)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SolidImage(4, 4, {1, 2, 3, 255}), false);
    for (bool closed : {true, false})
    {
        RunSettings settings;
        settings.closeStandardInput = closed;
        settings.timeoutSeconds = 30;
        // A -pause before the bare word still prints its prompt, even though the call then ends
        // with 6. Both runs are made once with closeStandardInput set and once without.
        const ProcessResult early = RunImg2Dds(dir.Path(), {"-pause", "x.png"}, settings);
        EXPECT_EQ(early.status, 6);
        EXPECT_FALSE(early.out.empty()) << "no pause prompt";
        EXPECT_EQ(early.err, kInvalidCall);

        // After a success the prompt follows the three console lines. 4 x 4 x 4 + 128 = 192 bytes.
        const ProcessResult success =
            RunImg2Dds(dir.Path(), {"-file", "a.png", "-A8R8G8B8", "-nomipmap", "-pause"}, settings);
        EXPECT_EQ(success.status, 0);
        const std::string converted =
            CrLfLines({"Converting a.png to uncompressed format.", "Size: 192.", "Saved to a.dds."});
        EXPECT_EQ(success.out.substr(0, converted.size()), converted);
        EXPECT_GT(success.out.size(), converted.size()) << "no pause prompt";
        EXPECT_TRUE(EndsWithTotalTime(success.err));
    }
}

// The children of process that still run (a killed child not yet reaped
// does not).
std::vector<std::string> RunningChildren(pid_t process)
{
    // Linux lists a thread's children in /proc/<pid>/task/<tid>/children, and the main thread's id
    // equals the process id. In /proc/<child>/stat the state letter sits two places after the last
    // ')'. rfind finds it because the command name in parentheses may itself hold ')'. A 'Z' marks
    // an exited child not yet reaped.
    const std::string task = "/proc/" + std::to_string(process) + "/task/" + std::to_string(process);
    std::ifstream list(task + "/children");
    std::vector<std::string> running;
    for (std::string child; list >> child;)
    {
        std::ifstream status("/proc/" + child + "/stat");
        std::string line;
        std::getline(status, line);
        const size_t name = line.rfind(')');
        if (name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z')
            running.push_back(child);
    }
    return running;
}

// With a terminal to wait on, -pause waits with the decoding process gone:
// nothing of it runs, outside every input's budget, while the console waits.
TEST(Img2DdsEndToEndPause, WaitsWithoutTheDecodingProcess)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SolidImage(4, 4, {1, 2, 3, 255}), false);
    int terminal = -1;
    // forkpty gives the child a pseudo-terminal as its standard streams, so the tool has a
    // terminal to wait on. terminal is the parent's end of it.
    const pid_t run = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(run, 0);
    if (run == 0)
    {
        if (chdir(dir.Path().c_str()) == 0)
            execl(IMG2DDS_PATH, IMG2DDS_PATH, "-file", "a.png", "-A8R8G8B8", "-nomipmap", "-pause",
                  static_cast<char*>(nullptr));
        // Reached only if chdir or execl fails. _exit ends the forked copy with 127 without
        // running the parent's test code or exit handlers.
        _exit(127);
    }
    std::string console;
    char buffer[256];
    // Reads until the prompt shows. It stops early if 60 seconds pass with nothing to read or the
    // terminal closes.
    for (pollfd wait = {terminal, POLLIN, 0};
         console.find("Press any key") == std::string::npos && poll(&wait, 1, 60000) > 0;)
    {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            break;
        console.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(console.find("Saved to a.dds."), std::string::npos) << console;
    ASSERT_NE(console.find("Press any key"), std::string::npos) << console;
    // The decoding process is killed without waiting for its end.
    std::vector<std::string> running = RunningChildren(run);
    // Allows up to 100 checks 50 ms apart, about five seconds, for the killed child to be reaped.
    for (int tries = 0; !running.empty() && tries < 100; ++tries)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = RunningChildren(run);
    }
    EXPECT_TRUE(running.empty()) << running.size() << " child process(es) still run while the console waits";
    // A newline answers the prompt, after which the tool must exit with 0.
    ASSERT_EQ(write(terminal, "\n", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Default names drop the extension of the last path component only.
TEST(Img2DdsEndToEndDefaultNames, ReplaceTheExtensionOfTheLastComponent)
{
    // Each input loses the text after the last dot of its last component. cat has no dot and just
    // gets .dds appended.
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "photos");
    std::filesystem::create_directories(dir / "dir.v2");
    const Rgba8Image image = SolidImage(4, 4, {9, 99, 199, 255});
    for (const char* input : {"photos/cat.png", "cat", "a.b.c", "dir.v2/cat"})
        WritePng(dir / input, image, false);
    const ProcessResult run =
        RunImg2Dds(dir.Path(), {"-file", "photos/cat.png", "-file", "cat", "-file", "a.b.c", "-file",
                                "dir.v2/cat", "-A8R8G8B8", "-nomipmap"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(BeforeTotalTime(run.err), "photos/cat.dds\r\ncat.dds\r\na.b.dds\r\ndir.v2/cat.dds\r\n");
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"a.b.c", "a.b.dds", "cat", "cat.dds", "dir.v2/cat",
                                                     "dir.v2/cat.dds", "photos/cat.dds", "photos/cat.png"}));
}

// A relative path of exactly `length` bytes: directories of 100-byte names,
// then a file name of what is left.
std::string PathOfLength(size_t length, const std::string& extension)
{
    // Adds 100-byte directory parts (99 d's and a slash) while more than 150 bytes remain, then a
    // file name made of the rest. For 257, two directories make 200 bytes and leave 53 f's plus
    // .png. length must be at least the extension's size.
    std::string path;
    while (length - path.size() > 150)
        path += std::string(99, 'd') + "/";
    path += std::string(length - path.size() - extension.size(), 'f') + extension;
    return path;
}

// Long inputs get their whole name plus ".dds": nothing is cut and no output
// equals its input.
TEST(Img2DdsEndToEndDefaultNames, LongPathsKeepTheWholeName)
{
    // Each output is the input without its extension plus .dds. The input's bytes must be the same
    // before and after the run, so the output did not overwrite it.
    ScratchDirectory dir;
    const Rgba8Image image = SolidImage(4, 4, {9, 99, 199, 255});
    const std::pair<size_t, std::string> cases[] = {{257, ".png"}, {259, ""}, {260, ""}, {300, ".png"}};
    for (const auto& [length, extension] : cases)
    {
        SCOPED_TRACE(length);
        const std::string input = PathOfLength(length, extension);
        ASSERT_EQ(input.size(), length);
        std::filesystem::create_directories((dir / input).parent_path());
        WritePng(dir / input, image, false);
        const std::vector<uint8_t> before = ReadBytes(dir / input);
        const ProcessResult run = RunImg2Dds(dir.Path(), {"-file", input, "-A8R8G8B8", "-nomipmap"});
        EXPECT_EQ(run.status, 0) << run.out;
        const std::string output = input.substr(0, input.size() - extension.size()) + ".dds";
        EXPECT_EQ(BeforeTotalTime(run.err), output + "\r\n");
        EXPECT_TRUE(std::filesystem::exists(dir / output));
        EXPECT_EQ(ReadBytes(dir / input), before);
    }
}

// A default name that cannot fit in a path fails that input alone, with a
// message naming it, and cuts nothing. The input's relative path fits only
// below the scratch directory, so the shell makes, lists and removes it.
TEST(Img2DdsEndToEndDefaultNames, NameBeyondThePathLimitFailsThatInput)
{
    ScratchDirectory dir;
    const Rgba8Image image = SolidImage(4, 4, {9, 99, 199, 255});
    WritePng(dir / "src.png", image, false);
    WritePng(dir / "b.png", image, false);
    // 4093 bytes means 40 directories of 100 bytes and a 93-byte file name with no extension, so
    // the default name would be 4097 bytes.
    const std::string input = PathOfLength(4093, "");
    const std::string folder = input.substr(0, input.rfind('/'));
    ASSERT_EQ(
        RunProgram(dir.Path(), {"/bin/sh", "-c", "mkdir -p \"$1\" && cp src.png \"$2\"", "sh", folder, input})
            .status,
        0);

    // The long input fails on its own: status 10 and a first console line naming it. b.png then
    // converts as usual, and the debugger lists only b.dds before the failure line.
    const ProcessResult run =
        RunImg2Dds(dir.Path(), {"-file", input, "-file", "b.png", "-A8R8G8B8", "-nomipmap"});
    EXPECT_EQ(run.status, 10);
    const size_t newline = run.out.find("\r\n");
    ASSERT_NE(newline, std::string::npos);
    EXPECT_NE(run.out.substr(0, newline).find(input), std::string::npos)
        << "the first line should name the input";
    EXPECT_EQ(run.out.substr(newline + 2), CrLfLines(UncompressedLines("b.png", "b.dds", 192)));
    EXPECT_EQ(run.err, "b.dds\r\nOne or more tasks failed.\r\n");

    // LC_ALL=C sorts by bytes, so the expected order is fixed. The listing shows no .dds beside
    // the long input. rm -rf d* then removes the deep tree, whose top directory starts with d.
    const ProcessResult listing =
        RunProgram(dir.Path(), {"/bin/sh", "-c", "find . -type f | LC_ALL=C sort; rm -rf d*"});
    EXPECT_EQ(listing.out, "./b.dds\n./b.png\n./" + input + "\n./src.png\n");
}

} // namespace
