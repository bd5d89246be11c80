// The real img2dds binary writing over everything an output path can name
// (new and existing files, links, devices, FIFOs, directories, files another
// user may not write, names at the file-name limit, files that are mount
// points), never following a link planted at a temporary name, opening
// another user's file, FIFO or link in a sticky directory only as the
// kernel's protections allow (also when they are put there while it runs),
// never removing a file it did not make, writing over a file under a small
// stack limit, giving a replacement the attributes changed while it ran,
// writing the same files with its standard descriptors closed, failing
// special files named as inputs at once, failing outputs that cannot be
// written before their inputs are decoded (and holding one output at a
// time), keeping the bytes of a file written in place until the new ones fit
// (a signal waiting while they are replaced), deciding at the write whether
// such a file may still be written and is still there, and saying where a
// file saved into a renamed directory is.
#include "EndToEndSupport.h"
#include "Support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{
using namespace endtoend;
namespace fs = std::filesystem;

const char kTasksFailed[] = "One or more tasks failed.\r\n";
const std::string kEarlier = "earlier";
constexpr uid_t kUnprivileged = 65534;
// Another user, who plants links for the unprivileged one to follow.
constexpr uid_t kAttacker = 65533;

std::string Text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The conversion every case writes: 192 bytes of A8R8G8B8.
const std::vector<std::string> kConversion = {"-file", "a.png", "-A8R8G8B8", "-nomipmap"};

void WriteInput(const fs::path& dir)
{
    WritePng(dir / "a.png", SmoothImage(4, 4, true), true);
}

// The bytes of the conversion, from a run into a plain new file.
const std::string& ExpectedDds()
{
    static const std::string bytes = []
    {
        ScratchDirectory dir;
        WriteInput(dir.Path());
        EXPECT_EQ(RunImg2Dds(dir.Path(), kConversion).status, 0);
        return Text(ReadBytes(dir / "a.dds"));
    }();
    return bytes;
}

