// Runs the real img2dds binary as a subprocess and checks its exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace
{
int RunTool(const std::string& arguments)
{
    const std::string command = std::string(IMG2DDS_PATH) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(Img2DdsEntry, WithoutArgumentsIsAnInvalidCall)
{
    EXPECT_EQ(RunTool(""), 6);
}
