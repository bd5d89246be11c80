// Output files on real files in a scratch directory: the temporary file
// beside the target while it is written (its name short, hidden and never
// the same twice), the target untouched until the commit, nothing left after
// an abandoned output (a file it created, also through a dangling link, goes
// again), a name that no longer holds the opened file never replaced, links
// planted at temporary names never followed, the owner, group, mode and
// access ACL of a replaced file kept, a file mounted over itself written in
// place while a file on an overlay is replaced, a temporary file that cannot
// be made failing the output (but for a directory that refuses new files),
// nothing left when an ending signal or a fault signal sent by a process comes
// mid-write (and nothing removed after a real fault), a file written in place
// keeping its bytes until the new ones fit (also on full ext4, btrfs and ext2
// file systems), left alone until its write, taken as it is then (another
// writer's change during the work kept when the new bytes no longer fit),
// and failed when it went before its commit, targets deleted or moved while
// they are written told apart, a file saved into a renamed directory found
// where it is, files a dangling link made found and removed again without
// birth times, descriptors or a path within PATH_MAX, and failures reported
// under the name given with their reason.
#include "File/ZtTLOutputFile.h"

#include "Platform/ZtPlatformDebug.h"
#include "Platform/ZtPlatformSignals.h"
#include "Process/ZtTLProcess.h"
#include "Support/PrivateMounts.h"
#include "Support/ScratchDirectory.h"
#include "Thread/ZtTLThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <linux/fs.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <optional>
#include <seccomp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace
{
class OutputFileTest : public ::testing::Test
{
protected:
    std::string PathOf(const std::string& name) const { return m_Scratch.PathOf(name); }

    void WriteFile(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(PathOf(name), std::ios::binary) << bytes;
    }

    std::string ReadFile(const std::string& name) const
    {
        std::ifstream file(PathOf(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // Every name in the scratch directory (or a directory in it), sorted.
    std::vector<std::string> Names(const std::string& below = "") const
    {
        std::vector<std::string> names;
        DIR* directory = opendir(below.empty() ? m_Scratch.Path().c_str() : PathOf(below).c_str());
        for (dirent* entry; directory != nullptr && (entry = readdir(directory)) != nullptr;)
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        if (directory != nullptr)
            closedir(directory);
        std::sort(names.begin(), names.end());
        return names;
    }

    zttest::CScratchDirectory m_Scratch;
};

// The output's bytes go to a file without a name in the target's directory,
// which takes the target's place, or its name when there was none, only at
// the commit: nothing of the output is at any name meanwhile.
TEST_F(OutputFileTest, ReplacesTheTargetOnlyWhenComplete)
{
    for (const bool existed : {false, true})
    {
        SCOPED_TRACE(existed ? "existing file" : "new file");
        if (existed)
            WriteFile("out.dds", "earlier");
        COutputFile output(PathOf("out.dds").c_str());
        ASSERT_TRUE(output.IsOpen());
        ASSERT_TRUE(output.Reserve(3));
        ASSERT_TRUE(output.Write("new", 3));
        EXPECT_EQ(Names(), existed ? std::vector<std::string>{"out.dds"} : std::vector<std::string>{});
        if (existed)
        {
            EXPECT_EQ(ReadFile("out.dds"), "earlier");
        }
        EXPECT_TRUE(output.Commit());
        EXPECT_FALSE(output.IsOpen());
        EXPECT_EQ(Names(), std::vector<std::string>{"out.dds"});
        EXPECT_EQ(ReadFile("out.dds"), "new");
        EXPECT_STREQ(output.SavedPath(), PathOf("out.dds").c_str());
    }
}

TEST_F(OutputFileTest, AbandonedOutputLeavesWhatWasThere)
{
    WriteFile("out.dds", "earlier");
    {
        COutputFile output(PathOf("out.dds").c_str());
        ASSERT_TRUE(output.Write("partial", 7));
    }
    {
        COutputFile output(PathOf("new.dds").c_str());
        ASSERT_TRUE(output.Write("partial", 7));
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"out.dds"});
    EXPECT_EQ(ReadFile("out.dds"), "earlier");
}

// A new name holds nothing until the commit; the target of a dangling link
// is made when the output opens (the system follows the link, under its
// protections), and is removed again when the output is abandoned.
TEST_F(OutputFileTest, AbandonedNewFileIsRemovedAgain)
{
    ASSERT_EQ(mkdir(PathOf("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub/linked.dds", PathOf("link.dds").c_str()), 0);
    for (const std::string name : {"new.dds", "link.dds"})
    {
        SCOPED_TRACE(name);
        {
            COutputFile output(PathOf(name).c_str());
            ASSERT_TRUE(output.IsOpen());
            ASSERT_TRUE(output.Write("partial", 7));
            EXPECT_EQ(access(PathOf(name).c_str(), F_OK) == 0, name == "link.dds");
            EXPECT_EQ(ReadFile(name), "");
        }
        EXPECT_EQ(Names(), (std::vector<std::string>{"link.dds", "sub"}));
        EXPECT_NE(access(PathOf("sub/linked.dds").c_str(), F_OK), 0);
    }
}

// The output replaces only the very file it opened: a file put at the name
// meanwhile (here by a rename over it) is neither replaced nor removed, and
// the temporary file goes.
TEST_F(OutputFileTest, NameTakenByAnotherFileIsNotReplaced)
{
    for (const bool existed : {true, false})
    {
        SCOPED_TRACE(existed ? "existing file" : "new file");
        if (existed)
            WriteFile("out.dds", "earlier");
        COutputFile output(PathOf("out.dds").c_str());
        ASSERT_TRUE(output.Write("new", 3));
        WriteFile("other", "other");
        ASSERT_EQ(rename(PathOf("other").c_str(), PathOf("out.dds").c_str()), 0);
        ztplatform::CDebugCapture capture;
        EXPECT_FALSE(output.Commit());
        EXPECT_EQ(capture.Text(),
                  "FAILED TO WRITE FILE " + PathOf("out.dds") + ": another file took its name.\r\n");
        EXPECT_EQ(Names(), std::vector<std::string>{"out.dds"});
        EXPECT_EQ(ReadFile("out.dds"), "other");
        ASSERT_EQ(unlink(PathOf("out.dds").c_str()), 0);
    }
}

// A file mounted over itself after the open (as a bind mount within one file
// system may be) refuses to be renamed over; the output is written into it
// in place, with no temporary file left, and is said to be saved there.
TEST_F(OutputFileTest, FileMountedOverItselfIsWrittenInPlace)
{
    if (!zttest::EnterPrivateMountNamespace())
        GTEST_SKIP() << "no mount namespace of its own to mount files in without touching the machine's";
    const zttest::CMountsBelow mounts(m_Scratch.Path());
    WriteFile("out.dds", "earlier contents");
    const std::string path = PathOf("out.dds");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    COutputFile output(path.c_str());
    ASSERT_TRUE(output.Write("new", 3));
    ASSERT_EQ(mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_TRUE(output.Commit());
    EXPECT_STREQ(output.SavedPath(), path.c_str());
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile("out.dds"), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.dds"});
}

// ---- Overlays ----

// Each case writes bytes over merged/out.dds on an overlay whose layers lie on
// tmpfs mounts of their own.
struct OverlayCase
{
    const char* name;
    size_t bytes;
    bool completes; // the bytes fit the upper layer
};

void PrintTo(const OverlayCase& overlay, std::ostream* out)
{
    *out << overlay.name;
}

const OverlayCase kOverlayCases[] = {
    {"Replaced", 3, true},
    {"KeptWhenTheUpperLayerIsFull", 1 << 20, false},
};

class OverlayTest : public OutputFileTest, public ::testing::WithParamInterface<OverlayCase>
{
};

// On an overlay whose layers lie on different file systems, a file reports
// its layer's device and its directory the overlay's; that makes it no mount
// point. It is replaced through a temporary file like any other, so that its
// contents stay until the new ones are complete, and stay when they never are.
TEST_P(OverlayTest, FileOnAnOverlayIsReplacedThroughATemporaryFile)
{
    const OverlayCase& overlay = GetParam();
    if (!zttest::EnterPrivateMountNamespace())
        GTEST_SKIP()
            << "no mount namespace of its own to mount file systems in without touching the machine's";
    const zttest::CMountsBelow mounts(m_Scratch.Path());
    for (const char* directory : {"lower", "upper", "merged"})
        ASSERT_EQ(mkdir(PathOf(directory).c_str(), 0755), 0);
    if (mount("tmpfs", PathOf("lower").c_str(), "tmpfs", 0, "size=1m") != 0 ||
        mount("tmpfs", PathOf("upper").c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs to mount";
    ASSERT_EQ(mkdir(PathOf("upper/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(PathOf("upper/work").c_str(), 0755), 0);
    const std::string options = "lowerdir=" + PathOf("lower") + ",upperdir=" + PathOf("upper/data") +
                                ",workdir=" + PathOf("upper/work") + ",xino=off";
    if (mount("overlay", PathOf("merged").c_str(), "overlay", 0, options.c_str()) != 0)
        GTEST_SKIP() << "no overlay file system to mount";
    WriteFile("merged/out.dds", "earlier");
    const std::string path = PathOf("merged/out.dds");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    const std::string contents(overlay.bytes, 'n');
    {
        ztplatform::CDebugCapture capture;
        COutputFile output(path.c_str());
        ASSERT_TRUE(output.IsOpen());
        EXPECT_EQ(output.Write(contents.data(), contents.size()) && output.Commit(), overlay.completes);
    }
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, overlay.completes);
    const std::string now = ReadFile("merged/out.dds");
    EXPECT_TRUE(now == (overlay.completes ? contents : "earlier")) << now.size() << " bytes there";
    EXPECT_EQ(Names("merged"), std::vector<std::string>{"out.dds"});
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayTest, ::testing::ValuesIn(kOverlayCases),
                         [](const ::testing::TestParamInfo<OverlayCase>& info) { return info.param.name; });

// A link at the name "<output>.<process id>.tmp", which this process would
// once have written through, is neither followed nor removed.
TEST_F(OutputFileTest, PlantedLinkIsNeverFollowed)
{
    WriteFile("victim", "precious");
    const std::string planted = "out.dds." + std::to_string(getpid()) + ".tmp";
    ASSERT_EQ(symlink("victim", PathOf(planted).c_str()), 0);
    COutputFile output(PathOf("out.dds").c_str());
    ASSERT_TRUE(output.Write("new", 3));
    ASSERT_TRUE(output.Commit());
    EXPECT_EQ(ReadFile("victim"), "precious");
    EXPECT_EQ(ReadFile("out.dds"), "new");
    char target[16] = {};
    EXPECT_EQ(readlink(PathOf(planted).c_str(), target, sizeof target - 1), 6);
    EXPECT_STREQ(target, "victim");
}

// A replaced file keeps its permission bits, and its owner and group where
// this process may give them (as root: any).
TEST_F(OutputFileTest, ReplacedFileKeepsOwnerGroupAndMode)
{
    WriteFile("out.dds", "earlier");
    const std::string path = PathOf("out.dds");
    const uid_t owner = getuid() == 0 ? 65534 : getuid();
    const gid_t group = getuid() == 0 ? 65534 : getgid();
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    COutputFile output(path.c_str());
    ASSERT_TRUE(output.Write("new", 3));
    ASSERT_TRUE(output.Commit());
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, owner);
    EXPECT_EQ(status.st_gid, group);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile("out.dds"), "new");
}

TEST_F(OutputFileTest, FailedOpenIsReportedUnderTheGivenName)
{
    const std::string missing = PathOf("missing/out.dds");
    ztplatform::CDebugCapture capture;
    COutputFile output(missing.c_str());
    EXPECT_FALSE(output.IsOpen());
    EXPECT_FALSE(output.Write("x", 1));
    EXPECT_FALSE(output.Commit());
    EXPECT_EQ(capture.Text(), "FAILED TO OPEN FILE " + missing + ": No such file or directory.\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{});
}

const std::string kEarlier = "earlier";

// Runs body in a child process; its wait status, body's result being the
// child's exit status.
int StatusOfChild(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
        std::_Exit(body());
    int status = -1;
    if (child > 0)
        waitpid(child, &status, 0);
    return status;
}

bool ExitedCleanly(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A new output whose directory cannot be opened (no descriptor left once the
// file is made) fails, and the file it made goes again, also where a
// dangling link made it: written in place, it could not be removed should
// the write fail or a signal end the run.
TEST_F(OutputFileTest, NewFileWhoseDirectoryCannotBeFoundFailsAndGoes)
{
    ASSERT_EQ(mkdir(PathOf("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub/made.dds", PathOf("link.dds").c_str()), 0);
    for (const std::string name : {"new.dds", "link.dds"})
    {
        SCOPED_TRACE(name);
        const std::string path = PathOf(name);
        const int status = StatusOfChild(
            [&]
            {
                const rlimit limit = {4, 4};
                if (close_range(3, ~0u, 0) != 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    return 2;
                ztplatform::CDebugCapture capture;
                COutputFile output(path.c_str());
                return !output.IsOpen() &&
                               capture.Text() == "FAILED TO OPEN FILE " + path + ": Too many open files.\r\n"
                           ? 0
                           : 1;
            });
        EXPECT_TRUE(ExitedCleanly(status)) << status;
        EXPECT_EQ(Names(), (std::vector<std::string>{"link.dds", "sub"}));
        EXPECT_EQ(Names("sub"), std::vector<std::string>{});
    }
}

// Makes this process the given user and group, with no others (root only).
bool BecomeUser(uid_t user)
{
    return setgroups(0, nullptr) == 0 && setresgid(user, user, user) == 0 && setresuid(user, user, user) == 0;
}

// Makes every call of the system call in this process fail with the error,
// as a fault of the file system would, through a seccomp filter.
bool FailSystemCall(int call, int error)
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    const bool failing = filter != nullptr && seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), call, 0) == 0 &&
                         prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return failing;
}

// Makes every open of an unnamed file (O_TMPFILE) in this process fail as on
// a file system that makes none, through a seccomp filter.
bool FailUnnamedFiles()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    const bool failing = filter != nullptr &&
                         seccomp_rule_add(filter, SCMP_ACT_ERRNO(EOPNOTSUPP), SCMP_SYS(openat), 1,
                                          SCMP_A2(SCMP_CMP_MASKED_EQ, __O_TMPFILE, __O_TMPFILE)) == 0 &&
                         seccomp_rule_add(filter, SCMP_ACT_ERRNO(EOPNOTSUPP), SCMP_SYS(open), 1,
                                          SCMP_A1(SCMP_CMP_MASKED_EQ, __O_TMPFILE, __O_TMPFILE)) == 0 &&
                         prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return failing;
}

// Where the file system makes no unnamed files, the output's bytes go to a
// temporary file beside the target under a short hidden name, never the same
// twice, which replaces the target at the commit; a new name is taken by an
// empty file at the open, as nothing else may take it meanwhile.
TEST_F(OutputFileTest, NamedTemporaryFileWhereNoUnnamedOnes)
{
    WriteFile("out.dds", "earlier");
    const int status = StatusOfChild(
        [&]
        {
            if (!FailUnnamedFiles())
                return 2;
            std::vector<std::string> temporaryNames;
            bool asExpected = true;
            for (const std::string contents : {"first", "second"})
            {
                COutputFile output(PathOf("out.dds").c_str());
                asExpected = asExpected && output.Write(contents.data(), contents.size());
                const std::vector<std::string> names = Names();
                asExpected = asExpected && names.size() == 2 && names[1] == "out.dds" &&
                             names[0].size() == ztplatform::kTemporaryNameBytes && names[0][0] == '.' &&
                             names[0].ends_with(".tmp") && ReadFile("out.dds") != contents;
                temporaryNames.push_back(names[0]);
                asExpected = asExpected && output.Commit() &&
                             Names() == std::vector<std::string>{"out.dds"} &&
                             ReadFile("out.dds") == contents;
            }
            {
                COutputFile output(PathOf("new.dds").c_str());
                asExpected = asExpected && output.Write("new", 3) && ReadFile("new.dds").empty();
            }
            asExpected = asExpected && Names() == std::vector<std::string>{"out.dds"};
            return asExpected && temporaryNames[0] != temporaryNames[1] ? 0 : 1;
        });
    EXPECT_TRUE(ExitedCleanly(status)) << status;
}

void WriteText(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes of a POSIX ACL as its extended attribute holds them.
struct AclEntry
{
    uint16_t tag;
    uint16_t permissions;
    uint32_t id = uint32_t(ACL_UNDEFINED_ID);
};

std::string AclBytes(std::initializer_list<AclEntry> entries)
{
    std::string bytes;
    auto put = [&](uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back(char(value >> (8 * i)));
    };
    put(POSIX_ACL_XATTR_VERSION, 4);
    for (const AclEntry& entry : entries)
    {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// u::rw, u:65534:rw, g::r, m::rw, o::r: the group's class may write.
const std::string kUserAcl = AclBytes({{ACL_USER_OBJ, ACL_READ | ACL_WRITE},
                                       {ACL_USER, ACL_READ | ACL_WRITE, 65534},
                                       {ACL_GROUP_OBJ, ACL_READ},
                                       {ACL_MASK, ACL_READ | ACL_WRITE},
                                       {ACL_OTHER, ACL_READ}});

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

bool SetAcl(const std::string& path, const char* attribute, const std::string& acl)
{
    return setxattr(path.c_str(), attribute, acl.data(), acl.size(), 0) == 0;
}

// The access ACL of the file, or nothing when it has none.
std::optional<std::string> AccessAcl(const std::string& path)
{
    char bytes[4096];
    const ssize_t size = getxattr(path.c_str(), kAccessAcl, bytes, sizeof bytes);
    return size >= 0 ? std::optional<std::string>(std::string(bytes, size_t(size))) : std::nullopt;
}

mode_t ModeOf(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// ---- A temporary file that cannot be made ----

// Each case writes d/out.dds, which holds the earlier contents.
struct UnmadeTemporaryCase
{
    const char* name;
    // Makes the directory and the file; the reason the machine does not allow
    // the case, or "".
    std::string (*prepare)(const std::string& directory);
    // What keeps the temporary file from being made, in the process that
    // opens the output.
    bool (*inChild)();
    const char* reason; // the failure's, or null when the file is written in place instead
};

void PrintTo(const UnmadeTemporaryCase& unmade, std::ostream* out)
{
    *out << unmade.name;
}

std::string PrepareOwnFile(const std::string& directory)
{
    mkdir(directory.c_str(), 0755);
    WriteText(directory + "/out.dds", kEarlier);
    return "";
}

// PrepareOwnFile, with the scratch directory open to every user.
std::string PrepareForAnyUser(const std::string& directory)
{
    chmod(directory.substr(0, directory.rfind('/')).c_str(), 0755);
    return PrepareOwnFile(directory);
}

// A file system of its own without a free inode.
std::string PrepareFullFileSystem(const std::string& directory)
{
    if (!zttest::EnterPrivateMountNamespace())
        return "no mount namespace of its own to mount a file system in";
    mkdir(directory.c_str(), 0755);
    if (mount("tmpfs", directory.c_str(), "tmpfs", 0, "nr_inodes=16,size=1m") != 0)
        return "no tmpfs to mount";
    WriteText(directory + "/out.dds", kEarlier);
    for (int i = 0;; ++i)
    {
        const int filler =
            open((directory + "/filler" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600);
        if (filler < 0)
            return errno == ENOSPC ? "" : "the file system does not run out of inodes";
        close(filler);
    }
}

// Another user's file, which the unprivileged user may write, in a directory
// everyone may write: the temporary file could not be given its owner.
std::string PrepareOtherUsersFile(const std::string& directory)
{
    if (getuid() != 0)
        return "not root: no other users";
    PrepareForAnyUser(directory);
    chmod(directory.c_str(), 0777);
    chown((directory + "/out.dds").c_str(), 65533, 65533);
    chmod((directory + "/out.dds").c_str(), 0666);
    return "";
}

// The unprivileged user's file in a directory of hers she may not write.
std::string PrepareReadOnlyDirectory(const std::string& directory)
{
    if (getuid() != 0)
        return "not root: no other user to be";
    PrepareForAnyUser(directory);
    chown((directory + "/out.dds").c_str(), 65534, 65534);
    chown(directory.c_str(), 65534, 65534);
    chmod(directory.c_str(), 0555);
    return "";
}

// Sets or clears the directory's append-only mark; false where the file
// system or the user cannot.
bool MarkDirectory(const std::string& directory, int mark, bool on)
{
    const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    const bool marked =
        descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags = on ? flags | mark : flags & ~mark, ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0);
    if (descriptor >= 0)
        close(descriptor);
    return marked;
}

bool MarkAppendOnly(const std::string& directory, bool appendOnly)
{
    return MarkDirectory(directory, FS_APPEND_FL, appendOnly);
}

// An append-only directory takes new files but lets no name go: a temporary
// file could neither replace the file nor be removed.
std::string PrepareAppendOnlyDirectory(const std::string& directory)
{
    PrepareOwnFile(directory);
    return MarkAppendOnly(directory, true) ? "" : "no append-only directories here";
}

std::string PrepareFileWithAcl(const std::string& directory)
{
    PrepareOwnFile(directory);
    return SetAcl(directory + "/out.dds", kAccessAcl, kUserAcl) ? "" : "no ACLs on this file system";
}

// A default ACL on the directory, set after the file was made: the temporary
// file gets an access ACL from it, which must go again.
std::string PrepareDirectoryDefaultAcl(const std::string& directory)
{
    PrepareOwnFile(directory);
    return SetAcl(directory, kDefaultAcl, kUserAcl) ? "" : "no ACLs on this file system";
}

const UnmadeTemporaryCase kUnmadeTemporaryCases[] = {
    {"NoInodeLeft", PrepareFullFileSystem, [] { return true; }, "No space left on device"},
    // Only the output and its directory can be opened.
    {"NoDescriptorLeft", PrepareOwnFile,
     []
     {
         const rlimit limit = {5, 5};
         return close_range(3, ~0u, 0) == 0 && setrlimit(RLIMIT_NOFILE, &limit) == 0;
     },
     "Too many open files"},
    {"OwnerCannotBeKept", PrepareOtherUsersFile, [] { return BecomeUser(65534); },
     "its owner or group could not be kept"},
    {"AccessAclCannotBeCopied", PrepareFileWithAcl, [] { return FailSystemCall(SCMP_SYS(fsetxattr), EIO); },
     "Input/output error"},
    {"DefaultAclCannotBeShed", PrepareDirectoryDefaultAcl,
     [] { return FailSystemCall(SCMP_SYS(fremovexattr), EIO); }, "Input/output error"},
    // Where no temporary file can ever be made, or never take the file's
    // place, the file is written in place.
    {"DirectoryRefusesNewFiles", PrepareReadOnlyDirectory, [] { return BecomeUser(65534); }, nullptr},
    {"DirectoryKeepsEveryName", PrepareAppendOnlyDirectory, [] { return true; }, nullptr},
};

class UnmadeTemporaryFileTest : public OutputFileTest,
                                public ::testing::WithParamInterface<UnmadeTemporaryCase>
{
};

// An existing file is never truncated on the chance that writing it in place
// works out: unless its directory refuses the user new files for good, the
// output fails with the reason and the file keeps its contents.
TEST_P(UnmadeTemporaryFileTest, LeavesTheFileAsItWas)
{
    const UnmadeTemporaryCase& unmade = GetParam();
    const zttest::CMountsBelow mounts(m_Scratch.Path());
    const std::string skip = unmade.prepare(PathOf("d"));
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const std::string path = PathOf("d/out.dds");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    const int status = StatusOfChild(
        [&]
        {
            if (!unmade.inChild())
                return 2;
            ztplatform::CDebugCapture capture;
            COutputFile output(path.c_str());
            const bool asExpected =
                unmade.reason != nullptr
                    ? !output.IsOpen() &&
                          capture.Text() == "FAILED TO OPEN FILE " + path + ": " + unmade.reason + ".\r\n"
                    : output.Write("new", 3) && output.Commit();
            if (!asExpected)
                std::fprintf(stderr, "open: %d, reported: %s\n", int(output.IsOpen()),
                             capture.Text().c_str());
            return asExpected ? 0 : 1;
        });
    EXPECT_TRUE(ExitedCleanly(status)) << status;
    EXPECT_EQ(ReadFile("d/out.dds"), unmade.reason != nullptr ? kEarlier : "new");
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    for (const std::string& name : Names("d"))
        EXPECT_NE(name[0], '.') << "a temporary file was left: " << name;
    chmod(PathOf("d").c_str(), 0755);
    MarkAppendOnly(PathOf("d"), false);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnmadeTemporaryFileTest, ::testing::ValuesIn(kUnmadeTemporaryCases),
                         [](const ::testing::TestParamInfo<UnmadeTemporaryCase>& info)
                         { return info.param.name; });

// ---- Files written in place ----

// Each case writes new bytes over d/out.dds, 100,000 earlier bytes with a
// second link d/other.dds (so written in place), on a tmpfs of 512 KiB, in a
// child process.
struct InPlaceCase
{
    const char* name;
    bool (*inChild)();  // what else holds in the writing process
    bool reserves;      // the output's size is reserved first
    size_t bytes;       // the new bytes
    const char* reason; // why the output fails (at the reservation where it reserves), or null
};

void PrintTo(const InPlaceCase& inPlace, std::ostream* out)
{
    *out << inPlace.name;
}

// A file-size limit of 200,000 bytes, whose excess fails a write instead of
// ending the process.
bool LimitFileSize()
{
    const rlimit limit = {200000, 200000};
    return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

const InPlaceCase kInPlaceCases[] = {
    {"FullFileSystemRefusesTheReservation", [] { return true; }, true, 1 << 20, "No space left on device"},
    {"FileSizeLimitRefusesTheReservation", LimitFileSize, true, 1 << 20, "File too large"},
    // Where no space can be reserved, the bytes beyond the earlier end are
    // written first.
    {"FullFileSystemWithoutReservations", [] { return FailSystemCall(SCMP_SYS(fallocate), EOPNOTSUPP); },
     true, 1 << 20, "No space left on device"},
    {"FileSizeLimitUnreserved", LimitFileSize, false, 1 << 20, "File too large"},
    {"ShorterBytesEndTheFile", [] { return true; }, true, 30000, nullptr},
    {"LongerBytesThatFit", [] { return true; }, true, 300000, nullptr},
    {"LongerBytesThatFitWithoutReservations", [] { return FailSystemCall(SCMP_SYS(fallocate), EOPNOTSUPP); },
     true, 300000, nullptr},
};

class InPlaceTest : public OutputFileTest, public ::testing::WithParamInterface<InPlaceCase>
{
};

// A file written in place gives up none of its bytes until the new ones are
// sure to fit: where they do not (no space, the file-size limit), both its
// names keep the earlier bytes; where they do, the file holds exactly the
// new ones.
TEST_P(InPlaceTest, KeepsTheEarlierBytesUntilTheNewOnesFit)
{
    const InPlaceCase& inPlace = GetParam();
    if (!zttest::EnterPrivateMountNamespace())
        GTEST_SKIP() << "no mount namespace of its own to mount a file system in";
    const zttest::CMountsBelow mounts(m_Scratch.Path());
    ASSERT_EQ(mkdir(PathOf("d").c_str(), 0755), 0);
    if (mount("tmpfs", PathOf("d").c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "no tmpfs to mount";
    std::string earlier(100000, 'e');
    for (size_t i = 0; i < earlier.size(); i += 7)
        earlier[i] = char('a' + i % 26);
    WriteFile("d/out.dds", earlier);
    ASSERT_EQ(link(PathOf("d/out.dds").c_str(), PathOf("d/other.dds").c_str()), 0);
    const std::string contents(inPlace.bytes, 'n');
    const std::string path = PathOf("d/out.dds");

    const int status = StatusOfChild(
        [&]
        {
            if (!inPlace.inChild())
                return 2;
            ztplatform::CDebugCapture capture;
            COutputFile output(path.c_str());
            const bool saved = output.IsOpen() && (!inPlace.reserves || output.Reserve(contents.size())) &&
                               output.Write(contents.data(), contents.size()) && output.Commit();
            const bool asExpected = inPlace.reason == nullptr
                                        ? saved
                                        : !saved && capture.Text() == "FAILED TO WRITE FILE " + path + ": " +
                                                                          inPlace.reason + ".\r\n";
            if (!asExpected)
                std::fprintf(stderr, "saved: %d, reported: %s\n", int(saved), capture.Text().c_str());
            return asExpected ? 0 : 1;
        });
    EXPECT_TRUE(ExitedCleanly(status)) << status;
    const std::string expected = inPlace.reason == nullptr ? contents : earlier;
    EXPECT_TRUE(ReadFile("d/out.dds") == expected) << ReadFile("d/out.dds").size() << " bytes there";
    EXPECT_TRUE(ReadFile("d/other.dds") == expected) << ReadFile("d/other.dds").size() << " bytes there";
    EXPECT_EQ(Names("d"), (std::vector<std::string>{"other.dds", "out.dds"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceTest, ::testing::ValuesIn(kInPlaceCases),
                         [](const ::testing::TestParamInfo<InPlaceCase>& info) { return info.param.name; });

// A file written in place is neither given space nor changed until the
// output's write: its reservation takes nothing while the work goes on (so
// that a signal, even SIGKILL, leaves it as it was), and an output abandoned
// before its write (its input failed) leaves every byte another writer put
// there meanwhile.
TEST_F(OutputFileTest, FileWrittenInPlaceIsLeftAloneUntilItsWrite)
{
    WriteFile("out.dds", kEarlier);
    ASSERT_EQ(link(PathOf("out.dds").c_str(), PathOf("other.dds").c_str()), 0);
    const std::string path = PathOf("out.dds");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const std::string theirs(1 << 20, 't');
    {
        COutputFile output(path.c_str());
        ASSERT_TRUE(output.IsOpen());
        ASSERT_TRUE(output.Reserve(4 << 20));
        struct stat reserved;
        ASSERT_EQ(stat(path.c_str(), &reserved), 0);
        EXPECT_EQ(reserved.st_blocks, before.st_blocks) << "space was taken before the write";
        WriteFile("other.dds", theirs);
    }
    EXPECT_TRUE(ReadFile("out.dds") == theirs) << "their bytes changed";
}

// ---- Files written in place on full file systems of each kind ----

// Each case writes new bytes over d/out.dds, with a second link d/other.dds
// (so written in place), on a file system of its own in an image file, filled
// until about the room is left.
struct FullFileSystemCase
{
    const char* name;
    const char* type;
    std::vector<std::string> options; // of its mkfs
    uint64_t imageBytes;
    size_t earlierBytes;
    bool sparse; // the earlier file holds data in its first 4 KiB only
    size_t roomBytes;
    size_t bytes;
};

void PrintTo(const FullFileSystemCase& full, std::ostream* out)
{
    *out << full.name;
}

const FullFileSystemCase kFullFileSystemCases[] = {
    // ext4 keeps what a reservation took when it fails for lack of space.
    {"Ext4KeepsNoPartOfAFailedReservation", "ext4", {}, 32 << 20, 6, false, 512 << 10, 4 << 20},
    // btrfs accepts a reservation over a file's own blocks that does not
    // cover their copies on the next write.
    {"BtrfsCopiesOnWrite", "btrfs", {}, 128 << 20, 2 << 20, false, 0, 1536 << 10},
    // ext2 reserves nothing, and the holes of a sparse file need space too.
    {"Ext2SparseFile", "ext2", {}, 16 << 20, 2 << 20, true, 512 << 10, 1536 << 10},
};

class FullFileSystemTest : public OutputFileTest, public ::testing::WithParamInterface<FullFileSystemCase>
{
};

// Writes zeros to the file until the file system is full; whether it filled.
bool FillFileSystem(const std::string& path)
{
    const int filler = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> zeros(1 << 20, '\0');
    ssize_t written = 0;
    while (filler >= 0 && (written = write(filler, zeros.data(), zeros.size())) > 0)
    {
    }
    const bool full = filler >= 0 && written < 0 && errno == ENOSPC && fsync(filler) == 0;
    if (filler >= 0)
        close(filler);
    return full;
}

// A file written in place whose new bytes cannot fit keeps its earlier bytes,
// and the space it holds, on file systems that reserve space, on one whose
// reservations do not cover overwrites, and on one that reserves nothing.
TEST_P(FullFileSystemTest, KeepsTheEarlierBytesAndTakesNoSpace)
{
    const FullFileSystemCase& full = GetParam();
    const zttest::CMountsBelow mounts(m_Scratch.Path());
    ASSERT_EQ(mkdir(PathOf("d").c_str(), 0755), 0);
    const std::string skip =
        zttest::MountLoopFileSystem(PathOf("image"), PathOf("d"), full.type, full.imageBytes, full.options);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    std::string earlier(full.sparse ? 4096 : full.earlierBytes, 'e');
    for (size_t i = 0; i < earlier.size(); i += 7)
        earlier[i] = char('a' + i % 26);
    WriteFile("d/out.dds", earlier);
    const std::string path = PathOf("d/out.dds");
    ASSERT_EQ(truncate(path.c_str(), off_t(full.earlierBytes)), 0);
    earlier.resize(full.earlierBytes, '\0');
    ASSERT_EQ(link(path.c_str(), PathOf("d/other.dds").c_str()), 0);
    // The room left: a file written first and removed once the rest is full.
    WriteFile("d/room", std::string(full.roomBytes, 'r'));
    ASSERT_TRUE(FillFileSystem(PathOf("d/filler")));
    ASSERT_EQ(unlink(PathOf("d/room").c_str()), 0);
    sync();
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const std::string contents(full.bytes, 'n');

    const int status = StatusOfChild(
        [&]
        {
            ztplatform::CDebugCapture capture;
            COutputFile output(path.c_str());
            const bool saved = output.IsOpen() && output.Reserve(contents.size()) &&
                               output.Write(contents.data(), contents.size()) && output.Commit();
            const bool asExpected =
                !saved && capture.Text() == "FAILED TO WRITE FILE " + path + ": No space left on device.\r\n";
            if (!asExpected)
                std::fprintf(stderr, "saved: %d, reported: %s\n", int(saved), capture.Text().c_str());
            return asExpected ? 0 : 1;
        });
    EXPECT_TRUE(ExitedCleanly(status)) << status;
    EXPECT_TRUE(ReadFile("d/out.dds") == earlier) << ReadFile("d/out.dds").size() << " bytes there";
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullFileSystemTest, ::testing::ValuesIn(kFullFileSystemCases),
                         [](const ::testing::TestParamInfo<FullFileSystemCase>& info)
                         { return info.param.name; });

// Another writer cuts a file written in place to a few bytes of its own while
// the output works, and fills the disk (ext2, which reserves nothing): the
// output's write takes the file as it is then, finds that the new bytes no
// longer fit, and leaves the other writer's bytes as they are.
TEST_F(OutputFileTest, FileChangedDuringTheWorkIsTakenAsItIsAtTheWrite)
{
    const zttest::CMountsBelow mounts(m_Scratch.Path());
    ASSERT_EQ(mkdir(PathOf("d").c_str(), 0755), 0);
    const std::string skip = zttest::MountLoopFileSystem(PathOf("image"), PathOf("d"), "ext2", 16 << 20, {});
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const std::string path = PathOf("d/out.dds");
    WriteFile("d/out.dds", std::string(2 << 20, 'e'));
    ASSERT_EQ(link(path.c_str(), PathOf("d/other.dds").c_str()), 0);
    const std::string contents(1536 << 10, 'n');
    const std::string theirs = "their twelve";

    const int status = StatusOfChild(
        [&]
        {
            ztplatform::CDebugCapture capture;
            COutputFile output(path.c_str());
            if (!output.IsOpen() || !output.Reserve(contents.size()))
                return 2;
            WriteFile("d/other.dds", theirs);
            if (!FillFileSystem(PathOf("d/filler")))
                return 3;
            const bool saved = output.Write(contents.data(), contents.size()) && output.Commit();
            return !saved &&
                           capture.Text() == "FAILED TO WRITE FILE " + path + ": No space left on device.\r\n"
                       ? 0
                       : 1;
        });
    EXPECT_TRUE(ExitedCleanly(status)) << status;
    EXPECT_TRUE(ReadFile("d/out.dds") == theirs) << ReadFile("d/out.dds").size() << " bytes there";
}

// ---- Targets that go while they are written ----

struct GoneCase
{
    const char* name;
    // Takes the output's directory's out.dds, or the directory itself, away
    // while the output is written.
    void (*takeAway)(const std::string& directory);
    const char* reason;
    bool newFileToo; // also for a new name (which holds nothing until the commit)
};

void PrintTo(const GoneCase& gone, std::ostream* out)
{
    *out << gone.name;
}

const GoneCase kGoneCases[] = {
    {"Deleted", [](const std::string& directory) { unlink((directory + "/out.dds").c_str()); },
     "it was deleted while it was written", false},
    {"MovedAway",
     [](const std::string& directory)
     { rename((directory + "/out.dds").c_str(), (directory + "/moved.dds").c_str()); },
     "it was moved away while it was written", false},
    {"DirectoryDeleted", [](const std::string& directory) { std::filesystem::remove_all(directory); },
     "its directory was deleted while it was written", true},
};

class GoneTargetTest : public OutputFileTest, public ::testing::WithParamInterface<GoneCase>
{
};

// A file, or its directory, that goes while the output is written fails it
// with what happened, not as a name another file took, and nothing is put
// in its place.
TEST_P(GoneTargetTest, SaysWhatWentOfTheTarget)
{
    const GoneCase& gone = GetParam();
    for (const bool existed : {true, false})
    {
        if (!existed && !gone.newFileToo)
            continue;
        SCOPED_TRACE(existed ? "existing file" : "new file");
        ASSERT_EQ(mkdir(PathOf("d").c_str(), 0755), 0);
        if (existed)
            WriteFile("d/out.dds", kEarlier);
        const std::string path = PathOf("d/out.dds");
        COutputFile output(path.c_str());
        ASSERT_TRUE(output.Write("new", 3));
        gone.takeAway(PathOf("d"));
        ztplatform::CDebugCapture capture;
        EXPECT_FALSE(output.Commit());
        EXPECT_EQ(capture.Text(), "FAILED TO WRITE FILE " + path + ": " + gone.reason + ".\r\n");
        EXPECT_NE(access(path.c_str(), F_OK), 0);
        std::filesystem::remove_all(PathOf("d"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoneTargetTest, ::testing::ValuesIn(kGoneCases),
                         [](const ::testing::TestParamInfo<GoneCase>& info) { return info.param.name; });

// Each case takes d/out.dds, which has a second link d/other.dds (so written
// in place), away before or after the output's write.
struct InPlaceGoneCase
{
    const char* name;
    void (*takeAway)(const std::string& directory);
    bool afterTheWrite;
    const char* reason;
};

void PrintTo(const InPlaceGoneCase& gone, std::ostream* out)
{
    *out << gone.name;
}

void DeleteBothNames(const std::string& directory)
{
    unlink((directory + "/out.dds").c_str());
    unlink((directory + "/other.dds").c_str());
}

const InPlaceGoneCase kInPlaceGoneCases[] = {
    {"DeletedBeforeItsWrite", DeleteBothNames, false, "it was deleted while it was written"},
    {"DeletedAfterItsWrite", DeleteBothNames, true, "it was deleted while it was written"},
    {"RenamedBeforeItsWrite",
     [](const std::string& directory)
     { rename((directory + "/out.dds").c_str(), (directory + "/moved.dds").c_str()); },
     false, "it was moved away while it was written"},
    {"AnotherFileAtItsNameBeforeItsWrite",
     [](const std::string& directory)
     {
         std::ofstream(directory + "/new", std::ios::binary) << "other";
         rename((directory + "/new").c_str(), (directory + "/out.dds").c_str());
     },
     false, "another file took its name"},
};

class InPlaceGoneTest : public OutputFileTest, public ::testing::WithParamInterface<InPlaceGoneCase>
{
};

// A file written in place that is deleted, renamed or replaced by another
// while the output works fails it with what happened: its bytes would reach
// no one, or a file the path no longer names.
TEST_P(InPlaceGoneTest, SaysWhatWentOfTheFile)
{
    const InPlaceGoneCase& gone = GetParam();
    ASSERT_EQ(mkdir(PathOf("d").c_str(), 0755), 0);
    WriteFile("d/out.dds", kEarlier);
    ASSERT_EQ(link(PathOf("d/out.dds").c_str(), PathOf("d/other.dds").c_str()), 0);
    const std::string path = PathOf("d/out.dds");
    ztplatform::CDebugCapture capture;
    COutputFile output(path.c_str());
    ASSERT_TRUE(output.IsOpen());
    if (!gone.afterTheWrite)
        gone.takeAway(PathOf("d"));
    const bool written = output.Write("new", 3);
    EXPECT_EQ(written, gone.afterTheWrite);
    if (gone.afterTheWrite)
        gone.takeAway(PathOf("d"));
    EXPECT_FALSE(written && output.Commit());
    EXPECT_EQ(capture.Text(), "FAILED TO WRITE FILE " + path + ": " + gone.reason + ".\r\n");
    for (const std::string& name : Names("d"))
        EXPECT_NE(ReadFile("d/" + name), "new") << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceGoneTest, ::testing::ValuesIn(kInPlaceGoneCases),
                         [](const ::testing::TestParamInfo<InPlaceGoneCase>& info)
                         { return info.param.name; });

// Each case marks d, on a tmpfs of its own, between the output's write and
// its commit so that no name can be taken away there, or none added either.
struct ClosedDirectoryCase
{
    const char* name;
    int mark;
    bool newFileSaved; // a new name can still be added
};

void PrintTo(const ClosedDirectoryCase& closed, std::ostream* out)
{
    *out << closed.name;
}

const ClosedDirectoryCase kClosedDirectoryCases[] = {
    {"MadeAppendOnly", FS_APPEND_FL, true},
    {"MadeImmutable", FS_IMMUTABLE_FL, false},
};

class ClosedDirectoryTest : public OutputFileTest, public ::testing::WithParamInterface<ClosedDirectoryCase>
{
};

// A directory that stops letting names go (or be added) while the output
// works fails an output that would replace a file there (or add a name), and
// leaves nothing of it: no new file and no temporary file.
TEST_P(ClosedDirectoryTest, LeavesNothingOfTheOutput)
{
    const ClosedDirectoryCase& closed = GetParam();
    if (!zttest::EnterPrivateMountNamespace())
        GTEST_SKIP() << "no mount namespace of its own to mount a file system in";
    const zttest::CMountsBelow mounts(m_Scratch.Path());
    ASSERT_EQ(mkdir(PathOf("d").c_str(), 0755), 0);
    if (mount("tmpfs", PathOf("d").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs to mount";
    for (const bool existed : {false, true})
    {
        SCOPED_TRACE(existed ? "existing file" : "new file");
        if (existed)
            WriteFile("d/out.dds", kEarlier);
        const std::string path = PathOf("d/out.dds");
        const bool saved = !existed && closed.newFileSaved;
        ztplatform::CDebugCapture capture;
        {
            COutputFile output(path.c_str());
            ASSERT_TRUE(output.Write("new", 3));
            if (!MarkDirectory(PathOf("d"), closed.mark, true))
                GTEST_SKIP() << "no such marks here";
            EXPECT_EQ(output.Commit(), saved);
        }
        EXPECT_TRUE(MarkDirectory(PathOf("d"), closed.mark, false));
        EXPECT_EQ(capture.Text(),
                  saved ? "" : "FAILED TO WRITE FILE " + path + ": Operation not permitted.\r\n");
        EXPECT_EQ(Names("d"),
                  existed || saved ? std::vector<std::string>{"out.dds"} : std::vector<std::string>{});
        EXPECT_EQ(ReadFile("d/out.dds"), saved ? "new" : existed ? kEarlier : "");
        unlink(path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedDirectoryTest, ::testing::ValuesIn(kClosedDirectoryCases),
                         [](const ::testing::TestParamInfo<ClosedDirectoryCase>& info)
                         { return info.param.name; });

// The output's directory renamed while it is written: the file is put in
// place in that directory, where it now stands, and the output says so,
// whatever holds the path it was opened by since.
TEST_F(OutputFileTest, SaysWhereTheFileIsWhenItsDirectoryWasRenamed)
{
    for (const bool existed : {true, false})
    {
        SCOPED_TRACE(existed ? "existing file" : "new file");
        ASSERT_EQ(mkdir(PathOf("d").c_str(), 0755), 0);
        if (existed)
            WriteFile("d/out.dds", kEarlier);
        COutputFile output(PathOf("d/out.dds").c_str());
        ASSERT_TRUE(output.Write("new", 3));
        ASSERT_EQ(rename(PathOf("d").c_str(), PathOf("e").c_str()), 0);
        ASSERT_EQ(mkdir(PathOf("d").c_str(), 0755), 0);
        WriteFile("d/out.dds", "other");
        ASSERT_TRUE(output.Commit());
        EXPECT_EQ(output.SavedPath(), PathOf("e/out.dds"));
        EXPECT_EQ(ReadFile("e/out.dds"), "new");
        EXPECT_EQ(ReadFile("d/out.dds"), "other");
        std::filesystem::remove_all(PathOf("d"));
        std::filesystem::remove_all(PathOf("e"));
    }
    COutputFile output(PathOf("out.dds").c_str());
    ASSERT_TRUE(output.Write("new", 3));
    ASSERT_TRUE(output.Commit());
    EXPECT_EQ(output.SavedPath(), PathOf("out.dds"));
}

// ---- Files a dangling link made ----

// A file system of its own that keeps no birth times (ramfs): the empty file
// an output made through a dangling link is told by its status change time,
// and goes again when the output is abandoned.
TEST_F(OutputFileTest, FileMadeThroughALinkGoesAgainWithoutBirthTimes)
{
    if (!zttest::EnterPrivateMountNamespace())
        GTEST_SKIP() << "no mount namespace of its own to mount a file system in";
    const zttest::CMountsBelow mounts(m_Scratch.Path());
    ASSERT_EQ(mkdir(PathOf("r").c_str(), 0755), 0);
    if (mount("ramfs", PathOf("r").c_str(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "no ramfs to mount";
    struct statx status;
    ASSERT_EQ(statx(AT_FDCWD, PathOf("r").c_str(), 0, STATX_BTIME, &status), 0);
    if ((status.stx_mask & STATX_BTIME) != 0)
        GTEST_SKIP() << "this ramfs keeps birth times";
    ASSERT_EQ(mkdir(PathOf("r/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub/made.dds", PathOf("r/link.dds").c_str()), 0);
    {
        COutputFile output(PathOf("r/link.dds").c_str());
        ASSERT_TRUE(output.IsOpen());
        ASSERT_TRUE(output.Write("partial", 7));
        EXPECT_EQ(access(PathOf("r/sub/made.dds").c_str(), F_OK), 0);
    }
    EXPECT_EQ(Names("r/sub"), std::vector<std::string>{});
    EXPECT_EQ(Names("r"), (std::vector<std::string>{"link.dds", "sub"}));
}

// Makes and enters, from the current directory, a chain of directories whose
// path from the root is longer than PATH_MAX; false when it cannot.
bool EnterDeepDirectory(int levels)
{
    const std::string name(200, 'd');
    for (int level = 0; level < levels; ++level)
    {
        if (mkdir(name.c_str(), 0755) != 0 || chdir(name.c_str()) != 0)
            return false;
    }
    return true;
}

// Leaves the chain EnterDeepDirectory made, removing it and all in it.
void RemoveDeepDirectory(int levels)
{
    const std::string name(200, 'd');
    for (int level = 0; level < levels; ++level)
    {
        for (const char* file : {"sub/made.dds", "link.dds"})
            unlink(file);
        rmdir("sub");
        if (chdir("..") != 0)
            return;
        rmdir(name.c_str());
    }
}

// In a directory deeper than PATH_MAX, where the kernel gives no path for an
// open file, a file a dangling link made is found by the link: it is
// written, and goes again when its output is abandoned.
TEST_F(OutputFileTest, FileMadeThroughALinkIsFoundBeyondPathMax)
{
    constexpr int kLevels = 22;
    const int status = StatusOfChild(
        [&]
        {
            if (chdir(m_Scratch.Path().c_str()) != 0 || !EnterDeepDirectory(kLevels) ||
                mkdir("sub", 0755) != 0 || symlink("sub/made.dds", "link.dds") != 0)
                return 2;
            bool asExpected = false;
            {
                COutputFile output("link.dds");
                asExpected = output.Write("partial", 7);
            }
            asExpected = asExpected && access("sub/made.dds", F_OK) != 0;
            {
                COutputFile output("link.dds");
                asExpected = asExpected && output.Write("new", 3) && output.Commit() &&
                             std::string(output.SavedPath()) == "link.dds";
            }
            char contents[8] = {};
            const int written = open("sub/made.dds", O_RDONLY | O_CLOEXEC);
            asExpected = asExpected && written >= 0 && read(written, contents, sizeof contents) == 3 &&
                         std::string(contents) == "new";
            close(written);
            RemoveDeepDirectory(kLevels);
            return asExpected ? 0 : 1;
        });
    EXPECT_TRUE(ExitedCleanly(status)) << status;
    EXPECT_EQ(Names(), std::vector<std::string>{});
}

// ---- Access ACLs ----

struct AclCase
{
    const char* name;
    bool existing;         // d/out.dds is there before the output
    bool withAcl;          // and has an access ACL
    bool directoryDefault; // d has a default ACL (set after d/out.dds was made)
};

void PrintTo(const AclCase& acl, std::ostream* out)
{
    *out << acl.name;
}

const AclCase kAclCases[] = {
    {"ReplacedFileKeepsItsAcl", true, true, false},
    {"ReplacedFileTakesNoneFromTheDirectory", true, false, true},
    {"NewFileFollowsTheDirectoryDefault", false, false, true},
};

class AclTest : public OutputFileTest, public ::testing::WithParamInterface<AclCase>
{
};

// A replacement has the access ACL and mode of the file it replaces, nothing
// wider and nothing a directory's default ACL would add; a new file has those
// of any file made there.
TEST_P(AclTest, ReplacementHasTheAclOfTheFileItReplaces)
{
    const AclCase& acl = GetParam();
    ASSERT_EQ(mkdir(PathOf("d").c_str(), 0755), 0);
    const std::string path = PathOf("d/out.dds");
    if (acl.existing)
    {
        WriteText(path, kEarlier);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    }
    if ((acl.withAcl && !SetAcl(path, kAccessAcl, kUserAcl)) ||
        (acl.directoryDefault && !SetAcl(PathOf("d"), kDefaultAcl, kUserAcl)))
        GTEST_SKIP() << "no ACLs on this file system";
    const std::string reference = acl.existing ? path : PathOf("d/reference");
    if (!acl.existing)
        close(open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    const std::optional<std::string> expectedAcl = AccessAcl(reference);
    const mode_t expectedMode = ModeOf(reference);
    EXPECT_EQ(expectedAcl.has_value(), acl.withAcl || !acl.existing);

    COutputFile output(path.c_str());
    ASSERT_TRUE(output.Write("new", 3));
    ASSERT_TRUE(output.Commit());
    EXPECT_EQ(ReadFile("d/out.dds"), "new");
    EXPECT_EQ(AccessAcl(path), expectedAcl);
    EXPECT_EQ(ModeOf(path), expectedMode) << std::oct << ModeOf(path);
}

INSTANTIATE_TEST_SUITE_P(Cases, AclTest, ::testing::ValuesIn(kAclCases),
                         [](const ::testing::TestParamInfo<AclCase>& info) { return info.param.name; });

// ---- Ending signals ----

// Forks a child that gives signals their default actions (the test runner's
// handlers, a sanitizer's, go), installs the tool's handlers, writes part of
// path and runs then, after which it waits to be ended. Its output has named
// files to clear up (a temporary file, a new file made at the open), as on a
// file system that makes no unnamed files, unless unnamed. A child whose
// output failed ends at once with status 1.
pid_t ForkWritingChild(const std::string& path, std::initializer_list<int> signals,
                       const std::function<void()>& then, bool unnamed = false)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    if (!unnamed && !FailUnnamedFiles())
        std::_Exit(1);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int signal : signals)
        sigaction(signal, &action, nullptr);
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    ztstd::CleanUpOnEndingSignals();
    COutputFile output(path.c_str());
    if (!output.Write("partial", 7))
        std::_Exit(1);
    then();
    for (;;)
        pause();
}

class EndingSignalTest : public OutputFileTest, public ::testing::WithParamInterface<std::tuple<int, bool>>
{
};

// A process writing an output (a new file, or over an existing one) is sent
// an ending signal: it removes the temporary file and the file the output
// created, never the earlier file, and ends by that signal.
TEST_P(EndingSignalTest, LeavesNothingOfTheOutputBehind)
{
    const auto [signal, existing] = GetParam();
    if (existing)
        WriteFile("out.dds", kEarlier);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = ForkWritingChild(PathOf("out.dds"), {SIGINT, SIGTERM, SIGHUP, SIGPIPE},
                                         [&] { (void)!write(ready[1], "", 1); });
    ASSERT_GE(child, 0);
    close(ready[1]);
    char written = 0;
    const bool writing = read(ready[0], &written, 1) == 1;
    close(ready[0]);
    EXPECT_TRUE(writing);
    EXPECT_EQ(Names().size(), 2u) << "the output and its temporary file";
    kill(child, writing ? signal : SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(Names(), existing ? std::vector<std::string>{"out.dds"} : std::vector<std::string>{});
    if (existing)
    {
        EXPECT_EQ(ReadFile("out.dds"), kEarlier);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info)
                         {
                             const int signal = std::get<0>(info.param);
                             const std::string name = signal == SIGINT    ? "Interrupt"
                                                      : signal == SIGTERM ? "Termination"
                                                      : signal == SIGHUP  ? "HangUp"
                                                                          : "BrokenPipe";
                             return name + (std::get<1>(info.param) ? "OverAnExistingFile" : "OfANewFile");
                         });

// SIGKILL, as the kernel's out-of-memory killer sends it, while a process
// writes an output: nothing of the output is at any name, so nothing of it
// is left, and an earlier file keeps its bytes.
TEST_F(OutputFileTest, KilledWriterLeavesNothingOfTheOutput)
{
    for (const bool existed : {false, true})
    {
        SCOPED_TRACE(existed ? "existing file" : "new file");
        if (existed)
            WriteFile("out.dds", kEarlier);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = ForkWritingChild(
            PathOf("out.dds"), {}, [&] { (void)!write(ready[1], "", 1); }, true);
        ASSERT_GE(child, 0);
        close(ready[1]);
        char written = 0;
        EXPECT_EQ(read(ready[0], &written, 1), 1);
        close(ready[0]);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(Names(), existed ? std::vector<std::string>{"out.dds"} : std::vector<std::string>{});
        if (existed)
        {
            EXPECT_EQ(ReadFile("out.dds"), kEarlier);
        }
    }
}

// ---- Fault signals ----

// How a fault signal comes to a process writing an output, which also runs a
// worker thread (holding the ending signals back, as they all do).
enum class FaultComing
{
    SentToTheProcess,     // kill from another process
    SentToAWorkerThread,  // tgkill at the worker
    SentWhileHeld,        // kill while the writing thread holds the ending signals
    AbortOfTheProcess,    // abort() in the writing thread
    AbortOfAWorkerThread, // abort() in the worker thread
    // abort() in the worker thread while the writing thread holds the ending
    // signals for good
    AbortOfAWorkerThreadNeverLetIn,
    RealFault, // a store to a page that allows none
};

struct FaultCase
{
    const char* name;
    int signal;
    FaultComing coming;
};

void PrintTo(const FaultCase& fault, std::ostream* out)
{
    *out << fault.name;
}

const FaultCase kFaultCases[] = {
    {"SegmentationFaultSentToTheProcess", SIGSEGV, FaultComing::SentToTheProcess},
    {"BusErrorSentToAWorkerThread", SIGBUS, FaultComing::SentToAWorkerThread},
    {"AbortSentWhileTheEndingSignalsAreHeld", SIGABRT, FaultComing::SentWhileHeld},
    {"AbortOfTheProcessItself", SIGABRT, FaultComing::AbortOfTheProcess},
    {"AbortOfAWorkerThread", SIGABRT, FaultComing::AbortOfAWorkerThread},
    {"AbortOfAWorkerThreadWhileTheSignalsAreNeverLetIn", SIGABRT,
     FaultComing::AbortOfAWorkerThreadNeverLetIn},
    {"RealSegmentationFault", SIGSEGV, FaultComing::RealFault},
};

class FaultSignalTest : public OutputFileTest, public ::testing::WithParamInterface<FaultCase>
{
};

std::atomic<pid_t> g_WorkerThread{0};
std::atomic<bool> g_WorkerAborts{false};

// Whether the main thread of process holds signal back, as its status shows.
bool MainThreadHoldsBack(pid_t process, int signal)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);)
    {
        if (line.starts_with("SigBlk:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
    return false;
}

// A worker thread: tells its thread id, then waits until it is told to abort.
uint32_t ReportThreadThenWait(void*)
{
    g_WorkerThread.store(pid_t(syscall(SYS_gettid)));
    while (!g_WorkerAborts.load())
        usleep(1000);
    abort();
}

// Waits for the child to end; its wait status, or -1 (the child killed) when
// it has not ended after a backstop far beyond anything the test needs.
int WaitWithBackstop(pid_t child)
{
    constexpr int kBackstopMilliseconds = 120000;
    int status = 0;
    for (int waited = 0; waited < kBackstopMilliseconds; ++waited)
    {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            return status;
        if (ended < 0)
            return -1;
        usleep(1000);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

// A fault signal that a process sent ends the run as an ending signal does,
// by that signal and with nothing of the output left, whichever thread it
// reaches and even while the writing thread holds the ending signals (it
// waits until they are let in; where they never are, a worker thread's abort
// ends the process after a while, with nothing cleared up). A real fault ends
// the process by its signal with nothing cleared up: its memory may be
// damaged.
TEST_P(FaultSignalTest, EndsTheProcessByItsSignal)
{
    const FaultCase& fault = GetParam();
    // A socket towards the child: the parent's word to go fails rather than
    // ending the test when the child has ended.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, toChild), 0);
    const pid_t child = ForkWritingChild(
        PathOf("out.dds"), {fault.signal},
        [&]
        {
            ztstd::ThreadHandle worker = nullptr;
            if (ztstd::StartThread(&ReportThreadThenWait, nullptr, &worker) != 1)
                std::_Exit(1);
            while (g_WorkerThread.load() == 0)
                sched_yield();
            std::optional<ztplatform::CHoldEndingSignals> hold;
            if (fault.coming == FaultComing::SentWhileHeld)
                hold.emplace();
            const pid_t thread = g_WorkerThread.load();
            (void)!write(toParent[1], &thread, sizeof thread);
            char go = 0;
            while (read(toChild[0], &go, 1) < 0 && errno == EINTR)
            {
            }
            if (fault.coming == FaultComing::AbortOfTheProcess)
                abort();
            sigset_t neverLetIn;
            if (fault.coming == FaultComing::AbortOfAWorkerThreadNeverLetIn &&
                !ztplatform::HoldEndingSignals(neverLetIn))
                std::_Exit(1);
            g_WorkerAborts.store(fault.coming == FaultComing::AbortOfAWorkerThread ||
                                 fault.coming == FaultComing::AbortOfAWorkerThreadNeverLetIn);
            if (fault.coming == FaultComing::RealFault)
            {
                void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                *static_cast<volatile char*>(page) = 1;
            }
        });
    ASSERT_GE(child, 0);
    close(toParent[1]);
    close(toChild[0]);
    pid_t thread = 0;
    const bool writing = read(toParent[0], &thread, sizeof thread) == ssize_t(sizeof thread);
    EXPECT_TRUE(writing);
    EXPECT_EQ(Names().size(), 2u) << "the output and its temporary file";
    if (!writing)
    {
        kill(child, SIGKILL);
    }
    else if (fault.coming == FaultComing::SentToAWorkerThread)
    {
        syscall(SYS_tgkill, child, thread, fault.signal);
    }
    else if (fault.coming == FaultComing::SentToTheProcess)
    {
        kill(child, fault.signal);
    }
    else
    {
        if (fault.coming == FaultComing::SentWhileHeld)
        {
            // The signal comes to the writing thread, which holds it back
            // until it lets the ending signals in, and the process goes on
            // with the output as it was.
            kill(child, fault.signal);
            bool held = false;
            for (int wait = 0; wait < 10000 && !(held = MainThreadHoldsBack(child, fault.signal)); ++wait)
                usleep(1000);
            EXPECT_TRUE(held) << "the signal never came to the writing thread";
            int status = 0;
            EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << status;
            EXPECT_EQ(Names().size(), 2u);
        }
        (void)!send(toChild[1], "", 1, MSG_NOSIGNAL);
    }
    close(toParent[0]);
    close(toChild[1]);
    const int status = WaitWithBackstop(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == fault.signal) << status;
    const bool clearedUp =
        fault.coming != FaultComing::RealFault && fault.coming != FaultComing::AbortOfAWorkerThreadNeverLetIn;
    EXPECT_EQ(Names().size(), clearedUp ? 0u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultSignalTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });
} // namespace
