// End-to-end tests of the decoding process's boundary: FreeImage is never
// even loaded into the tool's own process (format detection included: a
// library preloaded into the tool checks it as the tool ends); the decoding
// process starts from a fresh image of the program and holds nothing of the
// tool; a file that crashes FreeImage's format detection fails alone while
// the inputs before and after it convert; a decoding process another
// process killed is started afresh for the next input; and the decoding
// processes the run ended are reaped as they end. Also: the 16-bit DDS files
// of one level that img2dds writes load with the colours they hold
// (FreeImage's reader reads ahead past their end), while the same files cut
// short fail; a decoding process that could not start as the tool started
// (no process to spare) starts for the first input that needs it; and files
// that FreeImage decodes to another pixel format than their header reported
// (CMYK TIFF and PSD, JNG with alpha) convert; and img2dds run by hand under
// its decoding process's name says that it is no decoding process.
#include "EndToEndSupport.h"
#include "Support/NativeTestFile.h"
#include "Support/NestedRiff.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace endtoend;

TEST(Img2DdsEndToEndDecoding, FileThatCrashesFormatDetectionFailsAlone)
{
    ScratchDirectory dir;
    WritePng(dir / "good.png", SmoothImage(8, 8, false), false);
    WriteBytes(dir / "riff.bin", zttest::NestedRiff(40000));
    WritePfm(dir / "good.pfm", 2, 2, std::vector<float>(12, 0.5f));
    const ProcessResult run =
        RunImg2Dds(dir.Path(), {"-file", "good.png", "-outfile", "a.dds", "-file", "riff.bin", "-file",
                                "good.pfm", "-outfile", "b.dds", "-nomipmap", "-A8R8G8B8"});
    EXPECT_EQ(run.status, 10) << run.out << run.err;
    EXPECT_EQ(run.out,
              CrLfLines({"Converting good.png to uncompressed format.", "Size: 384.", "Saved to a.dds.",
                         "Failed to open image riff.bin.", "Converting good.pfm to uncompressed format.",
                         "Size: 144.", "Saved to b.dds."}));
    EXPECT_TRUE(ReadDds(dir / "a.dds").has_value());
    EXPECT_TRUE(ReadDds(dir / "b.dds").has_value());
}

// Files of every road the tool has: FreeImage's (PNG, PFM, a file FreeImage
// detects nothing in), the native format's and a built-in reader's. FreeImage
// reads them all in the decoding process; the preloaded library ends the tool
// with status 99 when FreeImage was even loaded into its own process.
TEST(Img2DdsEndToEndDecoding, FreeImageIsNeverLoadedIntoTheToolsOwnProcess)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SmoothImage(8, 8, true), true);
    WritePfm(dir / "b.pfm", 2, 2, std::vector<float>(12, 0.25f));
    WriteBytes(dir / "c.bin", zttest::NestedRiff(4));
    WriteBytes(dir / "d.zti", zttest::UniformAlphaFile(4, 4, 200));
    WriteTga(dir / "e.tga", SolidImage(4, 4, {1, 2, 3, 4}));
    RunSettings settings;
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    settings.environment = {"LD_PRELOAD=" + std::string(FREEIMAGE_PRELOAD_PATH),
                            // The sanitizers' runtime then comes after the
                            // preloaded library, which they would refuse.
                            std::string("ASAN_OPTIONS=") +
                                (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                                ":verify_asan_link_order=0"};
    const ProcessResult run = RunImg2Dds(dir.Path(),
                                         {"-file", "a.png", "-file", "b.pfm", "-file", "c.bin", "-file",
                                          "d.zti", "-file", "e.tga", "-nomipmap"},
                                         settings);
    EXPECT_EQ(run.status, 10) << run.out << run.err;
    EXPECT_EQ(run.err.find("tool's own process"), std::string::npos) << run.err;
    for (const char* output : {"a.dds", "b.dds", "d.dds", "e.dds"})
        EXPECT_TRUE(ReadDds(dir / output).has_value()) << output;
    EXPECT_NE(run.out.find("Failed to open image c.bin."), std::string::npos) << run.out;
}
// The tool's decoding process: its child under a system-call filter, or -1.
pid_t DecodingProcessOf(pid_t tool)
{
    std::ifstream children("/proc/" + std::to_string(tool) + "/task/" + std::to_string(tool) + "/children");
    for (pid_t child; children >> child;)
    {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Seccomp:") && line.find('2') != std::string::npos)
                return child;
    }
    return -1;
}

