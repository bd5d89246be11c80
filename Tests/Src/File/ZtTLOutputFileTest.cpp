// Output files on real files in a scratch directory: the temporary file
// beside the target while it is written (its name short, hidden and never
// the same twice), the target untouched until the commit, nothing left after
// an abandoned output, links planted at temporary names never followed, the
// owner, group and mode of a replaced file kept, and failed opens reported
// under the name given.
#include "File/ZtTLOutputFile.h"

#include "Platform/ZtPlatformDebug.h"
#include "Src/File/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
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
