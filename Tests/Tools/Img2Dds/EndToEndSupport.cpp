// Process runner, hand-written input files, DDS reading and the reference
// resize of the end-to-end tests.
#include "EndToEndSupport.h"

#include "Support/ResampleReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace endtoend
{
namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the real path. It throws
// instead of leaving m_Path empty.
ScratchDirectory::ScratchDirectory()
{
    std::string pattern = (fs::temp_directory_path() / "img2dds-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch directory");
    m_Path = pattern;
}

// The error_code overload keeps the destructor from throwing; a failed removal is ignored.
ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    fs::remove_all(m_Path, ignored);
}

// Lists every non-directory entry below the directory, relative to it and sorted, so that tests
// compare listings whatever order the iterator visits them in.
std::vector<std::string> ScratchDirectory::Files() const
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_Path))
    {
        if (!entry.is_directory())
            names.push_back(entry.path().lexically_relative(m_Path).string()); // links keep their names
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace
{
// Closes a descriptor at most once and sets it to -1, which the read loop in RunProgram takes to
// mean that pipe has ended.
void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}
} // namespace

// Runs argv[0] by path with execve, so PATH is not searched. It captures standard output and error
// through pipes, and gives standard input from /dev/null or leaves it closed. The child exits with
// 126 if it cannot enter dir, 125 if the settings' hook refuses, and 127 if exec fails.
ProcessResult RunProgram(const fs::path& dir, const std::vector<std::string>& argv,
                         const RunSettings& settings)
{
    // Everything the child needs is prepared before fork: between fork and
    // exec it makes only async-signal-safe calls.
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const std::string directory = dir.string();
    std::vector<char*> environment;
    // The settings' entries go first. An inherited entry is kept only when no setting shares its
    // name, compared up to and including '=', so "PATH=" does not match "PATHX=".
    for (const std::string& entry : settings.environment)
        environment.push_back(const_cast<char*>(entry.c_str()));
    for (char** inherited = environ; *inherited != nullptr; ++inherited)
    {
        const std::string_view entry = *inherited;
        const auto sameName = [&](const std::string& added)
        { return entry.substr(0, entry.find('=') + 1) == added.substr(0, added.find('=') + 1); };
        if (std::none_of(settings.environment.begin(), settings.environment.end(), sameName))
            environment.push_back(*inherited);
    }
    environment.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // The pipes are close-on-exec so their original ends never reach the program. dup2 gives the
    // new standard descriptors copies without that flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // With standard input closed, the program's first open may receive descriptor 0.
        if (settings.closeStandardInput)
        {
            close(STDIN_FILENO);
        }
        else
        {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        // A limit of 0 means none is set. Past the limit a write raises SIGXFSZ, which ends the
        // program unless it handles it.
        if (settings.fileSizeLimit != 0)
        {
            const rlimit limit = {settings.fileSizeLimit, settings.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The hook runs after the redirections and just before exec.
        if (settings.inChild && !settings.inChild())
            _exit(125);
        execve(arguments[0], arguments.data(), environment.data());
        _exit(127);
    }
    // The parent must close its write ends, or reads would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);

    ProcessResult result;
    int fds[2] = {outPipe[0], errPipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(settings.timeoutSeconds);
    // Loops until both pipes reach end of file rather than until the child exits. Each poll waits
    // only for the time left before the single fixed deadline.
    while (fds[0] >= 0 || fds[1] >= 0)
    {
        pollfd polls[2];
        for (int i = 0; i < 2; ++i)
            polls[i] = {fds[i], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once the deadline has passed the wait is clamped to 0, so poll returns at once.
        const int ready = poll(polls, 2, int(std::max<int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        // The child is killed once. Reading then goes on until its pipe ends close. Later
        // zero-ready polls find timedOut already set and simply poll again.
        if (ready == 0 && !result.timedOut)
        {
            result.timedOut = true;
            kill(pid, SIGKILL);
            continue;
        }
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i] < 0 || polls[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = read(fds[i], buffer, sizeof buffer);
            // A read interrupted by a signal is retried on the next round. End of file or any
            // other error closes that pipe.
            if (n > 0)
                sinks[i]->append(buffer, size_t(n));
            else if (n == 0 || errno != EINTR)
                CloseIfOpen(fds[i]);
        }
    }
    int status = 0;
    // Reaps the child, retrying when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Example: a timed-out run gives status -1 and signal 9; a normal exit gives its status and
    // signal 0.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// Runs settings.program, or IMG2DDS_PATH when that is empty, through RunProgram. It then records
// test failures for the checks every run shares, and returns the result either way.
ProcessResult RunImg2Dds(const fs::path& dir, const std::vector<std::string>& arguments,
                         const RunSettings& settings)
{
    std::vector<std::string> argv{settings.program.empty() ? IMG2DDS_PATH : settings.program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProcessResult result = RunProgram(dir, argv, settings);

    // Every run must end by itself, release every allocation and pass the
    // sanitizers, whatever else its test checks.
    std::string command;
    for (const std::string& argument : arguments)
        command += " " + argument;
    EXPECT_FALSE(result.timedOut) << "img2dds" << command << " did not end";
    // Any of these markers of leak or sanitizer reports on standard error fails the test.
    for (const char* report : {"allocations not released", "CAllocator::Free()", "AddressSanitizer",
                               "LeakSanitizer", "runtime error:"})
    {
        EXPECT_EQ(result.err.find(report), std::string::npos) << "img2dds" << command << " reported:\n"
                                                              << result.err;
    }
    return result;
}

// Supplementary groups and the group are dropped first, because after setuid to a non-root user
// they could no longer be changed. The user id is used as the group id too.
bool BecomeUser(uid_t user)
{
    return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0;
}

// Runs img2dds with the pause library preloaded, while a forked helper process (the part) runs
// pause.part during the pause. played is true only when the part received the run's process id and
// exited with 0.
ProcessResult RunImg2DdsPaused(const fs::path& dir, const std::vector<std::string>& arguments,
                               RunSettings settings, const RunPause& pause, bool& played)
{
    // skip_existing makes a second paused run in the same directory reuse the copied library.
    fs::create_directories(dir / "bin");
    const std::string library = (dir / "bin" / "pause.so").string();
    fs::copy_file(PAUSE_PRELOAD_PATH, library, fs::copy_options::skip_existing);
    // toPart carries the run's process id from the preloaded library to the part; toRun carries
    // the byte that resumes the run.
    int toPart[2], toRun[2];
    if (pipe2(toPart, O_CLOEXEC) != 0 || pipe2(toRun, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // The part waits for the run's process id, plays and lets the run go on;
    // when no id comes, the run never reached the point.
    const pid_t part = fork();
    if (part < 0)
        throw std::runtime_error("fork failed");
    if (part == 0)
    {
        close(toPart[1]);
        close(toRun[0]);
        // A run the part has ended no longer reads its byte.
        signal(SIGPIPE, SIG_IGN);
        pid_t run = 0;
        // If becoming pause.as fails, or the read brings no whole process id, the part exits with
        // 1 without playing. A read reaches end of file once every write end of toPart is closed.
        const bool reached =
            (!pause.as || BecomeUser(*pause.as)) && read(toPart[0], &run, sizeof run) == ssize_t(sizeof run);
        if (reached)
        {
            pause.part(run);
            const char byte = 1;
            (void)!write(toRun[1], &byte, 1);
        }
        _exit(reached ? 0 : 1);
    }
    // This process keeps only toPart's write end and toRun's read end, for the run to inherit.
    // Once the part exits, the run's wait on toRun ends at end of file, even if no byte was
    // written.
    close(toPart[0]);
    close(toRun[1]);

    // The sanitizers' runtime then comes after the preloaded library, which
    // they would refuse; their options are the settings' when they give some.
    const auto givenOptions =
        std::find_if(settings.environment.begin(), settings.environment.end(),
                     [](const std::string& entry) { return entry.starts_with("ASAN_OPTIONS="); });
    // An ASAN_OPTIONS entry in the settings wins over the inherited one, and it is erased so only
    // the amended copy reaches the run. Example: "ASAN_OPTIONS=detect_leaks=0" becomes
    // "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"; with neither present it becomes
    // "ASAN_OPTIONS=:verify_asan_link_order=0".
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    const std::string options =
        givenOptions != settings.environment.end()
            ? *givenOptions
            : std::string("ASAN_OPTIONS=") + (sanitizerOptions != nullptr ? sanitizerOptions : "");
    if (givenOptions != settings.environment.end())
        settings.environment.erase(givenOptions);
    settings.environment.insert(
        settings.environment.end(),
        {"LD_PRELOAD=" + library, std::string("ZT_PAUSE_AT=") + pause.point, "ZT_PAUSE_PATH=" + pause.path,
         "ZT_PAUSE_SIGNAL_FD=" + std::to_string(toPart[1]), "ZT_PAUSE_RESUME_FD=" + std::to_string(toRun[0]),
         options + ":verify_asan_link_order=0"});
    // The pipe ends were made close-on-exec. In the run's child only, after any earlier hook, this
    // clears the flag on the two ends it needs, so they survive execve under the numbers given in
    // the environment.
    settings.inChild = [before = settings.inChild, toPart = toPart[1], toRun = toRun[0]]
    { return (!before || before()) && fcntl(toPart, F_SETFD, 0) == 0 && fcntl(toRun, F_SETFD, 0) == 0; };
    const ProcessResult result = RunImg2Dds(dir, arguments, settings);
    // With these copies closed, a run that never reached the point leaves the part reading end of
    // file, so it exits with 1.
    close(toPart[1]);
    close(toRun[0]);
    int status = 0;
    while (waitpid(part, &status, 0) < 0 && errno == EINTR)
    {
    }
    played = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

std::string CrLfLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Accepts only text whose last "Total time: " starts a line and runs to the text's end. Between
// prefix and suffix must be digits, a dot, then exactly 13 digits. Example: "Total time:
// 1.2500000000000 seconds.\r\n" passes; ".25…" fails because the dot comes first, and 12
// fractional digits fail.
bool EndsWithTotalTime(const std::string& debugText)
{
    // The last line reads "Total time: <digits>.<13 digits> seconds.\r\n".
    static const std::string prefix = "Total time: ", suffix = " seconds.\r\n";
    const size_t at = debugText.rfind(prefix);
    if (at == std::string::npos || (at != 0 && debugText[at - 1] != '\n') ||
        debugText.size() < at + prefix.size() + suffix.size() ||
        debugText.compare(debugText.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string number =
        debugText.substr(at + prefix.size(), debugText.size() - suffix.size() - at - prefix.size());
    const size_t dot = number.find('.');
    if (dot == std::string::npos || dot == 0 || number.size() - dot - 1 != 13)
        return false;
    for (size_t i = 0; i < number.size(); ++i)
    {
        if (i != dot && !std::isdigit(static_cast<unsigned char>(number[i])))
            return false;
    }
    return true;
}

// Removes everything from the last "Total time: " onward, so runs with different timings compare
// equal; the whole text comes back when it is absent.
std::string BeforeTotalTime(const std::string& debugText)
{
    const size_t at = debugText.rfind("Total time: ");
    return at == std::string::npos ? debugText : debugText.substr(0, at);
}

// A file that cannot be opened yields an empty vector.
std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

Rgba8Image SolidImage(int width, int height, std::array<uint8_t, 4> rgba)
{
    Rgba8Image image(width, height);
    for (size_t i = 0; i < image.pixels.size(); i += 4)
        std::copy(rgba.begin(), rgba.end(), image.pixels.begin() + ptrdiff_t(i));
    return image;
}

Rgba8Image SmoothImage(int width, int height, bool withAlpha)
{
    Rgba8Image image(width, height);
    // span is at least 1, so a 1x1 image gets t = 0, i.e. (216, 64, 140, 255), without dividing by
    // zero.
    const double span = std::max(1, width + height - 2);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            // t runs from 0 at the top-left pixel to 1 at the bottom-right one.
            const double t = (x + y) / span;
            uint8_t* p = image.At(x, y);
            p[0] = uint8_t(std::lround(216 - 48 * t));
            p[1] = uint8_t(std::lround(64 + 48 * t));
            p[2] = uint8_t(std::lround(140 - 40 * t));
            p[3] = withAlpha ? uint8_t(std::lround(255 - 96 * t)) : 255;
        }
    }
    return image;
}

namespace
{
void PutU32Be(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

void PutU16Le(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutU32Le(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(v >> shift));
}

// The reflected CRC-32 that PNG chunks use; its table is built once, on the first call.
uint32_t Crc32(const uint8_t* data, size_t size)
{
    static const std::array<uint32_t, 256> table = []
    {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n)
        {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The CRC covers the type and payload but not the length, hence start is taken after the length.
void PutChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& payload)
{
    PutU32Be(png, uint32_t(payload.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), payload.begin(), payload.end());
    PutU32Be(png, Crc32(png.data() + start, png.size() - start));
}

// A zlib stream of stored deflate blocks.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& data)
{
    // 0x78 0x01 is a zlib header for deflate with a 32 KiB window; 0x7801 is a multiple of 31, as
    // the header check requires.
    std::vector<uint8_t> out{0x78, 0x01};
    size_t at = 0;
    // The do-while gives empty data one final stored block of length 0. Each block is a header
    // byte (final flag, type 00), LEN and its complement NLEN. Example: 70000 bytes make blocks of
    // 65535 and 4465.
    do
    {
        const size_t n = std::min<size_t>(65535, data.size() - at);
        out.push_back(at + n == data.size() ? 1 : 0);
        PutU16Le(out, uint32_t(n));
        PutU16Le(out, uint32_t(~n & 0xFFFF));
        out.insert(out.end(), data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + n));
        at += n;
    } while (at < data.size());
    // The Adler-32 of the uncompressed data ends the stream, big-endian.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data)
    {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutU32Be(out, (b << 16) | a);
    return out;
}

// rows: every row's samples without the filter byte.
void WritePngRows(const fs::path& path, int width, int height, uint8_t bitDepth, uint8_t colourType,
                  const std::vector<uint8_t>& rows)
{
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutU32Be(header, uint32_t(width));
    PutU32Be(header, uint32_t(height));
    // Compression, filter and interlace methods all 0.
    header.insert(header.end(), {bitDepth, colourType, 0, 0, 0});
    PutChunk(png, "IHDR", header);
    // rows must hold height equal rows. Each row gets filter byte 0, so the samples are stored
    // unchanged.
    const size_t rowBytes = rows.size() / size_t(height);
    std::vector<uint8_t> filtered;
    for (int y = 0; y < height; ++y)
    {
        filtered.push_back(0);
        filtered.insert(filtered.end(), rows.begin() + ptrdiff_t(y * rowBytes),
                        rows.begin() + ptrdiff_t((y + 1) * rowBytes));
    }
    PutChunk(png, "IDAT", StoredZlib(filtered));
    PutChunk(png, "IEND", {});
    WriteBytes(path, png);
}
} // namespace

// Colour type 6 keeps alpha; type 2 drops each pixel's fourth byte.
void WritePng(const fs::path& path, const Rgba8Image& image, bool withAlpha)
{
    std::vector<uint8_t> rows;
    for (size_t i = 0; i < image.pixels.size(); i += 4)
        rows.insert(rows.end(), image.pixels.begin() + ptrdiff_t(i),
                    image.pixels.begin() + ptrdiff_t(i + (withAlpha ? 4 : 3)));
    WritePngRows(path, image.width, image.height, 8, withAlpha ? 6 : 2, rows);
}

void WritePng16(const fs::path& path, int width, int height, std::array<uint16_t, 4> rgba)
{
    std::vector<uint8_t> rows;
    for (int i = 0; i < width * height; ++i)
    {
        for (uint16_t v : rgba)
        {
            rows.push_back(uint8_t(v >> 8)); // PNG samples are big-endian
            rows.push_back(uint8_t(v));
        }
    }
    WritePngRows(path, width, height, 16, 6, rows);
}

// Uncompressed true-colour TGA, 32 bits per pixel in BGRA order. Rows are written bottom first to
// match the bottom-left origin.
void WriteTga(const fs::path& path, const Rgba8Image& image)
{
    std::vector<uint8_t> tga{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutU16Le(tga, uint32_t(image.width));
    PutU16Le(tga, uint32_t(image.height));
    tga.push_back(32);
    tga.push_back(8); // 8 alpha bits, origin at the bottom left
    for (int y = image.height - 1; y >= 0; --y)
    {
        for (int x = 0; x < image.width; ++x)
        {
            const uint8_t* p = image.At(x, y);
            tga.insert(tga.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    WriteBytes(path, tga);
}

// Run-length TGA (type 10). One row of packets is built once and written height times, so even a
// huge image needs only one row in memory.
void WriteSolidRunLengthTga(const fs::path& path, int width, int height, std::array<uint8_t, 4> rgba)
{
    std::vector<uint8_t> header{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutU16Le(header, uint32_t(width));
    PutU16Le(header, uint32_t(height));
    header.push_back(32);
    header.push_back(8);
    // Packets of up to 128 repeats that never cross a row's end.
    std::vector<uint8_t> row;
    // Example: width 300 gives packets of 128, 128 and 44 repeats, with counts 0xFF, 0xFF, 0xAB.
    for (int x = 0; x < width; x += 128)
        row.insert(row.end(),
                   {uint8_t(0x80 | (std::min(width - x, 128) - 1)), rgba[2], rgba[1], rgba[0], rgba[3]});
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    for (int y = 0; y < height; ++y)
        file.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

// Flat RGBE scanlines with no run-length coding; "-Y H +X W" stores rows top-down.
void WriteRadiance(const fs::path& path, int width, int height, const std::vector<float>& rgb)
{
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                               std::to_string(width) + "\n";
    std::vector<uint8_t> file(header.begin(), header.end());
    for (size_t i = 0; i < rgb.size(); i += 3)
    {
        const float largest = std::max({rgb[i], rgb[i + 1], rgb[i + 2]});
        // A pixel this dark is written as all zeros, RGBE's black.
        if (largest < 1e-32f)
        {
            file.insert(file.end(), {0, 0, 0, 0});
            continue;
        }
        int exponent = 0;
        // The scale maps the largest channel into [128, 256). Example: largest 1.0 gives frexp 0.5
        // with exponent 1, so scale 128, and the bytes are 128 and exponent 129, which decodes as
        // 128 × 2^(129-136) = 1.
        const float scale = std::frexp(largest, &exponent) * 256.0f / largest;
        for (int c = 0; c < 3; ++c)
            file.push_back(uint8_t(rgb[i + size_t(c)] * scale));
        file.push_back(uint8_t(exponent + 128));
    }
    WriteBytes(path, file);
}

void WritePfm(const fs::path& path, int width, int height, const std::vector<float>& rgb)
{
    // A scale of -1.0 marks the floats little-endian. Their bytes are copied as they sit in
    // memory.
    const std::string header = "PF\n" + std::to_string(width) + " " + std::to_string(height) + "\n-1.0\n";
    std::vector<uint8_t> file(header.begin(), header.end());
    for (int y = height - 1; y >= 0; --y) // bottom row first
    {
        const auto* row = reinterpret_cast<const uint8_t*>(&rgb[size_t(y) * width * 3]);
        file.insert(file.end(), row, row + size_t(width) * 3 * sizeof(float));
    }
    WriteBytes(path, file);
}

void WriteDxt1Dds(const fs::path& path, int width, int height, const std::array<uint8_t, 8>& block)
{
    std::vector<uint8_t> dds{'D', 'D', 'S', ' '};
    // Sizes round up to whole 4x4 blocks: 5x3 pixels take 2x1 blocks.
    const uint32_t blocksWide = uint32_t(width + 3) / 4, blocksHigh = uint32_t(height + 3) / 4;
    // Flags 0x81007 are caps, height, width, pixel format and linear size. 32 is the pixel
    // format's size, 4 its FourCC flag, and 0x1000 the texture caps bit.
    const uint32_t header[31] = {124,
                                 0x81007,
                                 uint32_t(height),
                                 uint32_t(width),
                                 blocksWide * 8,
                                 0,
                                 1,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 32,
                                 4,
                                 FourCc("DXT1"),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0x1000};
    for (uint32_t word : header)
        PutU32Le(dds, word);
    for (uint32_t i = 0; i < blocksWide * blocksHigh; ++i)
        dds.insert(dds.end(), block.begin(), block.end());
    WriteBytes(path, dds);
}

// Reads the header into DdsFile's fields in file order, with memcpy to avoid unaligned reads. It
// returns nullopt only when the file is shorter than 128 bytes; no field is checked. The DX10
// extension is read only when the FourCC names it and 20 more bytes exist.
std::optional<DdsFile> ReadDds(const fs::path& path)
{
    DdsFile dds;
    dds.bytes = ReadBytes(path);
    if (dds.bytes.size() < 128)
        return std::nullopt;
    auto word = [&](size_t offset)
    {
        uint32_t v;
        std::memcpy(&v, &dds.bytes[offset], 4);
        return v;
    };
    // These arrays must follow the file layout word by word, or every later field would shift.
    uint32_t* fields[] = {&dds.magic, &dds.size,  &dds.flags, &dds.height,
                          &dds.width, &dds.pitch, &dds.depth, &dds.mipCount};
    size_t offset = 0;
    for (uint32_t* field : fields)
    {
        *field = word(offset);
        offset += 4;
    }
    for (uint32_t& reserved : dds.reserved1)
    {
        reserved = word(offset);
        offset += 4;
    }
    uint32_t* rest[] = {&dds.pfSize,    &dds.pfFlags,  &dds.fourCc,    &dds.bitCount, &dds.redMask,
                        &dds.greenMask, &dds.blueMask, &dds.alphaMask, &dds.caps,     &dds.caps2,
                        &dds.caps3,     &dds.caps4,    &dds.reserved2};
    for (uint32_t* field : rest)
    {
        *field = word(offset);
        offset += 4;
    }
    dds.dataOffset = 128;
    if (dds.fourCc == FourCc("DX10") && dds.bytes.size() >= 148)
    {
        dds.hasDx10 = true;
        for (int i = 0; i < 5; ++i)
            dds.dx10[i] = word(128 + 4 * size_t(i));
        dds.dataOffset = 148;
    }
    return dds;
}

namespace
{
double SrgbToLinear(double c)
{
    return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
}

double LinearToSrgb(double c)
{
    return c > 0.0031308 ? std::pow(c, 1.0 / 2.4) * 1.055 - 0.055 : c * 12.92;
}

// For each target index, the source indices it covers with their share.
std::vector<std::vector<std::pair<int, double>>> AreaWeights(int from, int to)
{
    // Box-filter weights. Each target's shares are divided by ratio, so they sum to 1. Example:
    // from 3 to 2, ratio 1.5; target 0 covers [0, 1.5), giving source 0 two thirds and source 1
    // one third.
    std::vector<std::vector<std::pair<int, double>>> weights(static_cast<size_t>(to));
    const double ratio = double(from) / to;
    for (int t = 0; t < to; ++t)
    {
        const double begin = t * ratio, end = (t + 1) * ratio;
        // s < from keeps rounding from pushing the last interval past the source.
        for (int s = int(std::floor(begin)); s < end && s < from; ++s)
        {
            const double share = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (share > 0)
                weights[size_t(t)].push_back({s, share / ratio});
        }
    }
    return weights;
}
} // namespace

namespace
{
// An 8-bit pixel from linear colour and alpha in [0, 1] (clamped first).
void EncodePixel(const double* linear, uint8_t* out)
{
    // Clamps each channel, converts colour (but not alpha) to sRGB, and rounds to a byte.
    for (int c = 0; c < 4; ++c)
    {
        const double v = std::clamp(linear[c], 0.0, 1.0);
        out[c] = uint8_t(std::lround((c < 3 ? LinearToSrgb(v) : v) * 255.0));
    }
}
} // namespace

// Area-average resize in linear light, with alpha averaged by the same weights and colour not
// weighted by alpha. Example: averaging a black pixel with a white one gives linear 0.5, which
// encodes as 188, not 128.
Rgba8Image ReferenceResize(const Rgba8Image& source, int width, int height)
{
    const auto columns = AreaWeights(source.width, width);
    const auto rows = AreaWeights(source.height, height);
    Rgba8Image result(width, height);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            double sum[4] = {};
            for (const auto& [sy, wy] : rows[size_t(y)])
            {
                for (const auto& [sx, wx] : columns[size_t(x)])
                {
                    const uint8_t* p = source.At(sx, sy);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += wx * wy * SrgbToLinear(p[c] / 255.0);
                    sum[3] += wx * wy * p[3] / 255.0;
                }
            }
            EncodePixel(sum, result.At(x, y));
        }
    }
    return result;
}

// Each channel becomes a plane of doubles, colour linearised, and is resized by the kernel
// reference of the global ::ReferenceResize. The unclamped results, which negative kernel lobes
// can push outside [0, 1], are clamped only when encoded.
Rgba8Image FilterResize(const Rgba8Image& source, int width, int height, uint32_t filter, int32_t wrap)
{
    const size_t sourcePixels = size_t(source.width) * size_t(source.height);
    std::vector<std::vector<double>> planes(4);
    for (int c = 0; c < 4; ++c)
    {
        std::vector<double> plane(sourcePixels);
        for (size_t i = 0; i < sourcePixels; ++i)
        {
            const double v = source.pixels[i * 4 + size_t(c)] / 255.0;
            plane[i] = c < 3 ? SrgbToLinear(v) : v;
        }
        planes[size_t(c)] = ::ReferenceResize(plane, uint32_t(source.width), uint32_t(source.height),
                                              uint32_t(width), uint32_t(height), filter, wrap);
    }
    Rgba8Image result(width, height);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
    {
        const double linear[4] = {planes[0][i], planes[1][i], planes[2][i], planes[3][i]};
        EncodePixel(linear, &result.pixels[i * 4]);
    }
    return result;
}

// Bit c of the mask selects channel c. A size mismatch reports largest 256, more than any byte
// difference can be. With no channel selected the mean is 0.
ChannelError CompareImages(const Rgba8Image& actual, const Rgba8Image& expected, unsigned channelMask)
{
    ChannelError error;
    if (actual.width != expected.width || actual.height != expected.height)
    {
        error.largest = 256;
        return error;
    }
    uint64_t total = 0, count = 0;
    for (size_t i = 0; i < actual.pixels.size(); i += 4)
    {
        for (int c = 0; c < 4; ++c)
        {
            if (!(channelMask & (1u << c)))
                continue;
            const int difference =
                std::abs(int(actual.pixels[i + size_t(c)]) - int(expected.pixels[i + size_t(c)]));
            error.largest = std::max(error.largest, difference);
            total += uint64_t(difference);
            ++count;
        }
    }
    error.mean = count ? double(total) / double(count) : 0.0;
    return error;
}

// Decodes with Pillow through python3, run in the file's directory. The script exits with 3 when
// the file cannot be opened or decoded, and otherwise prints "W H\n" followed by raw RGBA bytes.
// Any failure, including a missing Python or Pillow, yields nullopt.
std::optional<Rgba8Image> DecodeWithPillow(const fs::path& path)
{
    static const char* const kScript = "import sys\n"
                                       "from PIL import Image\n"
                                       "try:\n"
                                       "    im = Image.open(sys.argv[1]); im.load()\n"
                                       "except Exception:\n"
                                       "    sys.exit(3)\n"
                                       "im = im.convert('RGBA')\n"
                                       "out = sys.stdout.buffer\n"
                                       "out.write(b'%d %d\\n' % im.size)\n"
                                       "out.write(im.tobytes())\n";
    const ProcessResult run =
        RunProgram(path.parent_path(), {"/usr/bin/python3", "-c", kScript, path.string()});
    if (run.status != 0)
        return std::nullopt;
    const size_t newline = run.out.find('\n');
    int width = 0, height = 0;
    if (newline == std::string::npos || std::sscanf(run.out.c_str(), "%d %d", &width, &height) != 2)
        return std::nullopt;
    Rgba8Image image(width, height);
    // The byte count must match the size line exactly, which keeps the memcpy within both buffers.
    if (run.out.size() - newline - 1 != image.pixels.size())
        return std::nullopt;
    std::memcpy(image.pixels.data(), run.out.data() + newline + 1, image.pixels.size());
    return image;
}

} // namespace endtoend