// Whether pid has ended (it waits to be reaped, or is gone).
bool HasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
}

std::string ReadProcFile(pid_t pid, const char* name)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The names of the descriptors pid holds open, in order.
std::vector<std::string> DescriptorsOf(pid_t pid)
{
    std::vector<std::string> descriptors;
    const std::filesystem::path directory = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        descriptors.push_back(entry.path().filename().string() + " " +
                              std::filesystem::read_symlink(entry.path(), error).string());
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

// The decoding process the tool started, looked at while the run is held at
// its second input: it started from a fresh image of the program, with no
// environment, no command line but its name and the tool's number, and
// nothing open but its socket (standard input, output and error on
// /dev/null).
TEST(Img2DdsEndToEndDecoding, DecodingProcessStartsAfreshAndHoldsNothingOfTheTool)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SmoothImage(8, 8, false), false);
    RunPause pause;
    pause.point = "after-open";
    pause.path = "missing.png";
    pause.part = [](pid_t run)
    {
        const pid_t decoder = DecodingProcessOf(run);
        if (decoder <= 0)
            _exit(1);
        const std::string environment = ReadProcFile(decoder, "environ");
        const std::string commandLine = ReadProcFile(decoder, "cmdline");
        const std::vector<std::string> descriptors = DescriptorsOf(decoder);
        // The part runs in a process of its own: what it saw goes back as
        // its exit status, checked here.
        const bool clean = environment.empty() &&
                           commandLine == "img2dds-decoding-process" + std::string(1, '\0') +
                                              std::to_string(run) + std::string(1, '\0') &&
                           descriptors.size() == 4 && descriptors[0] == "0 /dev/null" &&
                           descriptors[1] == "1 /dev/null" && descriptors[2] == "2 /dev/null" &&
                           descriptors[3].starts_with("3 socket:");
        if (!clean)
            _exit(2);
    };
    // Something of the tool's environment that the decoding process must
    // not see.
    RunSettings settings;
    settings.environment = {"IMG2DDS_TEST_SECRET=42"};
    bool played = false;
    const ProcessResult run = RunImg2DdsPaused(
        dir.Path(), {"-file", "a.png", "-file", "missing.png", "-nomipmap"}, settings, pause, played);
    EXPECT_TRUE(played) << "the decoding process was not as it should be";
    EXPECT_EQ(run.status, 10) << run.out << run.err;
    EXPECT_TRUE(ReadDds(dir / "a.dds").has_value());
}

// Another process of the user kills the decoding process while the run is
// held at its second input (missing, so that the run stops there). The next
// input that needs FreeImage gets a decoding process started afresh.
TEST(Img2DdsEndToEndDecoding, KilledDecodingProcessIsStartedAfresh)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SmoothImage(8, 8, false), false);
    WriteBytes(dir / "riff.bin", zttest::NestedRiff(40000));
    WritePfm(dir / "b.pfm", 2, 2, std::vector<float>(12, 0.5f));
    RunPause pause;
    pause.point = "after-open";
    pause.path = "missing.png";
    pause.part = [](pid_t run)
    {
        const pid_t decoder = DecodingProcessOf(run);
        if (decoder <= 0 || kill(decoder, SIGKILL) != 0)
            _exit(1);
        for (int wait = 0; wait < 1000 && !HasEnded(decoder); ++wait)
            usleep(10000);
    };
    bool played = false;
    const ProcessResult run = RunImg2DdsPaused(dir.Path(),
                                               {"-file", "a.png", "-file", "missing.png", "-file", "riff.bin",
                                                "-file", "b.pfm", "-nomipmap", "-A8R8G8B8"},
                                               {}, pause, played);
    ASSERT_TRUE(played) << "the decoding process was not killed";
    EXPECT_EQ(run.status, 10) << run.out << run.err;
    EXPECT_EQ(run.out,
              CrLfLines({"Converting a.png to uncompressed format.", "Size: 384.", "Saved to a.dds.",
                         "Failed to open image missing.png.", "Failed to open image riff.bin.",
                         "Converting b.pfm to uncompressed format.", "Size: 144.", "Saved to b.dds."}));
    EXPECT_TRUE(ReadDds(dir / "b.dds").has_value());
}