void WriteText(const fs::path& path, const std::string& text, mode_t mode)
{
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Hands a path to the user the unprivileged cases run as (when the tests run
// as root; otherwise it is the invoking user's already).
void GiveAway(const fs::path& path)
{
    if (getuid() == 0)
    {
        ASSERT_EQ(lchown(path.c_str(), kUnprivileged, kUnprivileged), 0) << path;
    }
}

// user/a.dds with the earlier contents, both the unprivileged user's.
void MakeUsersFile(const fs::path& dir, mode_t directoryMode, mode_t fileMode)
{
    fs::create_directory(dir / "user");
    WriteText(dir / "user" / "a.dds", kEarlier, fileMode);
    GiveAway(dir / "user" / "a.dds");
    GiveAway(dir / "user");
    ASSERT_EQ(chmod((dir / "user").c_str(), directoryMode), 0);
}

mode_t CurrentUmask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// ---- Ways to run a case ----

enum class Runner
{
    Invoker,
    Unprivileged, // as user 65534 when the tests run as root
    PrivateDev,   // as root: with a /dev of its own (see BindPrivateDev)
    PrivateMounts // as root: in the tests' own mount namespace, where prepare mounts files
};

bool DropPrivileges()
{
    return getuid() != 0 || BecomeUser(kUnprivileged);
}

// Settings that run a copy of the binary as the unprivileged user, who must
// reach the directory, the input and the binary.
RunSettings UnprivilegedRun(const fs::path& dir)
{
    RunSettings settings;
    settings.timeoutSeconds = 30;
    EXPECT_EQ(chmod(dir.c_str(), 0755), 0);
    fs::create_directory(dir / "bin");
    settings.program = (dir / "bin" / "img2dds").string();
    fs::copy_file(IMG2DDS_PATH, settings.program);
    settings.inChild = DropPrivileges;
    return settings;
}

// Puts the directory dev in place of /dev for this process and its children
// alone, so that no fault can ever touch the machine's /dev/null.
bool BindPrivateDev(const char* dev)
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(dev, "/dev", nullptr, MS_BIND, nullptr) == 0;
}

// Makes dev/null in dir, a device like /dev/null, and tells whether a child
// can write it in place of /dev/null.
bool MakePrivateDevNull(const fs::path& dir)
{
    const std::string dev = (dir / "dev").string();
    if (mkdir(dev.c_str(), 0755) != 0 ||
        mknod((dir / "dev" / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        chmod((dir / "dev" / "null").c_str(), 0666) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0)
        _exit(BindPrivateDev(dev.c_str()) && open("/dev/null", O_WRONLY) >= 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Mounts the file source over the file target, as a container is given a
// volume of one file.
void BindFile(const fs::path& source, const fs::path& target)
{
    ASSERT_EQ(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
}

// ---- The table of output targets ----

// What lstat shows at a path after the run.
struct Expected
{
    std::string path;       // relative to the scratch directory unless absolute
    mode_t type;            // S_IFREG, S_IFLNK, ...
    mode_t mode;            // permission bits
    std::string contents;   // regular files: the bytes; kDds for the conversion
    std::string linkTarget; // links
    std::optional<uid_t> owner = std::nullopt;
};

const std::string kDds = "<the converted file>";

struct OutputCase
{
    const char* name;
    std::string output;
    std::function<void(const fs::path&)> prepare; // what is at and around the output before the run
    Runner runner;
    const char* failure; // the reason the output fails, or null when it is saved
    bool inPlace;        // the output's own file is written, not replaced (same inode before and after)
    std::vector<Expected> after;
};

const mode_t kNewFileMode = 0666 & ~CurrentUmask();
const mode_t kNewDirectoryMode = 0777 & ~CurrentUmask();

const OutputCase kOutputCases[] = {
    {"NewFile",
     "a.dds",
     [](const fs::path&) {},
     Runner::Invoker,
     nullptr,
     false,
     {{"a.dds", S_IFREG, kNewFileMode, kDds, ""}}},
    {"ExistingFileKeepsItsMode",
     "a.dds",
     [](const fs::path& dir) { WriteText(dir / "a.dds", kEarlier, 0640); },
     Runner::Invoker,
     nullptr,
     false,
     {{"a.dds", S_IFREG, 0640, kDds, ""}}},
    {"LinkIsWrittenThrough",
     "link.dds",
     [](const fs::path& dir)
     {
         WriteText(dir / "real.dds", kEarlier, 0600);
         fs::create_symlink("real.dds", dir / "link.dds");
     },
     Runner::Invoker,
     nullptr,
     false,
     {{"link.dds", S_IFLNK, 0777, "", "real.dds"}, {"real.dds", S_IFREG, 0600, kDds, ""}}},
    {"DanglingLinkCreatesItsTarget",
     "link.dds",
     [](const fs::path& dir)
     {
         fs::create_directory(dir / "sub");
         fs::create_symlink("sub/new.dds", dir / "link.dds");
     },
     Runner::Invoker,
     nullptr,
     false,
     {{"link.dds", S_IFLNK, 0777, "", "sub/new.dds"}, {"sub/new.dds", S_IFREG, kNewFileMode, kDds, ""}}},
    {"HardLinksStayLinked",
     "a.dds",
     [](const fs::path& dir)
     {
         WriteText(dir / "a.dds", kEarlier, 0644);
         fs::create_hard_link(dir / "a.dds", dir / "b.dds");
     },
     Runner::Invoker,
     nullptr,
     true,
     {{"a.dds", S_IFREG, 0644, kDds, ""}, {"b.dds", S_IFREG, 0644, kDds, ""}}},
    {"DevNullStaysADevice",
     "/dev/null",
     [](const fs::path&) {},
     Runner::PrivateDev,
     nullptr,
     true,
     {{"/dev/null", S_IFCHR, 0666, "", ""}}},
    {"FifoIsWrittenToItsReader",
     "pipe.dds",
     [](const fs::path& dir) { ASSERT_EQ(mkfifo((dir / "pipe.dds").c_str(), 0640), 0); },
     Runner::Invoker,
     nullptr,
     true,
     {{"pipe.dds", S_IFIFO, 0640, kDds, ""}}},
    {"DirectoryFails",
     "a.dds",
     [](const fs::path& dir)
     {
         fs::create_directory(dir / "a.dds");
         WriteText(dir / "a.dds" / "inside", kEarlier, 0644);
     },
     Runner::Invoker,
     "Is a directory",
     true,
     {{"a.dds", S_IFDIR, kNewDirectoryMode, "", ""}, {"a.dds/inside", S_IFREG, 0644, kEarlier, ""}}},
    {"ReadOnlyFileIsRefused",
     "user/a.dds",
     [](const fs::path& dir) { MakeUsersFile(dir, 0755, 0444); },
     Runner::Unprivileged,
     "Permission denied",
     true,
     {{"user/a.dds", S_IFREG, 0444, kEarlier, ""}}},
    {"ReadOnlyDirectoryIsWrittenInPlace",
     "user/a.dds",
     [](const fs::path& dir) { MakeUsersFile(dir, 0555, 0640); },
     Runner::Unprivileged,
     nullptr,
     true,
     {{"user/a.dds", S_IFREG, 0640, kDds, ""}}},
    {"Name250Bytes",
     std::string(246, 'n') + ".dds",
     [](const fs::path&) {},
     Runner::Invoker,
     nullptr,
     false,
     {{std::string(246, 'n') + ".dds", S_IFREG, kNewFileMode, kDds, ""}}},
    {"Name255Bytes",
     std::string(251, 'n') + ".dds",
     [](const fs::path& dir) { WriteText(dir / (std::string(251, 'n') + ".dds"), kEarlier, 0600); },
     Runner::Invoker,
     nullptr,
     false,
     {{std::string(251, 'n') + ".dds", S_IFREG, 0600, kDds, ""}}},
    {"BindMountedFileIsWrittenInPlace",
     "a.dds",
     [](const fs::path& dir)
     {
         WriteText(dir / "host.dds", kEarlier, 0640);
         WriteText(dir / "a.dds", "underneath", 0600);
         BindFile(dir / "host.dds", dir / "a.dds");
     },
     Runner::PrivateMounts,
     nullptr,
     true,
     {{"a.dds", S_IFREG, 0640, kDds, ""}, {"host.dds", S_IFREG, 0640, kDds, ""}}},
    {"FileMountedFromAnotherFileSystemIsWrittenInPlace",
     "a.dds",
     [](const fs::path& dir)
     {
         fs::create_directory(dir / "volume");
         ASSERT_EQ(mount("tmpfs", (dir / "volume").c_str(), "tmpfs", 0, "size=1m"), 0)
             << std::strerror(errno);
         WriteText(dir / "volume" / "host.dds", kEarlier, 0640);
         WriteText(dir / "a.dds", "underneath", 0600);
         BindFile(dir / "volume" / "host.dds", dir / "a.dds");
     },
     Runner::PrivateMounts,
     nullptr,
     true,
     {{"a.dds", S_IFREG, 0640, kDds, ""}, {"volume/host.dds", S_IFREG, 0640, kDds, ""}}},
};

void PrintTo(const OutputCase& target, std::ostream* out)
{
    *out << target.name;
}

class Img2DdsEndToEndOutput : public ::testing::TestWithParam<OutputCase>
{
};

// Holds a FIFO open for reading from before the run, so that the run's open
// finds its reader and never waits, and takes what reached it afterwards (far
// less than the pipe holds, so no write waits for it either).
class CFifoReader
{
public:
    explicit CFifoReader(const fs::path& path) : m_Descriptor(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
    ~CFifoReader()
    {
        if (m_Descriptor >= 0)
            close(m_Descriptor);
    }
    CFifoReader(const CFifoReader&) = delete;
    CFifoReader& operator=(const CFifoReader&) = delete;

    std::string Received() const
    {
        std::string received;
        char buffer[4096];
        for (ssize_t n; m_Descriptor >= 0 && (n = read(m_Descriptor, buffer, sizeof buffer)) > 0;)
            received.append(buffer, size_t(n));
        return received;
    }

private:
    int m_Descriptor;
};

struct PathState
{
    mode_t type = 0; // 0: nothing there
    mode_t mode = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    std::string linkTarget;
};

PathState StateOf(const fs::path& path)
{
    PathState state;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return state;
    state.type = status.st_mode & S_IFMT;
    state.mode = status.st_mode & 07777;
    state.inode = status.st_ino;
    state.owner = status.st_uid;
    if (S_ISLNK(status.st_mode))
        state.linkTarget = fs::read_symlink(path).string();
    return state;
}

// The names in a directory, sorted; nothing in it is followed.
std::vector<std::string> NamesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Names a temporary file could have: hidden or ending in ".tmp".
std::vector<std::string> TemporaryFiles(const fs::path& dir)
{
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
    {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.' || name.ends_with(".tmp"))
            found.push_back(name);
    }
    return found;
}

// Checks what lstat shows at each expected path (where gives the path to
// look at); a FIFO's contents are what its reader received.
void ExpectPaths(const std::function<fs::path(const std::string&)>& where, const std::vector<Expected>& after,
                 const std::string& dds, const std::string& received)
{
    for (const Expected& expected : after)
    {
        SCOPED_TRACE(expected.path);
        const fs::path path = where(expected.path);
        const PathState state = StateOf(path);
        EXPECT_EQ(state.type, expected.type);
        EXPECT_EQ(state.mode, expected.mode) << std::oct << state.mode;
        EXPECT_EQ(state.linkTarget, expected.linkTarget);
        if (expected.owner)
        {
            EXPECT_EQ(state.owner, *expected.owner);
        }
        const std::string contents = expected.contents == kDds ? dds : expected.contents;
        if (expected.type == S_IFREG)
        {
            EXPECT_EQ(Text(ReadBytes(path)), contents);
        }
        else if (expected.type == S_IFIFO)
        {
            EXPECT_EQ(received, contents);
        }
    }
}

TEST_P(Img2DdsEndToEndOutput, WritesTheFileTheOutputMeans)
{
    const OutputCase& target = GetParam();
    const std::string& dds = ExpectedDds();
    ScratchDirectory dir;
    WriteInput(dir.Path());
    std::optional<zttest::CMountsBelow> mounts;
    if (target.runner == Runner::PrivateMounts)
    {
        if (!zttest::EnterPrivateMountNamespace())
            GTEST_SKIP() << "no mount namespace of its own to mount files in without touching the machine's";
        mounts.emplace(dir.Path().string());
    }
    target.prepare(dir.Path());

    RunSettings settings;
    settings.timeoutSeconds = 30;
    // Absolute paths of the case are under the private /dev when there is one.
    const bool privateDev = target.runner == Runner::PrivateDev && getuid() == 0;
    auto where = [&](const std::string& path) {
        return !fs::path(path).is_absolute() ? dir / path
               : privateDev                  ? dir / path.substr(1)
                                             : fs::path(path);
    };
    if (privateDev)
    {
        if (!MakePrivateDevNull(dir.Path()))
            GTEST_SKIP() << "no mount namespace of its own to keep the machine's /dev/null out of reach";
        settings.inChild = [dev = (dir / "dev").string()] { return BindPrivateDev(dev.c_str()); };
    }
    if (target.runner == Runner::Unprivileged)
        settings = UnprivilegedRun(dir.Path());
    const fs::path outputPath = where(target.output);
    const PathState before = StateOf(outputPath);
    std::optional<CFifoReader> reader;
    if (before.type == S_IFIFO)
        reader.emplace(outputPath);

    std::vector<std::string> arguments = kConversion;
    arguments.insert(arguments.end(), {"-outfile", target.output});
    const ProcessResult run = RunImg2Dds(dir.Path(), arguments, settings);
    const std::string received = reader ? reader->Received() : "";

    const std::string converting = "Converting a.png to uncompressed format.";
    const std::string size = "Size: " + std::to_string(dds.size()) + ".";
    if (target.failure == nullptr)
    {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, CrLfLines({converting, size, "Saved to " + target.output + "."}));
        EXPECT_EQ(BeforeTotalTime(run.err), target.output + "\r\n");
        EXPECT_TRUE(EndsWithTotalTime(run.err)) << run.err;
    }
    else
    {
        EXPECT_EQ(run.status, 10);
        EXPECT_EQ(run.out, CrLfLines({"Failed to create file " + target.output + "."}));
        EXPECT_EQ(run.err,
                  "FAILED TO OPEN FILE " + target.output + ": " + target.failure + ".\r\n" + kTasksFailed);
    }
    ExpectPaths(where, target.after, dds, received);
    if (target.inPlace)
    {
        EXPECT_EQ(StateOf(outputPath).inode, before.inode);
    }
    EXPECT_EQ(TemporaryFiles(dir.Path()), std::vector<std::string>{});
    // A directory the unprivileged case made read-only must not stop the
    // scratch directory's removal.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.Path()))
    {
        if (entry.is_directory() && !entry.is_symlink())
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Img2DdsEndToEndOutput, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// A link planted at the name a temporary file of "<output>.<process id>.tmp"
// would have had is left alone, and so is the file it points to.
TEST(Img2DdsEndToEndOutputSafety, PlantedLinkIsNeverFollowed)
{
    ScratchDirectory dir;
    WriteInput(dir.Path());
    WriteText(dir / "victim", kEarlier, 0644);
    RunSettings settings;
    // The child's process id is the one the program gets; the name is built
    // without allocating.
    settings.inChild = []
    {
        char name[64] = "a.dds.";
        char digits[16];
        int count = 0;
        for (unsigned pid = unsigned(getpid()); pid != 0 || count == 0; pid /= 10)
            digits[count++] = char('0' + pid % 10);
        size_t at = 6;
        while (count > 0)
            name[at++] = digits[--count];
        memcpy(name + at, ".tmp", 5);
        return symlink("victim", name) == 0;
    };
    const ProcessResult run = RunImg2Dds(dir.Path(), kConversion, settings);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Text(ReadBytes(dir / "victim")), kEarlier);
    EXPECT_EQ(Text(ReadBytes(dir / "a.dds")), ExpectedDds());
    std::vector<std::string> planted;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path()))
    {
        if (entry.path().filename().string().starts_with("a.dds."))
            planted.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(planted.size(), 1u);
    EXPECT_EQ(StateOf(dir / planted[0]).linkTarget, "victim");
}

// A run under a small stack limit (64 KiB, for its threads too) writes over
// an existing output as any run does: nothing of the writer's on the stack
// grows with the file's attributes or contents.
TEST(Img2DdsEndToEndOutputSafety, SmallStackLimitStillWritesTheOutput)
{
    ScratchDirectory dir;
    WriteInput(dir.Path());
    WriteText(dir / "a.dds", kEarlier, 0644);
    RunSettings settings;
    settings.inChild = []
    {
        rlimit limit{};
        if (getrlimit(RLIMIT_STACK, &limit) != 0)
            return false;
        limit.rlim_cur = 64 << 10;
        return setrlimit(RLIMIT_STACK, &limit) == 0;
    };
    const ProcessResult run = RunImg2Dds(dir.Path(), kConversion, settings);
    EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << run.out << run.err;
    EXPECT_EQ(Text(ReadBytes(dir / "a.dds")), ExpectedDds());
    EXPECT_EQ(TemporaryFiles(dir.Path()), std::vector<std::string>{});
}

// The access ACL a file's descriptor shows, or nothing when it has none.
std::optional<std::string> AccessAclOf(int descriptor)
{
    char bytes[4096];
    const ssize_t size = fgetxattr(descriptor, "system.posix_acl_access", bytes, sizeof bytes);
    return size >= 0 ? std::optional<std::string>(std::string(bytes, size_t(size))) : std::nullopt;
}

// The owner withdraws access while the run writes: chmod 600 and, where the
// file system has ACLs, a named user's entry taken away. The replacement has
// the attributes the file has when it is replaced, not those it had when the
// run opened it.
TEST(Img2DdsEndToEndOutputSafety, ReplacementHasTheAttributesChangedDuringTheRun)
{
    ScratchDirectory dir;
    WriteInput(dir.Path());
    const fs::path output = dir / "a.dds";
    WriteText(output, kEarlier, 0664);
    const bool acls = RunProgram(dir.Path(), {"/usr/bin/setfacl", "-m", "u:65534:rw", "a.dds"}).status == 0;
    // Stays open to show the replaced file's attributes after the run.
    const int replaced = open(output.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(replaced, 0);
    const std::optional<std::string> granted = AccessAclOf(replaced);
    bool played = false;
    const ProcessResult run = RunImg2DdsPaused(
        dir.Path(), kConversion, {},
        {"before-write", "a.dds", std::nullopt,
         [&](pid_t)
         {
             chmod(output.c_str(), 0600);
             // The mask stays as chmod left it, so the mode stays 600.
             if (acls)
                 RunProgram(dir.Path(), {"/usr/bin/setfacl", "-n", "-x", "u:65534", "a.dds"});
         }},
        played);
    EXPECT_TRUE(played) << "the run never wrote";
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Text(ReadBytes(output)), ExpectedDds());
    EXPECT_EQ(StateOf(output).mode, 0600u) << std::oct << StateOf(output).mode;
    const int written = open(output.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(written, 0);
    const std::optional<std::string> withdrawn = AccessAclOf(replaced);
    EXPECT_EQ(AccessAclOf(written), withdrawn);
    if (acls)
    {
        EXPECT_NE(withdrawn, granted) << "the named entry was not taken away during the run";
    }
    close(written);
    close(replaced);
}

// Waits until the coarse clock, which file-system timestamps come from, has
// passed the file's birth (at once when its file system keeps none).
void WaitUntilBornBefore(const fs::path& path)
{
    struct statx status;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &status) != 0 || (status.stx_mask & STATX_BTIME) == 0)
        return;
    for (timespec now{};
         clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
         (now.tv_sec < status.stx_btime.tv_sec ||
          (now.tv_sec == status.stx_btime.tv_sec && now.tv_nsec <= long(status.stx_btime.tv_nsec)));)
        usleep(1000);
}

// A dangling link at the output, re-pointed to an existing empty file just
// before the run opens what is at the name: that open made no file, so when
// the output fails (beyond the file-size limit here) the empty file, though
// the run's own user's, stays.
TEST(Img2DdsEndToEndOutputSafety, EmptyFileTheRunDidNotMakeStays)
{
    ScratchDirectory dir;
    WriteInput(dir.Path());
    fs::create_directory(dir / "sub");
    fs::create_symlink("sub/new.dds", dir / "link.dds");
    WriteText(dir / "sub" / "empty", "", 0644);
    WaitUntilBornBefore(dir / "sub" / "empty");
    RunSettings settings;
    // The write fails at the file-size limit; SIGXFSZ is ignored from the
    // start, so that this tests what the failed output removes and nothing
    // else.
    settings.fileSizeLimit = 100;
    settings.inChild = [] { return signal(SIGXFSZ, SIG_IGN) != SIG_ERR; };
    std::vector<std::string> arguments = kConversion;
    arguments.insert(arguments.end(), {"-outfile", "link.dds"});
    bool played = false;
    const ProcessResult run =
        RunImg2DdsPaused(dir.Path(), arguments, settings,
                         {"before-reopen", "link.dds", std::nullopt,
                          [&](pid_t)
                          {
                              symlink("sub/empty", (dir / "repointed").c_str());
                              rename((dir / "repointed").c_str(), (dir / "link.dds").c_str());
                          }},
                         played);
    EXPECT_TRUE(played) << "the run never opened what was at the name";
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.err, "FAILED TO WRITE FILE link.dds: File too large.\r\n" + std::string(kTasksFailed));
    EXPECT_EQ(StateOf(dir / "link.dds").linkTarget, "sub/empty");
    EXPECT_EQ(NamesIn(dir / "sub"), std::vector<std::string>{"empty"});
    EXPECT_EQ(Text(ReadBytes(dir / "sub" / "empty")), "");
}

// A setting of the kernel's under /proc/sys/fs set for as long as the object
// lives, then as it was. The setting is the machine's, and other test
// processes may set it too (the other build's, another checkout's): each
// holds the setting's file locked while it has it set, so that none sets it
// back under another's test, nor takes another's value for the one to set
// back.
class CKernelSetting
{
public:
    CKernelSetting(const std::string& name, char value)
        : m_Setting(open(("/proc/sys/fs/" + name).c_str(), O_RDWR | O_CLOEXEC))
    {
        if (m_Setting < 0 || flock(m_Setting, LOCK_EX) != 0 || pread(m_Setting, &m_Earlier, 1, 0) != 1)
            return;
        m_Set = pwrite(m_Setting, &value, 1, 0) == 1;
    }
    ~CKernelSetting()
    {
        if (m_Set)
            (void)!pwrite(m_Setting, &m_Earlier, 1, 0);
        if (m_Setting >= 0)
            close(m_Setting);
    }
    CKernelSetting(const CKernelSetting&) = delete;
    CKernelSetting& operator=(const CKernelSetting&) = delete;

    bool IsSet() const { return m_Set; }

private:
    int m_Setting;
    char m_Earlier = '0';
    bool m_Set = false;
};

// ---- Another user's things in a sticky directory ----

// What another user (kAttacker) does about sticky/out.dds, in a world-writable
// sticky directory, around a run that converts into it.
struct StickyCase
{
    const char* name;
    bool runAsRoot; // else as the unprivileged user
    // Before the run: files made here are given to the other user.
    std::function<void(const fs::path&)> before;
    // Where the run is held while the other user plays during ("": nowhere).
    const char* point;
    std::function<void(const fs::path&)> during;
    bool saved;
    std::vector<Expected> after;
    // The debugger output's line when the output fails.
    std::string failure = "FAILED TO OPEN FILE sticky/out.dds: Permission denied.";
};

void PrintTo(const StickyCase& sticky, std::ostream* out)
{
    *out << sticky.name;
}

// The other user's file in the sticky directory, with the earlier contents.
void GiveOtherUserAFile(const fs::path& path, mode_t mode)
{
    WriteText(path, kEarlier, mode);
    ASSERT_EQ(lchown(path.c_str(), kAttacker, kAttacker), 0);
}

// A link of the other user's put at sticky/out.dds in place of whatever is
// there, in one step.
void PlantLink(const fs::path& dir, const char* target)
{
    symlink(target, (dir / "sticky" / "planted").c_str());
    rename((dir / "sticky" / "planted").c_str(), (dir / "sticky" / "out.dds").c_str());
}

const uid_t kVictim = kUnprivileged;

const StickyCase kStickyCases[] = {
    // fs.protected_regular: an O_CREAT open, as a shell redirect makes, of
    // another user's file in a sticky directory is refused, to root too.
    {"OtherUsersFile",
     false,
     [](const fs::path& dir) { GiveOtherUserAFile(dir / "sticky" / "out.dds", 0666); },
     "",
     nullptr,
     false,
     {{"sticky/out.dds", S_IFREG, 0666, kEarlier, "", kAttacker}}},
    {"OtherUsersFileAsRoot",
     true,
     [](const fs::path& dir) { GiveOtherUserAFile(dir / "sticky" / "out.dds", 0666); },
     "",
     nullptr,
     false,
     {{"sticky/out.dds", S_IFREG, 0666, kEarlier, "", kAttacker}}},
    // fs.protected_fifos: the same for another user's FIFO, whose reader (held
    // by the test) gets nothing.
    {"OtherUsersFifo",
     false,
     [](const fs::path& dir)
     {
         ASSERT_EQ(mkfifo((dir / "sticky" / "out.dds").c_str(), 0666), 0);
         ASSERT_EQ(chmod((dir / "sticky" / "out.dds").c_str(), 0666), 0);
         ASSERT_EQ(lchown((dir / "sticky" / "out.dds").c_str(), kAttacker, kAttacker), 0);
     },
     "",
     nullptr,
     false,
     {{"sticky/out.dds", S_IFIFO, 0666, "", "", kAttacker}}},
    // The run takes a free name only for its complete file, and only while
    // the name is still free: a file the other user makes there, or a file
    // of hers she links there, while the run works stays as she left it, and
    // the run fails.
    {"FileMadeWhileTheRunWorks",
     false,
     [](const fs::path&) {},
     "before-write",
     [](const fs::path& dir)
     {
         umask(0);
         close(open((dir / "sticky" / "out.dds").c_str(), O_WRONLY | O_CREAT, 0666));
     },
     false,
     {{"sticky/out.dds", S_IFREG, 0666, "", "", kAttacker}},
     "FAILED TO WRITE FILE sticky/out.dds: another file took its name."},
    {"OwnFileLinkedWhileTheRunWorks",
     false,
     [](const fs::path& dir) { GiveOtherUserAFile(dir / "sticky" / "own", 0666); },
     "before-write",
     [](const fs::path& dir)
     { link((dir / "sticky" / "own").c_str(), (dir / "sticky" / "out.dds").c_str()); },
     false,
     {{"sticky/out.dds", S_IFREG, 0666, kEarlier, "", kAttacker},
      {"sticky/own", S_IFREG, 0666, kEarlier, "", kAttacker}},
     "FAILED TO WRITE FILE sticky/out.dds: another file took its name."},
    // fs.protected_symlinks: a link the other user puts in place of her own
    // file just before the run opens what is at the name is not followed,
    // neither to the victim's file nor to a new file in the victim's home.
    {"LinkToTheVictimsFile",
     false,
     [](const fs::path& dir) { GiveOtherUserAFile(dir / "sticky" / "out.dds", 0644); },
     "before-reopen",
     [](const fs::path& dir) { PlantLink(dir, "../home/precious"); },
     false,
     {{"sticky/out.dds", S_IFLNK, 0777, "", "../home/precious", kAttacker},
      {"home/precious", S_IFREG, 0600, kEarlier, "", kVictim}}},
    {"LinkToANewFileOfTheVictims",
     false,
     [](const fs::path& dir) { GiveOtherUserAFile(dir / "sticky" / "out.dds", 0644); },
     "before-reopen",
     [](const fs::path& dir) { PlantLink(dir, "../home/new.dds"); },
     false,
     {{"sticky/out.dds", S_IFLNK, 0777, "", "../home/new.dds", kAttacker},
      {"home/new.dds", 0, 0, "", "", std::nullopt}}},
};

class Img2DdsEndToEndStickyDirectory : public ::testing::TestWithParam<StickyCase>
{
};

// The kernel's protections in sticky directories (fs.protected_symlinks,
// fs.protected_regular, fs.protected_fifos, on for the test) apply to the
// run's opens as to a shell redirect: another user's file, FIFO or link at
// the output fails it, and her files and the victim's stay as they were.
TEST_P(Img2DdsEndToEndStickyDirectory, AppliesTheKernelsProtections)
{
    const StickyCase& sticky = GetParam();
    if (getuid() != 0)
        GTEST_SKIP() << "not root: no other users to own the sticky directory's files";
    const CKernelSetting symlinks("protected_symlinks", '1'), regular("protected_regular", '1'),
        fifos("protected_fifos", '1');
    if (!symlinks.IsSet() || !regular.IsSet() || !fifos.IsSet())
        GTEST_SKIP() << "the protections of sticky directories cannot be set";
    const std::string& dds = ExpectedDds();
    ScratchDirectory dir;
    WriteInput(dir.Path());
    fs::create_directory(dir / "sticky");
    ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
    fs::create_directory(dir / "home");
    WriteText(dir / "home" / "precious", kEarlier, 0600);
    GiveAway(dir / "home" / "precious");
    GiveAway(dir / "home");
    sticky.before(dir.Path());
    std::optional<CFifoReader> reader;
    if (StateOf(dir / "sticky" / "out.dds").type == S_IFIFO)
        reader.emplace(dir / "sticky" / "out.dds");
    const PathState before = StateOf(dir / "sticky" / "out.dds");

    RunSettings settings = UnprivilegedRun(dir.Path());
    if (sticky.runAsRoot)
        settings.inChild = nullptr;
    const std::vector<std::string> arguments = {"-file",     "a.png",    "-A8R8G8B8",
                                                "-nomipmap", "-outfile", "sticky/out.dds"};
    ProcessResult run;
    if (sticky.point[0] != '\0')
    {
        bool played = false;
        run = RunImg2DdsPaused(
            dir.Path(), arguments, settings,
            {sticky.point, "sticky/out.dds", kAttacker, [&](pid_t) { sticky.during(dir.Path()); }}, played);
        EXPECT_TRUE(played) << "the run never reached " << sticky.point;
    }
    else
    {
        run = RunImg2Dds(dir.Path(), arguments, settings);
    }

    const std::string converting = "Converting a.png to uncompressed format.", size = "Size: 192.";
    if (sticky.saved)
    {
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, CrLfLines({converting, size, "Saved to sticky/out.dds."}));
    }
    else
    {
        EXPECT_EQ(run.status, 10) << run.out;
        const std::string failed = "Failed to create file sticky/out.dds.";
        EXPECT_EQ(run.out, sticky.failure.starts_with("FAILED TO OPEN")
                               ? CrLfLines({failed})
                               : CrLfLines({converting, size, failed}));
        EXPECT_EQ(run.err, sticky.failure + "\r\n" + kTasksFailed);
        if (sticky.point[0] == '\0')
        {
            EXPECT_EQ(StateOf(dir / "sticky" / "out.dds").inode, before.inode);
        }
    }
    ExpectPaths([&](const std::string& path) { return dir / path; }, sticky.after, dds,
                reader ? reader->Received() : "");
    // Nothing else appeared (listed without following any link).
    std::vector<std::string> names = NamesIn(dir / "sticky");
    EXPECT_TRUE(std::find(names.begin(), names.end(), "planted") == names.end());
    EXPECT_EQ(TemporaryFiles(dir / "sticky"), std::vector<std::string>{});
    EXPECT_EQ(NamesIn(dir / "home"), std::vector<std::string>{"precious"});
}

INSTANTIATE_TEST_SUITE_P(Cases, Img2DdsEndToEndStickyDirectory, ::testing::ValuesIn(kStickyCases),
                         [](const ::testing::TestParamInfo<StickyCase>& info) { return info.param.name; });

// ---- Outputs that cannot be written fail before the work ----

// Settings under which a run cannot hold an image of kUndecodableBytes: a run
// that fails for its output under them never decoded its input. The limit
// is on single blocks under the sanitizers (whose shadow memory no limit on
// the address space allows), else on the address space.
constexpr uint64_t kMostHeldBytes = 160ull << 20;
constexpr int kUndecodableSide = 8192; // 256 MiB of 32-bit pixels
void LimitMemory(RunSettings& settings)
{
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    settings.environment.push_back(
        std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
        ":allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(kMostHeldBytes >> 20));
#else
    settings.inChild = [before = settings.inChild]
    {
        const rlimit limit = {kMostHeldBytes, kMostHeldBytes};
        return (!before || before()) && setrlimit(RLIMIT_AS, &limit) == 0;
    };
#endif
}

// Each case converts big.tga, an image of 8192 x 8192 that the run could not
// decode under LimitMemory, into an output that cannot take it.
struct UnwritableCase
{
    const char* name;
    std::string output;
    // What is at and around the output; the reason the machine does not allow
    // the case, or "".
    std::function<std::string(const fs::path&)> prepare;
    bool unprivileged;      // run as the unprivileged user
    bool protectsRegular;   // with fs.protected_regular on
    uint64_t fileSizeLimit; // bytes, or 0
    std::string failure;    // the debugger output's line
};

void PrintTo(const UnwritableCase& unwritable, std::ostream* out)
{
    *out << unwritable.name;
}

// A tmpfs of size at dir/name, in the tests' own mount namespace (mount
// options in flags).
std::string MountTmpfs(const fs::path& dir, const char* name, unsigned long flags, const char* size)
{
    if (!zttest::EnterPrivateMountNamespace())
        return "no mount namespace of its own to mount a file system in";
    fs::create_directory(dir / name);
    return mount("tmpfs", (dir / name).c_str(), "tmpfs", flags, size) == 0 ? "" : "no tmpfs to mount";
}

const UnwritableCase kUnwritableCases[] = {
    {"MissingDirectory", "missing/big.dds", [](const fs::path&) { return std::string(); }, false, false, 0,
     "FAILED TO OPEN FILE missing/big.dds: No such file or directory."},
    {"DirectoryWithoutPermission", "locked/big.dds",
     [](const fs::path& dir)
     {
         fs::create_directory(dir / "locked");
         return getuid() == 0 ? "" : "not root: no other user to be";
     },
     true, false, 0, "FAILED TO OPEN FILE locked/big.dds: Permission denied."},
    {"ReadOnlyMount", "ro/big.dds",
     [](const fs::path& dir) { return MountTmpfs(dir, "ro", MS_RDONLY, "size=1m"); }, false, false, 0,
     "FAILED TO OPEN FILE ro/big.dds: Read-only file system."},
    {"NameTooLong", std::string(252, 'n') + ".dds", [](const fs::path&) { return std::string(); }, false,
     false, 0, "FAILED TO OPEN FILE " + std::string(252, 'n') + ".dds: File name too long."},
    {"FileSystemTooSmall", "small/big.dds",
     [](const fs::path& dir) { return MountTmpfs(dir, "small", 0, "size=1m"); }, false, false, 0,
     "FAILED TO WRITE FILE small/big.dds: No space left on device."},
    {"FileSizeLimit", "big.dds", [](const fs::path&) { return std::string(); }, false, false, 1 << 20,
     "FAILED TO WRITE FILE big.dds: File too large."},
    // Another user's file in a sticky directory.
    {"ProtectedRegularFile", "sticky/big.dds",
     [](const fs::path& dir)
     {
         if (getuid() != 0)
             return "not root: no other users to own files";
         fs::create_directory(dir / "sticky");
         chmod((dir / "sticky").c_str(), 01777);
         WriteText(dir / "sticky" / "big.dds", kEarlier, 0666);
         return lchown((dir / "sticky" / "big.dds").c_str(), kAttacker, kAttacker) == 0 ? ""
                                                                                        : "no other user";
     },
     true, true, 0, "FAILED TO OPEN FILE sticky/big.dds: Permission denied."},
};

class Img2DdsEndToEndUnwritableOutput : public ::testing::TestWithParam<UnwritableCase>
{
};

// An output that cannot be written, found when it is opened or its size
// reserved, fails its input before the input is decoded (a decode could not
// even hold the image here), with the system's reason, and leaves nothing
// behind.
TEST_P(Img2DdsEndToEndUnwritableOutput, FailsBeforeTheInputIsDecoded)
{
    const UnwritableCase& unwritable = GetParam();
    ScratchDirectory dir;
    std::optional<zttest::CMountsBelow> mounts;
    if (getuid() == 0 && zttest::EnterPrivateMountNamespace())
        mounts.emplace(dir.Path().string());
    const std::string skip = unwritable.prepare(dir.Path());
    if (!skip.empty())
        GTEST_SKIP() << skip;
    WriteSolidRunLengthTga(dir / "big.tga", kUndecodableSide, kUndecodableSide, {10, 20, 30, 255});
    const std::optional<CKernelSetting> regular =
        unwritable.protectsRegular ? std::optional<CKernelSetting>(std::in_place, "protected_regular", '1')
                                   : std::nullopt;
    if (regular && !regular->IsSet())
        GTEST_SKIP() << "the protections of sticky directories cannot be set";
    const PathState before = StateOf(dir / unwritable.output);

    RunSettings settings = unwritable.unprivileged ? UnprivilegedRun(dir.Path()) : RunSettings{};
    settings.fileSizeLimit = unwritable.fileSizeLimit;
    LimitMemory(settings);
    const ProcessResult run = RunImg2Dds(
        dir.Path(), {"-file", "big.tga", "-A8R8G8B8", "-nomipmap", "-outfile", unwritable.output}, settings);

    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.out, CrLfLines({"Failed to create file " + unwritable.output + "."}));
    EXPECT_EQ(run.err, unwritable.failure + "\r\n" + kTasksFailed);
    const PathState after = StateOf(dir / unwritable.output);
    EXPECT_EQ(after.type, before.type);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(TemporaryFiles(dir.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, Img2DdsEndToEndUnwritableOutput, ::testing::ValuesIn(kUnwritableCases),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info)
                         { return info.param.name; });

// The job of 32768 x 32767 pixels, whose DDS file takes 4 GiB, under a
// file-size limit of 1 GiB: the header alone tells that the file cannot be
// written, and the run fails at once instead of after gigabytes of work
// (here it could not even hold the image).
TEST(Img2DdsEndToEndOutputSafety, HugeJobBeyondTheFileSizeLimitFailsBeforeDecoding)
{
    ScratchDirectory dir;
    WriteSolidRunLengthTga(dir / "huge.tga", 32768, 32767, {10, 20, 30, 255});
    RunSettings settings;
    settings.fileSizeLimit = 1ull << 30;
    LimitMemory(settings);
    const ProcessResult run =
        RunImg2Dds(dir.Path(), {"-file", "huge.tga", "-A8R8G8B8", "-nomipmap"}, settings);
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.out, CrLfLines({"Failed to create file huge.dds."}));
    EXPECT_EQ(run.err, "FAILED TO WRITE FILE huge.dds: File too large.\r\n" + std::string(kTasksFailed));
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"huge.tga"});
}

// For a run's inChild: the run starts with its standard descriptors alone,
// whatever the test runner left open (ctest leaves its log, say), under a
// limit of descriptors, so that the limit is what the run has.
std::function<bool()> DescriptorsAlone(rlim_t descriptors)
{
    return [descriptors]
    {
        const rlimit limit = {descriptors, descriptors};
        return close_range(3, ~0u, 0) == 0 && setrlimit(RLIMIT_NOFILE, &limit) == 0;
    };
}

// Each input opens its output just before its own work and lets it go after:
// a batch of many inputs runs under a limit of 16 descriptors.
TEST(Img2DdsEndToEndOutputSafety, OutputsAreOpenOneAtATime)
{
    ScratchDirectory dir;
    std::vector<std::string> arguments{"-A8R8G8B8", "-nomipmap"};
    for (int i = 0; i < 64; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.tga", i);
        WriteTga(dir / name, SolidImage(4, 4, {uint8_t(i), 20, 30, 255}));
        arguments.insert(arguments.end(), {"-file", name});
    }
    RunSettings settings;
    settings.inChild = DescriptorsAlone(16);
    const ProcessResult run = RunImg2Dds(dir.Path(), arguments, settings);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.Files().size(), 128u);
}

