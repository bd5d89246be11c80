// Support for the end-to-end tests of img2dds: running the real binary in a
// scratch directory with its console and debugger output captured apart,
// writing small input images by hand, reading back the DDS files it writes,
// and a reference resize to compare mip levels against.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace endtoend
{

// A directory of its own for one test, removed with everything in it.
class ScratchDirectory
{
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    std::filesystem::path operator/(const std::string& name) const { return m_Path / name; }
    // Names of every file below the directory, relative to it, sorted.
    std::vector<std::string> Files() const;

private:
    std::filesystem::path m_Path;
};

struct ProcessResult
{
    int status = -1;       // exit status; -1 when the process did not exit normally
    int signal = 0;        // the signal that ended the process, if one did
    bool timedOut = false; // killed after the time limit
    std::string out;       // standard output (the tool's console)
    std::string err;       // standard error (the tool's debugger output)
};

struct RunSettings
{
    bool closeStandardInput = true;
    uint64_t fileSizeLimit = 0; // bytes a file may reach; 0 = no limit
    int timeoutSeconds = 120;
    // Runs in the child just before the program starts, after its working
    // directory and standard descriptors are set: only async-signal-safe
    // calls. False ends the child with status 125 instead.
    std::function<bool()> inChild;
    // NAME=value entries the program's environment takes in place of any
    // variable of that name the tests have.
    std::vector<std::string> environment;
    // For RunImg2Dds: the binary to run instead of the one under test (a copy
    // that another user can reach, say).
    std::string program;
};

// Runs argv[0] with the arguments in directory dir.
ProcessResult RunProgram(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                         const RunSettings& settings = {});
// Runs the img2dds binary under test with the given arguments in dir, and
// fails the test when the run hangs or reports a leak or a sanitizer error.
ProcessResult RunImg2Dds(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                         const RunSettings& settings = {});

// Another process's part while a run of img2dds is held at a point: the
// preloaded library Tests/Support/Preload/PauseAtPoint.cpp holds the run there
// while the part is played in a process of its own, forked from the tests'.
struct RunPause
{
    const char* point = "";  // "after-open", "before-reopen", "before-write" or "before-truncate"
    std::string path;        // the path of the open points, as the run names it
    std::optional<uid_t> as; // the user who plays the part (the tests' own when empty)
    // The part, given the run's process id; the run goes on when it returns
    // (unless it ended the run).
    std::function<void(pid_t run)> part;
};

// Runs img2dds as RunImg2Dds does, held at the pause's point while its part
// is played; played tells whether the run reached the point. The library is
// copied into dir/bin for users other than the tests' own to load. An
// ASAN_OPTIONS entry of the settings takes the place of the tests' own.
ProcessResult RunImg2DdsPaused(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                               RunSettings settings, const RunPause& pause, bool& played);

// Makes this process the given user and group, without supplementary groups
// (root only; async-signal-safe).
bool BecomeUser(uid_t user);

// Console lines joined with the "\r\n" ending every line of the tool.
std::string CrLfLines(const std::vector<std::string>& lines);
// The debugger output of a successful run ends with the run's total time.
bool EndsWithTotalTime(const std::string& debugText);
// Text before the total-time line (all of it when there is none).
std::string BeforeTotalTime(const std::string& debugText);

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// An 8-bit RGBA picture, rows top-down.
struct Rgba8Image
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width * height * 4

    Rgba8Image() = default;
    Rgba8Image(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 4) {}
    uint8_t* At(int x, int y) { return &pixels[(size_t(y) * width + x) * 4]; }
    const uint8_t* At(int x, int y) const { return &pixels[(size_t(y) * width + x) * 4]; }
};

Rgba8Image SolidImage(int width, int height, std::array<uint8_t, 4> rgba);
// Every channel a ramp along x + y, so the colours of any block lie on one
// line and resize almost alike under any smooth filter.
Rgba8Image SmoothImage(int width, int height, bool withAlpha);

// PNG files written by hand (stored deflate blocks); FreeImage reads them.
void WritePng(const std::filesystem::path& path, const Rgba8Image& image, bool withAlpha);
// A 16-bit RGBA PNG with every pixel the same.
void WritePng16(const std::filesystem::path& path, int width, int height, std::array<uint16_t, 4> rgba);
// A 32-bit TGA (bottom-up rows, 8 alpha bits).
void WriteTga(const std::filesystem::path& path, const Rgba8Image& image);
// A 32-bit run-length coded TGA with every pixel the same: a few bytes per
// 128 pixels, so that images far larger than their files can be made.
void WriteSolidRunLengthTga(const std::filesystem::path& path, int width, int height,
                            std::array<uint8_t, 4> rgba);
// A flat (not run-length coded) Radiance RGBE picture of float RGB pixels.
void WriteRadiance(const std::filesystem::path& path, int width, int height, const std::vector<float>& rgb);
// A portable float map of float RGB pixels (rows top-down in rgb).
void WritePfm(const std::filesystem::path& path, int width, int height, const std::vector<float>& rgb);
// A DXT1 DDS file without mip levels, every block the given 8 bytes.
void WriteDxt1Dds(const std::filesystem::path& path, int width, int height,
                  const std::array<uint8_t, 8>& block);

// The fields of a DDS file, read by offset.
struct DdsFile
{
    uint32_t magic, size, flags, height, width, pitch, depth, mipCount;
    uint32_t reserved1[11];
    uint32_t pfSize, pfFlags, fourCc, bitCount, redMask, greenMask, blueMask, alphaMask;
    uint32_t caps, caps2, caps3, caps4, reserved2;
    bool hasDx10 = false;
    uint32_t dx10[5] = {}; // dxgiFormat, resourceDimension, miscFlag, arraySize, miscFlags2
    size_t dataOffset = 0;
    std::vector<uint8_t> bytes;
};
std::optional<DdsFile> ReadDds(const std::filesystem::path& path);

constexpr uint32_t FourCc(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

// Size of level k of a chain whose top level is width x height.
inline int LevelSide(int side, int k)
{
    const int s = side >> k;
    return s > 0 ? s : 1;
}

// The image resized to width x height by area averaging, colour in linear
// light through the sRGB curves and alpha as it is.
Rgba8Image ReferenceResize(const Rgba8Image& source, int width, int height);
// The image resized to width x height with a resampling filter (a
// ZTI_RESAMPLE_FILTERS value) and an edge mode (0 clamp, 1 wrap, 2 mirror),
// weights straight from the kernel, colour in linear light as above.
Rgba8Image FilterResize(const Rgba8Image& source, int width, int height, uint32_t filter, int32_t wrap);

// Largest and mean absolute difference over the channels whose bit is set in
// channelMask (1 R, 2 G, 4 B, 8 A).
struct ChannelError
{
    int largest = 0;
    double mean = 0.0;
};
ChannelError CompareImages(const Rgba8Image& actual, const Rgba8Image& expected, unsigned channelMask);

// The top level of a DDS file as Debian's Pillow decodes it (RGBA), or
// nothing when Pillow cannot open it.
std::optional<Rgba8Image> DecodeWithPillow(const std::filesystem::path& path);

} // namespace endtoend