// Every input that fails once a decoder has run on it ends its decoding
// process, and the run reaps the processes it ended as they end: after many
// such inputs only a few wait to be reaped (each holds a process number
// until then, which counts against the user's process limit). Looked at
// while the run is held at its last input.
TEST(Img2DdsEndToEndDecoding, EndedDecodingProcessesAreReaped)
{
    ScratchDirectory dir;
    WritePng(dir / "whole.png", SmoothImage(64, 64, false), false);
    std::vector<uint8_t> cut = ReadBytes(dir / "whole.png");
    cut.resize(cut.size() / 2);
    constexpr int kCutFiles = 24;
    std::vector<std::string> arguments;
    for (int index = 0; index < kCutFiles; ++index)
    {
        const std::string name = "cut" + std::to_string(index) + ".png";
        WriteBytes(dir / name, cut);
        arguments.insert(arguments.end(), {"-file", name});
    }
    arguments.insert(arguments.end(), {"-file", "missing.png", "-nomipmap", "-A8R8G8B8"});
    const std::filesystem::path count = dir / "ended.txt";
    RunPause pause;
    pause.point = "after-open";
    pause.path = "missing.png";
    pause.part = [&count](pid_t run)
    {
        int ended = 0;
        std::ifstream children("/proc/" + std::to_string(run) + "/task/" + std::to_string(run) + "/children");
        for (pid_t child; children >> child;)
            ended += HasEnded(child) ? 1 : 0;
        std::ofstream(count) << ended;
    };
    bool played = false;
    const ProcessResult run = RunImg2DdsPaused(dir.Path(), arguments, {}, pause, played);
    ASSERT_TRUE(played) << "the run never reached its last input";
    EXPECT_EQ(run.status, 10) << run.out << run.err;
    EXPECT_EQ(run.out.find("Saved"), std::string::npos) << run.out;
    int ended = -1;
    std::ifstream(count) >> ended;
    EXPECT_GE(ended, 0);
    EXPECT_LE(ended, 8) << "ended decoding processes left unreaped";
}