// Under every descriptor limit from too few to open anything to enough, a
// new output, a file replaced and a file written in place (a second link
// b.dds), from a native input and from one the decoding process reads:
// either the run saves the whole file, or it fails before the work (no
// "Converting" line) with the output as it was. Every descriptor the commit
// needs is taken when the output is opened, never after the work.
TEST(Img2DdsEndToEndOutputSafety, DescriptorLimitFailsBeforeTheWork)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime takes descriptors of its own while the run
    // works (its type checks open a pipe), and reports false faults when a
    // run at the edge of its limit has left it none.
    GTEST_SKIP() << "a run at the edge of its descriptor limit leaves the sanitizers none";
#endif
    struct Target
    {
        const char* name;
        const char* earlier; // the file's bytes before the run, or null for a new output
        bool secondLink;
    };
    const Target targets[] = {
        {"new", nullptr, false}, {"replaced", "earlier", false}, {"inplace", "earlier", true}};
    for (const char* input : {"a.tga", "a.png"})
    {
        ScratchDirectory reference;
        WriteTga(reference / "a.tga", SmoothImage(64, 64, true));
        WritePng(reference / "a.png", SmoothImage(64, 64, true), true);
        ASSERT_EQ(RunImg2Dds(reference.Path(), {"-file", input, "-dxt5", "-outfile", "a.dds"}).status, 0);
        const std::string expected = Text(ReadBytes(reference / "a.dds"));
        for (const Target& target : targets)
            for (rlim_t descriptors = 5; descriptors <= 12; ++descriptors)
            {
                SCOPED_TRACE(std::string(input) + " into " + target.name + " with " +
                             std::to_string(descriptors) + " descriptors");
                ScratchDirectory dir;
                fs::copy_file(reference / input, dir / input);
                if (target.earlier != nullptr)
                    WriteText(dir / "a.dds", target.earlier, 0644);
                if (target.secondLink)
                    fs::create_hard_link(dir / "a.dds", dir / "b.dds");
                RunSettings settings;
                settings.inChild = DescriptorsAlone(descriptors);
                const ProcessResult run =
                    RunImg2Dds(dir.Path(), {"-file", input, "-dxt5", "-outfile", "a.dds"}, settings);
                if (run.status == 0)
                {
                    EXPECT_TRUE(Text(ReadBytes(dir / "a.dds")) == expected);
                    continue;
                }
                EXPECT_EQ(run.status, 10) << run.out << run.err;
                EXPECT_EQ(run.out.find("Converting"), std::string::npos) << run.out;
                if (target.earlier == nullptr)
                {
                    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "a.dds")));
                }
                else
                {
                    EXPECT_EQ(Text(ReadBytes(dir / "a.dds")), target.earlier);
                }
                EXPECT_EQ(TemporaryFiles(dir.Path()), std::vector<std::string>{});
            }
    }
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A batch of images the decoding process reads, one of them broken, under
// every descriptor limit from too few to the 12 a run needs: a good image
// is never reported as a bad one. An input that cannot be opened for lack
// of descriptors fails with the system's reason, as an output does, and a
// decoding process that runs without a descriptor it wants says so, once.
TEST(Img2DdsEndToEndOutputSafety, DescriptorShortageIsNotBlamedOnTheImage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a run at the edge of its descriptor limit leaves the sanitizers none";
#endif
    const std::vector<std::string> good = {"a.png", "b.png", "c.png", "d.png"};
    size_t shortagesTold = 0;
    for (rlim_t descriptors = 6; descriptors <= 12; ++descriptors)
    {
        SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
        ScratchDirectory dir;
        std::vector<std::string> arguments = {"-A8R8G8B8", "-nomipmap"};
        for (const std::string& name : good)
        {
            WritePng(dir / name, SmoothImage(4, 4, true), true);
            arguments.insert(arguments.end(), {"-file", name});
            if (name == "b.png")
                arguments.insert(arguments.end(), {"-file", "broken.png"});
        }
        WriteText(dir / "broken.png", "\x89PNG\r\n\x1a\nnot an image at all", 0644);
        RunSettings settings;
        settings.inChild = DescriptorsAlone(descriptors);
        const ProcessResult run = RunImg2Dds(dir.Path(), arguments, settings);
        for (const std::string& name : good)
        {
            const std::string output = name.substr(0, 1) + ".dds";
            EXPECT_EQ(run.out.find("Failed to open image " + name), std::string::npos) << run.out << run.err;
            if (descriptors == 12)
            {
                EXPECT_NE(run.out.find("Saved to " + output + "."), std::string::npos) << run.out << run.err;
            }
            else if (run.out.find("Saved to " + output + ".") == std::string::npos)
            {
                EXPECT_TRUE(run.err.find("FAILED TO OPEN FILE " + name + ": Too many open files.\r\n") !=
                                std::string::npos ||
                            run.err.find("FAILED TO OPEN FILE " + output + ": Too many open files.\r\n") !=
                                std::string::npos)
                    << name << "\n"
                    << run.err;
            }
        }
        const size_t told = Occurrences(
            run.err, "Too few descriptors for img2dds-decoding-process: Too many open files.\r\n");
        EXPECT_LE(told, 1u) << run.err;
        shortagesTold += told;
    }
    // Somewhere between too few and enough, the decoding process runs
    // without the descriptor that reads its size.
    EXPECT_GE(shortagesTold, 1u);
}

