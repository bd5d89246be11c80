// The real img2dds binary writing over everything an output path can name
// (new and existing files, links, devices, FIFOs, directories, files another
// user may not write, names at the file-name limit, files that are mount
// points), never following a link planted at a temporary name, following a
// link planted at the output while it runs only as the kernel's protection
// allows, writing the same files with its standard descriptors closed, and
// failing special files named as inputs at once.
#include "EndToEndSupport.h"
#include "Support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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

// Makes this process the given user (root only).
bool BecomeUser(uid_t user)
{
    return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0;
}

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
};

const std::string kDds = "<the converted file>";

struct OutputCase
{
    const char* name;
    std::string output;
    std::function<void(const fs::path&)> prepare; // what is at and around the output before the run
    Runner runner;
    bool saved;
    bool inPlace; // the output's own file is written, not replaced (same inode before and after)
    std::vector<Expected> after;
};

const mode_t kNewFileMode = 0666 & ~CurrentUmask();
const mode_t kNewDirectoryMode = 0777 & ~CurrentUmask();

const OutputCase kOutputCases[] = {
    {"NewFile",
     "a.dds",
     [](const fs::path&) {},
     Runner::Invoker,
     true,
     false,
     {{"a.dds", S_IFREG, kNewFileMode, kDds, ""}}},
    {"ExistingFileKeepsItsMode",
     "a.dds",
     [](const fs::path& dir) { WriteText(dir / "a.dds", kEarlier, 0640); },
     Runner::Invoker,
     true,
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
     true,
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
     true,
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
     true,
     true,
     {{"a.dds", S_IFREG, 0644, kDds, ""}, {"b.dds", S_IFREG, 0644, kDds, ""}}},
    {"DevNullStaysADevice",
     "/dev/null",
     [](const fs::path&) {},
     Runner::PrivateDev,
     true,
     true,
     {{"/dev/null", S_IFCHR, 0666, "", ""}}},
    {"FifoIsWrittenToItsReader",
     "pipe.dds",
     [](const fs::path& dir) { ASSERT_EQ(mkfifo((dir / "pipe.dds").c_str(), 0640), 0); },
     Runner::Invoker,
     true,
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
     false,
     true,
     {{"a.dds", S_IFDIR, kNewDirectoryMode, "", ""}, {"a.dds/inside", S_IFREG, 0644, kEarlier, ""}}},
    {"ReadOnlyFileIsRefused",
     "user/a.dds",
     [](const fs::path& dir) { MakeUsersFile(dir, 0755, 0444); },
     Runner::Unprivileged,
     false,
     true,
     {{"user/a.dds", S_IFREG, 0444, kEarlier, ""}}},
    {"ReadOnlyDirectoryIsWrittenInPlace",
     "user/a.dds",
     [](const fs::path& dir) { MakeUsersFile(dir, 0555, 0640); },
     Runner::Unprivileged,
     true,
     true,
     {{"user/a.dds", S_IFREG, 0640, kDds, ""}}},
    {"Name250Bytes",
     std::string(246, 'n') + ".dds",
     [](const fs::path&) {},
     Runner::Invoker,
     true,
     false,
     {{std::string(246, 'n') + ".dds", S_IFREG, kNewFileMode, kDds, ""}}},
    {"Name255Bytes",
     std::string(251, 'n') + ".dds",
     [](const fs::path& dir) { WriteText(dir / (std::string(251, 'n') + ".dds"), kEarlier, 0600); },
     Runner::Invoker,
     true,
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
     true,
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
     true,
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
    if (target.saved)
    {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, CrLfLines({converting, size, "Saved to " + target.output + "."}));
        EXPECT_EQ(BeforeTotalTime(run.err), target.output + "\r\n");
        EXPECT_TRUE(EndsWithTotalTime(run.err)) << run.err;
    }
    else
    {
        EXPECT_EQ(run.status, 10);
        EXPECT_EQ(run.out, CrLfLines({converting, size, "Failed to create file " + target.output + "."}));
        EXPECT_EQ(run.err, "FAILED TO OPEN FILE " + target.output + ".\r\n" + kTasksFailed);
    }

    for (const Expected& expected : target.after)
    {
        SCOPED_TRACE(expected.path);
        const fs::path path = where(expected.path);
        const PathState state = StateOf(path);
        EXPECT_EQ(state.type, expected.type);
        EXPECT_EQ(state.mode, expected.mode) << std::oct << state.mode;
        EXPECT_EQ(state.linkTarget, expected.linkTarget);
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

// fs.protected_symlinks (links in sticky world-writable directories are
// followed only by their owner or the directory's) set for as long as the
// object lives, then as it was.
class CProtectedSymlinks
{
public:
    explicit CProtectedSymlinks(char value)
    {
        std::FILE* setting = std::fopen(kSetting, "r+");
        if (setting == nullptr)
            return;
        m_Earlier = char(std::fgetc(setting));
        std::rewind(setting);
        m_Set = std::fputc(value, setting) == value;
        m_Set = std::fclose(setting) == 0 && m_Set;
    }
    ~CProtectedSymlinks()
    {
        if (std::FILE* setting = m_Set ? std::fopen(kSetting, "w") : nullptr)
        {
            std::fputc(m_Earlier, setting);
            std::fclose(setting);
        }
    }
    CProtectedSymlinks(const CProtectedSymlinks&) = delete;
    CProtectedSymlinks& operator=(const CProtectedSymlinks&) = delete;

    bool IsSet() const { return m_Set; }

private:
    static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
    char m_Earlier = '0';
    bool m_Set = false;
};

// A pipe whose ends are closed with the object, or one by one before.
class CPipe
{
public:
    CPipe() { EXPECT_EQ(pipe2(m_Ends, O_CLOEXEC), 0); }
    ~CPipe()
    {
        Close(0);
        Close(1);
    }
    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    int End(int end) const { return m_Ends[end]; }
    void Close(int end)
    {
        if (m_Ends[end] >= 0)
            close(m_Ends[end]);
        m_Ends[end] = -1;
    }

private:
    int m_Ends[2] = {-1, -1};
};

// A link planted at the output while the victim's run holds the name
// missing.
struct PlantedLinkCase
{
    const char* name;
    const char* linkTarget; // what the link points to, from the sticky directory
};

void PrintTo(const PlantedLinkCase& plant, std::ostream* out)
{
    *out << plant.name;
}

class Img2DdsEndToEndPlantedLink : public ::testing::TestWithParam<PlantedLinkCase>
{
};

// The victim (the unprivileged user) converts into sticky/out.dds, a world-
// writable sticky directory. Just after the run's first open finds the name
// missing, the attacker (another user) plants sticky/out.dds -> ../home/...,
// in the victim's home. Only the kernel may follow that link, and with the
// link protection on it refuses to, as for a shell redirect: the victim's
// files stay as they were and the output fails.
TEST_P(Img2DdsEndToEndPlantedLink, IsFollowedOnlyUnderTheKernelsProtection)
{
    if (getuid() != 0)
        GTEST_SKIP() << "not root: no other users to be victim and attacker";
    const CProtectedSymlinks protection('1');
    if (!protection.IsSet())
        GTEST_SKIP() << "fs.protected_symlinks cannot be set";
    ScratchDirectory dir;
    WriteInput(dir.Path());
    fs::create_directory(dir / "sticky");
    ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
    fs::create_directory(dir / "home");
    WriteText(dir / "home" / "precious", kEarlier, 0600);
    GiveAway(dir / "home" / "precious");
    GiveAway(dir / "home");
    const PathState precious = StateOf(dir / "home" / "precious");

    RunSettings settings = UnprivilegedRun(dir.Path());
    const std::string preload = (dir / "bin" / "pause.so").string();
    fs::copy_file(PAUSE_PRELOAD_PATH, preload);

    // The attacker waits for the signal, plants the link and lets the run go
    // on; when no signal comes, it plants nothing.
    CPipe signal, resume;
    const std::string link = (dir / "sticky" / "out.dds").string();
    const char* linkTarget = GetParam().linkTarget;
    const pid_t attacker = fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0)
    {
        close(signal.End(1));
        close(resume.End(0));
        char byte = 0;
        if (BecomeUser(kAttacker) && read(signal.End(0), &byte, 1) == 1)
        {
            symlink(linkTarget, link.c_str());
            write(resume.End(1), &byte, 1);
        }
        _exit(0);
    }
    signal.Close(0);
    resume.Close(1);

    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    settings.environment = {"LD_PRELOAD=" + preload, "ZT_PAUSE_PATH=sticky/out.dds",
                            "ZT_PAUSE_SIGNAL_FD=" + std::to_string(signal.End(1)),
                            "ZT_PAUSE_RESUME_FD=" + std::to_string(resume.End(0)),
                            // The sanitizers' runtime then comes after the
                            // preloaded library, which they would refuse.
                            std::string("ASAN_OPTIONS=") +
                                (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                                ":verify_asan_link_order=0"};
    settings.inChild = [toAttacker = signal.End(1), fromAttacker = resume.End(0)] {
        return DropPrivileges() && fcntl(toAttacker, F_SETFD, 0) == 0 && fcntl(fromAttacker, F_SETFD, 0) == 0;
    };
    const ProcessResult run = RunImg2Dds(
        dir.Path(), {"-file", "a.png", "-A8R8G8B8", "-nomipmap", "-outfile", "sticky/out.dds"}, settings);
    signal.Close(1);
    resume.Close(0);
    int attackerStatus = 0;
    ASSERT_EQ(waitpid(attacker, &attackerStatus, 0), attacker);

    ASSERT_EQ(StateOf(dir / "sticky" / "out.dds").linkTarget, linkTarget)
        << "the link was not planted in time";
    EXPECT_EQ(run.status, 10) << run.out;
    EXPECT_EQ(run.out, CrLfLines({"Converting a.png to uncompressed format.", "Size: 192.",
                                  "Failed to create file sticky/out.dds."}));
    EXPECT_EQ(run.err, "FAILED TO OPEN FILE sticky/out.dds.\r\n" + std::string(kTasksFailed));
    const PathState after = StateOf(dir / "home" / "precious");
    EXPECT_EQ(after.inode, precious.inode);
    EXPECT_EQ(after.mode, 0600u) << std::oct << after.mode;
    EXPECT_EQ(Text(ReadBytes(dir / "home" / "precious")), kEarlier);
    // Nothing else appeared in either directory (listed without following
    // the link, which the protection refuses even to root).
    EXPECT_EQ(NamesIn(dir / "home"), std::vector<std::string>{"precious"});
    EXPECT_EQ(NamesIn(dir / "sticky"), std::vector<std::string>{"out.dds"});
}

INSTANTIATE_TEST_SUITE_P(Targets, Img2DdsEndToEndPlantedLink,
                         ::testing::Values(PlantedLinkCase{"ToTheVictimsFile", "../home/precious"},
                                           PlantedLinkCase{"ToANewFileOfTheVictims", "../home/new.dds"}),
                         [](const ::testing::TestParamInfo<PlantedLinkCase>& info)
                         { return info.param.name; });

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