// img2dds run by hand under its decoding process's name (through a link of
// that name) is no decoding process: it says so on standard error and ends
// with the status of an invalid call, whatever its arguments, converting
// nothing.
TEST(Img2DdsEndToEndDecoding, RunByTheDecodingProcesssNameItSaysItIsNotOne)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SmoothImage(8, 8, false), false);
    std::filesystem::create_symlink(IMG2DDS_PATH, dir / "img2dds-decoding-process");
    const std::vector<std::vector<std::string>> commandLines = {
        {"img2dds-decoding-process"},
        {"img2dds-decoding-process", "1"},
        {"img2dds-decoding-process", "-file", "a.png"}};
    for (const std::vector<std::string>& commandLine : commandLines)
    {
        SCOPED_TRACE(commandLine.size());
        // Started by the link's name alone, as the decoding process is.
        const ProcessResult run = RunProgram(dir.Path(), commandLine);
        EXPECT_EQ(run.status, 6) << run.out << run.err;
        EXPECT_EQ(run.err,
                  "img2dds-decoding-process: only its own program starts a process by this name, as a "
                  "worker of its own.\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "a.dds"));
}

// The 16-bit RGB layouts of img2dds's own files, one level each, read back:
// every pixel comes out as the 16-bit word holds it, its fields widened to 8
// bits, although FreeImage's reader reads the last row of those it reads
// (5-6-5, 5-5-5 and 4-4-4 without alpha) past the end of the file; the
// layouts with alpha keep it. Each file cut short by a byte fails.
TEST(Img2DdsEndToEndDecoding, SixteenBitDdsFilesOfOneLevelLoadWithTheirPixels)
{
    struct Layout
    {
        const char* option;
        uint32_t masks[4]; // red, green, blue, alpha
    };
    const Layout layouts[] = {
        {"R5G6B5", {0xF800, 0x7E0, 0x1F, 0}},   {"A1R5G5B5", {0x7C00, 0x3E0, 0x1F, 0x8000}},
        {"X1R5G5B5", {0x7C00, 0x3E0, 0x1F, 0}}, {"A4R4G4B4", {0xF00, 0xF0, 0xF, 0xF000}},
        {"X4R4G4B4", {0xF00, 0xF0, 0xF, 0}},    {"A8R3G3B2", {0xE0, 0x1C, 0x3, 0xFF00}}};
    ScratchDirectory dir;
    // 16 columns: the last row is read 16 bytes past the end.
    Rgba8Image source(16, 5);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
        {
            uint8_t* p = source.At(x, y);
            p[0] = uint8_t(x * 17);
            p[1] = uint8_t(y * 60 + x * 3);
            p[2] = uint8_t(255 - x * 13 - y * 7);
            p[3] = uint8_t(x * 16 + y * 50);
        }
    WritePng(dir / "a.png", source, true);
    std::vector<std::string> arguments;
    for (const Layout& layout : layouts)
    {
        const std::string name = layout.option;
        const ProcessResult written =
            RunImg2Dds(dir.Path(), {"-file", "a.png", "-outfile", name + ".dds", "-" + name, "-nomipmap"});
        ASSERT_EQ(written.status, 0) << written.out << written.err;
        std::vector<uint8_t> cut = ReadBytes(dir / (name + ".dds"));
        cut.pop_back();
        WriteBytes(dir / ("cut" + name + ".dds"), cut);
        arguments.insert(arguments.end(), {"-file", name + ".dds", "-outfile", "o" + name + ".dds", "-file",
                                           "cut" + name + ".dds", "-outfile", "ocut" + name + ".dds"});
    }
    arguments.insert(arguments.end(), {"-A8R8G8B8", "-nomipmap"});
    const ProcessResult run = RunImg2Dds(dir.Path(), arguments);
    EXPECT_EQ(run.status, 10) << run.out << run.err;
    for (const Layout& layout : layouts)
    {
        const std::string name = layout.option;
        SCOPED_TRACE(name);
        EXPECT_NE(run.out.find("Failed to open image cut" + name + ".dds."), std::string::npos) << run.out;
        const std::optional<DdsFile> written = ReadDds(dir / (name + ".dds"));
        const std::optional<DdsFile> read = ReadDds(dir / ("o" + name + ".dds"));
        ASSERT_TRUE(written.has_value());
        ASSERT_TRUE(read.has_value()) << run.out;
        ASSERT_EQ(written->bytes.size(), written->dataOffset + 2u * 16 * 5);
        ASSERT_EQ(read->bytes.size(), read->dataOffset + 4u * 16 * 5);
        for (size_t i = 0; i < 16 * 5; ++i)
        {
            const uint32_t word = uint32_t(written->bytes[written->dataOffset + 2 * i]) |
                                  uint32_t(written->bytes[written->dataOffset + 2 * i + 1]) << 8;
            // A8R8G8B8 pixels are the bytes blue, green, red, alpha.
            const uint8_t* pixel = &read->bytes[read->dataOffset + 4 * i];
            const uint8_t channels[4] = {pixel[2], pixel[1], pixel[0], pixel[3]};
            for (int channel = 0; channel < 4; ++channel)
            {
                const uint32_t mask = layout.masks[channel];
                const uint32_t shift = mask != 0 ? uint32_t(std::countr_zero(mask)) : 0;
                const double expected =
                    mask != 0 ? double((word & mask) >> shift) * 255.0 / double(mask >> shift) : 255.0;
                EXPECT_NEAR(channels[channel], expected, 1.0) << "pixel " << i << " channel " << channel;
            }
        }
    }
}

// The tool starts its decoding process as it starts; where the user's process
// limit leaves no process to spare then, the start is tried again for the
// first input that needs FreeImage. The run starts as another user (the
// limit binds no run as root) under a limit of one process, and is held at
// its input while that user sets the limit back.
TEST(Img2DdsEndToEndDecoding, DecodingProcessThatCouldNotStartIsStartedForTheNextInput)
{
    ScratchDirectory dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    WritePng(dir / "a.png", SmoothImage(8, 8, false), false);
    RunSettings settings;
    std::filesystem::create_directory(dir / "bin");
    settings.program = (dir / "bin" / "img2dds").string();
    std::filesystem::copy_file(IMG2DDS_PATH, settings.program);
    rlimit processes{};
    ASSERT_EQ(getrlimit(RLIMIT_NPROC, &processes), 0);
    // The limit comes after the change of user, which would otherwise mark
    // the run as over it and fail its start.
    settings.inChild = [hard = processes.rlim_max]
    {
        const rlimit one = {1, hard};
        return (getuid() != 0 || BecomeUser(65534)) && setrlimit(RLIMIT_NPROC, &one) == 0;
    };
    RunPause pause;
    pause.point = "after-open";
    pause.path = "a.png";
    // The run's own user sets its limit back.
    if (getuid() == 0)
        pause.as = 65534;
    pause.part = [processes](pid_t run)
    {
        // No decoding process could be started yet.
        std::ifstream children("/proc/" + std::to_string(run) + "/task/" + std::to_string(run) + "/children");
        pid_t child = 0;
        if (children >> child)
            _exit(2);
        if (prlimit(run, RLIMIT_NPROC, &processes, nullptr) != 0)
            _exit(3);
    };
    bool played = false;
    const ProcessResult run =
        RunImg2DdsPaused(dir.Path(), {"-file", "a.png", "-outfile", "a.dds", "-nomipmap", "-A8R8G8B8"},
                         settings, pause, played);
    ASSERT_TRUE(played) << "the decoding process started under the limit, or the limit was not set back";
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              CrLfLines({"Converting a.png to uncompressed format.", "Size: 384.", "Saved to a.dds."}));
}

