// Output files on real files in a scratch directory: the temporary file
// beside the target while it is written (its name short, hidden and never
// the same twice), the target untouched until the commit, nothing left after
// an abandoned output (a file it created, also through a dangling link, goes
// again), a name that no longer holds the opened file never replaced, links
// planted at temporary names never followed, the owner, group and mode of a
// replaced file kept, a file mounted over itself written in place, and failed
// opens reported under the name given.
#include "File/ZtTLOutputFile.h"

#include "Platform/ZtPlatformDebug.h"
#include "Support/PrivateMounts.h"
#include "Support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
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

    // Every name in the scratch directory, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        DIR* directory = opendir(m_Scratch.Path().c_str());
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

TEST_F(OutputFileTest, ReplacesTheTargetOnlyWhenComplete)
{
    WriteFile("out.dds", "earlier");
    std::vector<std::string> temporaryNames;
    for (const std::string contents : {"first", "second"})
    {
        COutputFile output(PathOf("out.dds").c_str());
        ASSERT_TRUE(output.IsOpen());
        ASSERT_TRUE(output.Write(contents.data(), contents.size()));
        const std::vector<std::string> names = Names();
        ASSERT_EQ(names.size(), 2u);
        const std::string& temporary = names[0];
        EXPECT_EQ(names[1], "out.dds");
        EXPECT_EQ(temporary.size(), ztplatform::kTemporaryNameBytes) << temporary;
        EXPECT_EQ(temporary[0], '.') << temporary;
        EXPECT_TRUE(temporary.ends_with(".tmp")) << temporary;
        temporaryNames.push_back(temporary);
        EXPECT_NE(ReadFile("out.dds"), contents);

        EXPECT_TRUE(output.Commit());
        EXPECT_FALSE(output.IsOpen());
        EXPECT_EQ(Names(), std::vector<std::string>{"out.dds"});
        EXPECT_EQ(ReadFile("out.dds"), contents);
    }
    EXPECT_NE(temporaryNames[0], temporaryNames[1]);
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

// A new file is made at its name when the output opens, so nothing else can
// take the name meanwhile, and is removed again when the output is abandoned,
// also where a dangling link made it.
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
            EXPECT_EQ(access(PathOf(name).c_str(), F_OK), 0);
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
        EXPECT_FALSE(output.Commit());
        EXPECT_EQ(Names(), std::vector<std::string>{"out.dds"});
        EXPECT_EQ(ReadFile("out.dds"), "other");
        ASSERT_EQ(unlink(PathOf("out.dds").c_str()), 0);
    }
}

// A file mounted over itself after the open (as a bind mount within one file
// system may be) refuses to be renamed over; the output is written into it
// in place, with no temporary file left.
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
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile("out.dds"), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.dds"});
}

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
    EXPECT_EQ(capture.Text(), "FAILED TO OPEN FILE " + missing + ".\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{});
}
} // namespace