// ---- A file written in place ----

// Each case converts a.tga (600 x 600, a DDS file of 1,440,128 bytes) into
// out/a.dds, 1,000 earlier bytes with a second link out/b.dds, so written in
// place.
struct InPlaceOutputCase
{
    const char* name;
    bool smallFileSystem;   // out is a tmpfs of 1 MiB
    uint64_t fileSizeLimit; // bytes, or 0
    int signal;             // sent where the run is about to cut the file, or 0
    const char* failure;    // the debugger output's line, or null when saved
};

void PrintTo(const InPlaceOutputCase& inPlace, std::ostream* out)
{
    *out << inPlace.name;
}

const InPlaceOutputCase kInPlaceOutputCases[] = {
    {"FullFileSystem", true, 0, 0, "FAILED TO WRITE FILE out/a.dds: No space left on device."},
    {"FileSizeLimit", false, 100000, 0, "FAILED TO WRITE FILE out/a.dds: File too large."},
    {"SignalWhereTheFileIsCut", false, 0, SIGTERM, nullptr},
};

class Img2DdsEndToEndInPlaceOutput : public ::testing::TestWithParam<InPlaceOutputCase>
{
};

// A file written in place keeps its earlier bytes, under both its names,
// when the new ones would not fit; an ending signal that comes as its bytes
// are about to be replaced waits until all the new ones are written, then
// ends the run.
TEST_P(Img2DdsEndToEndInPlaceOutput, KeepsTheEarlierBytesOrWritesThemAll)
{
    const InPlaceOutputCase& inPlace = GetParam();
    ScratchDirectory dir;
    std::optional<zttest::CMountsBelow> mounts;
    if (inPlace.smallFileSystem)
    {
        mounts.emplace(dir.Path().string());
        const std::string skip = MountTmpfs(dir.Path(), "out", 0, "size=1m");
        if (!skip.empty())
            GTEST_SKIP() << skip;
    }
    fs::create_directories(dir / "out");
    WriteTga(dir / "a.tga", SmoothImage(600, 600, true));
    std::string earlier(1000, 'e');
    earlier.replace(0, 7, kEarlier);
    WriteText(dir / "out" / "a.dds", earlier, 0644);
    fs::create_hard_link(dir / "out" / "a.dds", dir / "out" / "b.dds");
    const std::vector<std::string> arguments = {"-file",     "a.tga",    "-A8R8G8B8",
                                                "-nomipmap", "-outfile", "out/a.dds"};

    RunSettings settings;
    settings.fileSizeLimit = inPlace.fileSizeLimit;
    ProcessResult run;
    if (inPlace.signal != 0)
    {
        bool played = false;
        run = RunImg2DdsPaused(dir.Path(), arguments, settings,
                               {"before-truncate", "", std::nullopt,
                                [signal = inPlace.signal](pid_t process) { kill(process, signal); }},
                               played);
        EXPECT_TRUE(played) << "the run never cut the file";
        EXPECT_EQ(run.signal, inPlace.signal) << "status " << run.status << "\n" << run.out << run.err;
    }
    else
    {
        run = RunImg2Dds(dir.Path(), arguments, settings);
    }

    std::string expected = earlier;
    if (inPlace.failure != nullptr)
    {
        EXPECT_EQ(run.status, 10);
        EXPECT_EQ(run.out, CrLfLines({"Failed to create file out/a.dds."}));
        EXPECT_EQ(run.err, inPlace.failure + std::string("\r\n") + kTasksFailed);
    }
    else
    {
        ScratchDirectory reference;
        WriteTga(reference / "a.tga", SmoothImage(600, 600, true));
        ASSERT_EQ(RunImg2Dds(reference.Path(), {"-file", "a.tga", "-A8R8G8B8", "-nomipmap"}).status, 0);
        expected = Text(ReadBytes(reference / "a.dds"));
    }
    EXPECT_TRUE(Text(ReadBytes(dir / "out" / "a.dds")) == expected)
        << ReadBytes(dir / "out" / "a.dds").size();
    EXPECT_TRUE(Text(ReadBytes(dir / "out" / "b.dds")) == expected)
        << ReadBytes(dir / "out" / "b.dds").size();
    EXPECT_EQ(NamesIn(dir / "out"), (std::vector<std::string>{"a.dds", "b.dds"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, Img2DdsEndToEndInPlaceOutput, ::testing::ValuesIn(kInPlaceOutputCases),
                         [](const ::testing::TestParamInfo<InPlaceOutputCase>& info)
                         { return info.param.name; });

// What happens to an existing file written in place, the other user's
// user/a.dds (which the run's group may write, in a directory only its owner
// may write) or out/a.dds with a second link out/b.dds, while a run that
// converts into it has opened it and reads its input.
struct InPlaceChangeCase
{
    const char* name;
    bool unprivileged; // the run is the unprivileged user's, and the file the other user's
    std::string output;
    void (*change)(const fs::path& dir);
    const char* failure; // the debugger output's line, or null when the file is saved
    bool keepsItsBytes;  // the file is still there with its earlier bytes
    const char* savedTo; // where a saved file is, which the run says, and its second link
    const char* secondLink;
};

void PrintTo(const InPlaceChangeCase& change, std::ostream* out)
{
    *out << change.name;
}

const InPlaceChangeCase kInPlaceChangeCases[] = {
    // chmod by the owner: the run may no longer write the file.
    {"OwnerWithdrawsWritePermission", true, "user/a.dds",
     [](const fs::path& dir) { chmod((dir / "user" / "a.dds").c_str(), 0644); },
     "FAILED TO WRITE FILE user/a.dds: Permission denied.", true, nullptr, nullptr},
    {"FileIsDeleted", false, "out/a.dds",
     [](const fs::path& dir)
     {
         unlink((dir / "out" / "a.dds").c_str());
         unlink((dir / "out" / "b.dds").c_str());
     },
     "FAILED TO WRITE FILE out/a.dds: it was deleted while it was written.", false, nullptr, nullptr},
    // The file itself stays where it was: it is written there, as a file
    // replaced would be saved into the renamed directory.
    {"DirectoryIsRenamed", false, "out/a.dds",
     [](const fs::path& dir) { fs::rename(dir / "out", dir / "moved"); }, nullptr, false, "moved/a.dds",
     "moved/b.dds"},
};

class Img2DdsEndToEndInPlaceChange : public ::testing::TestWithParam<InPlaceChangeCase>
{
};

// The run decides anew, at the write, whether it may write the file and
// whether its path, or its name in its directory, still holds it: a change
// of the owner's is obeyed and a deleted file fails the output, where the
// run once wrote it all the same and said it was saved (or "Huh?"); a file
// whose directory was renamed is written where it is, and the run says so.
TEST_P(Img2DdsEndToEndInPlaceChange, IsObeyedAtTheWrite)
{
    const InPlaceChangeCase& change = GetParam();
    if (change.unprivileged && getuid() != 0)
        GTEST_SKIP() << "not root: no other users";
    ScratchDirectory dir;
    WriteInput(dir.Path());
    RunSettings settings;
    if (change.unprivileged)
    {
        settings = UnprivilegedRun(dir.Path());
        fs::create_directory(dir / "user");
        WriteText(dir / "user" / "a.dds", kEarlier, 0664);
        ASSERT_EQ(chown((dir / "user" / "a.dds").c_str(), kAttacker, kUnprivileged), 0);
        ASSERT_EQ(chown((dir / "user").c_str(), kAttacker, kAttacker), 0);
    }
    else
    {
        fs::create_directory(dir / "out");
        WriteText(dir / "out" / "a.dds", kEarlier, 0644);
        fs::create_hard_link(dir / "out" / "a.dds", dir / "out" / "b.dds");
    }
    std::vector<std::string> arguments = kConversion;
    arguments.insert(arguments.end(), {"-outfile", change.output});
    bool played = false;
    const ProcessResult run = RunImg2DdsPaused(
        dir.Path(), arguments, settings,
        {"after-open", "a.png", std::nullopt, [&](pid_t) { change.change(dir.Path()); }}, played);
    EXPECT_TRUE(played) << "the run never read its input";
    if (change.failure == nullptr)
    {
        const std::string saved = (fs::canonical(dir.Path()) / change.savedTo).string();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, CrLfLines({"Converting a.png to uncompressed format.", "Size: 192.",
                                      "Saved to " + saved + "."}));
        EXPECT_EQ(BeforeTotalTime(run.err), saved + "\r\n");
        EXPECT_EQ(Text(ReadBytes(dir / change.savedTo)), ExpectedDds());
        EXPECT_EQ(Text(ReadBytes(dir / change.secondLink)), ExpectedDds());
    }
    else
    {
        EXPECT_EQ(run.status, 10);
        EXPECT_EQ(run.out, CrLfLines({"Converting a.png to uncompressed format.", "Size: 192.",
                                      "Failed to create file " + change.output + "."}));
        EXPECT_EQ(run.err, change.failure + std::string("\r\n") + kTasksFailed);
    }
    if (change.keepsItsBytes)
    {
        EXPECT_EQ(Text(ReadBytes(dir / change.output)), kEarlier);
    }
    EXPECT_EQ(TemporaryFiles(dir.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, Img2DdsEndToEndInPlaceChange, ::testing::ValuesIn(kInPlaceChangeCases),
                         [](const ::testing::TestParamInfo<InPlaceChangeCase>& info)
                         { return info.param.name; });

// The output's directory renamed while the run writes, and another file put
// at the path it was given: the run says where the file it saved is. The
// new directory name is someone else's, not the user's: control characters
// in it (an escape sequence to retitle the terminal, a BEL, a C1 control,
// lone bytes a terminal may take for C1 controls) are printed escaped, a
// backslash doubled, other characters as they are.
TEST(Img2DdsEndToEndOutputSafety, SaysWhereTheFileIsWhenItsDirectoryWasRenamed)
{
    const struct
    {
        std::string name;
        std::string printed;
    } renames[] = {
        {"moved", "moved"},
        {"moved\033]2;x\a\\\u009b\u00e9", "moved\\033]2;x\\007\\\\\\302\\233\u00e9"},
        // Lone bytes 0x9B (the 8-bit CSI) and 0x85, and a 0x9B after a lead
        // byte that no character completes, all outside any UTF-8 character;
        // a valid character (U+00E9) stays as it is.
        {"moved\x9b"
         "2J\x85\u00e9\xe2\x9b",
         "moved\\2332J\\205\u00e9\xe2\\233"},
        // A name that ends as the kernel marks a deleted file's.
        {"c (deleted)", "c (deleted)"},
    };
    for (const auto& renamed : renames)
    {
        SCOPED_TRACE(renamed.printed);
        ScratchDirectory dir;
        WriteInput(dir.Path());
        fs::create_directory(dir / "out");
        std::vector<std::string> arguments = kConversion;
        arguments.insert(arguments.end(), {"-outfile", "out/a.dds"});
        bool played = false;
        const ProcessResult run = RunImg2DdsPaused(dir.Path(), arguments, {},
                                                   {"before-write", "", std::nullopt,
                                                    [&](pid_t)
                                                    {
                                                        fs::rename(dir / "out", dir / renamed.name);
                                                        fs::create_directory(dir / "out");
                                                        WriteText(dir / "out" / "a.dds", kEarlier, 0644);
                                                    }},
                                                   played);
        EXPECT_TRUE(played) << "the run never wrote";
        const std::string saved = (fs::canonical(dir.Path()) / renamed.printed / "a.dds").string();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, CrLfLines({"Converting a.png to uncompressed format.", "Size: 192.",
                                      "Saved to " + saved + "."}));
        EXPECT_EQ(BeforeTotalTime(run.err), saved + "\r\n");
        EXPECT_EQ(Text(ReadBytes(dir / renamed.name / "a.dds")), ExpectedDds());
        EXPECT_EQ(Text(ReadBytes(dir / "out" / "a.dds")), kEarlier);
    }
}

// With standard descriptors closed, no output file may take their numbers.
// The console text fills its 8 KiB buffer once; the length of the first
// input's name puts that first flush inside a "Size" line, which is printed
// while an output file is open.
TEST(Img2DdsEndToEndOutputSafety, ClosedStandardDescriptorsChangeNoFile)
{
    std::vector<std::string> arguments{"-A8R8G8B8", "-nomipmap"};
    std::vector<std::string> inputs;
    for (int i = 0; i < 120; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof name, "p%03d.png", i);
        inputs.push_back(i == 0 ? "p000" + std::string(28, 'x') + ".png" : name);
        arguments.insert(arguments.end(), {"-file", inputs.back()});
    }
    auto convert = [&](const RunSettings& settings)
    {
        auto dir = std::make_unique<ScratchDirectory>();
        for (size_t i = 0; i < inputs.size(); ++i)
            WritePng(*dir / inputs[i], SolidImage(4, 4, {uint8_t(i), uint8_t(2 * i), 99, 255}), false);
        EXPECT_EQ(RunImg2Dds(dir->Path(), arguments, settings).status, 0);
        return dir;
    };
    const auto reference = convert({});
    ASSERT_EQ(reference->Files().size(), 240u);
    // With standard input open, the first file opened would take
    // descriptor 1; with all three closed, descriptor 0.
    RunSettings outputClosed;
    outputClosed.closeStandardInput = false;
    outputClosed.inChild = [] { return close(STDOUT_FILENO) == 0; };
    RunSettings allClosed;
    allClosed.inChild = [] { return close(STDOUT_FILENO) == 0 && close(STDERR_FILENO) == 0; };
    const std::pair<const char*, RunSettings> variants[] = {{"standard output closed", outputClosed},
                                                            {"all three closed", allClosed}};
    for (const auto& [name, settings] : variants)
    {
        SCOPED_TRACE(name);
        const auto closed = convert(settings);
        EXPECT_EQ(closed->Files(), reference->Files());
        for (const std::string& file : reference->Files())
            EXPECT_EQ(ReadBytes(*closed / file), ReadBytes(*reference / file)) << file;
    }
}

// Inputs that are not regular files fail at once as images that cannot be
// opened: a FIFO without a writer would otherwise wait forever.
TEST(Img2DdsEndToEndOutputSafety, SpecialFilesAsInputsFailAtOnce)
{
    ScratchDirectory dir;
    WriteInput(dir.Path());
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0644), 0);
    RunSettings settings;
    settings.timeoutSeconds = 30;
    const ProcessResult run = RunImg2Dds(
        dir.Path(), {"-file", "fifo.png", "-file", "/dev/null", "-file", "a.png", "-A8R8G8B8", "-nomipmap"},
        settings);
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.out,
              CrLfLines({"Failed to open image fifo.png.", "Failed to open image /dev/null.",
                         "Converting a.png to uncompressed format.", "Size: 192.", "Saved to a.dds."}));
    EXPECT_EQ(run.err, std::string("a.dds\r\n") + kTasksFailed);
}

} // namespace