// Files whose decode FreeImage reports, from the header, in another pixel
// format than the decode gives: a CMYK TIFF and a CMYK PSD (32 bits of CMYK,
// decoded to 24-bit RGB) and a JNG with alpha (24 bits, decoded to 32). Each
// converts, with the pixels a decode of it by FreeImage itself gives.
TEST(Img2DdsEndToEndDecoding, FilesDecodedToAnotherFormatThanTheirHeaderReportConvert)
{
    const struct
    {
        const char* name;
        std::vector<std::string> more;
        unsigned reportedBits;
        unsigned decodedBits;
    } files[] = {{"cmyk.tif", {"-colorspace", "CMYK"}, 32, 24},
                 {"cmyk.psd", {"-colorspace", "CMYK"}, 32, 24},
                 {"alpha.jng", {"-alpha", "set", "-channel", "A", "-fx", "(i+j)/(w+h)", "+channel"}, 24, 32}};
    ScratchDirectory dir;
    std::vector<std::string> arguments;
    for (const auto& file : files)
    {
        std::vector<std::string> make = {"/usr/bin/convert", "-size",  "24x16", "-seed", "7",
                                         "plasma:fractal",   "-depth", "8"};
        make.insert(make.end(), file.more.begin(), file.more.end());
        make.push_back((dir / file.name).string());
        const ProcessResult made = RunProgram(dir.Path(), make);
        ASSERT_EQ(made.status, 0) << made.err;
        arguments.insert(arguments.end(), {"-file", file.name, "-outfile", std::string(file.name) + ".dds"});
    }
    arguments.insert(arguments.end(), {"-A8R8G8B8", "-nomipmap"});
    const ProcessResult run = RunImg2Dds(dir.Path(), arguments);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.name);
        const std::string path = (dir / file.name).string();
        const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
        FIBITMAP* header = FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS);
        FIBITMAP* decoded = FreeImage_Load(format, path.c_str(), 0);
        ASSERT_NE(header, nullptr);
        ASSERT_NE(decoded, nullptr);
        // The file is one whose report and decode differ.
        EXPECT_EQ(FreeImage_GetBPP(header), file.reportedBits);
        ASSERT_EQ(FreeImage_GetBPP(decoded), file.decodedBits);
        const unsigned width = FreeImage_GetWidth(decoded), height = FreeImage_GetHeight(decoded);
        const std::optional<DdsFile> converted = ReadDds(dir / (std::string(file.name) + ".dds"));
        ASSERT_TRUE(converted.has_value()) << run.out;
        ASSERT_EQ(converted->width, width);
        ASSERT_EQ(converted->height, height);
        ASSERT_EQ(converted->bytes.size(), converted->dataOffset + 4u * width * height);
        const unsigned step = file.decodedBits / 8;
        int differing = 0;
        for (unsigned y = 0; y < height; ++y)
        {
            // FreeImage keeps its rows bottom-up; A8R8G8B8 pixels are blue, green, red, alpha.
            const BYTE* row = FreeImage_GetScanLine(decoded, int(height - 1 - y));
            for (unsigned x = 0; x < width; ++x)
            {
                const uint8_t* pixel = &converted->bytes[converted->dataOffset + 4 * (y * width + x)];
                const BYTE* source = row + step * x;
                const uint8_t expected[4] = {source[FI_RGBA_BLUE], source[FI_RGBA_GREEN], source[FI_RGBA_RED],
                                             step == 4 ? source[FI_RGBA_ALPHA] : BYTE(255)};
                differing += std::equal(expected, expected + 4, pixel) ? 0 : 1;
            }
        }
        EXPECT_EQ(differing, 0);
        FreeImage_Unload(header);
        FreeImage_Unload(decoded);
    }
}
} // namespace
