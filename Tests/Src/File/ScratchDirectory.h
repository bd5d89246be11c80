// A fresh directory under /tmp for the files of one test, removed with
// everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zttest
{
class CScratchDirectory
{
public:
    CScratchDirectory()
    {
        char pattern[] = "/tmp/zt_test_XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        m_Path = pattern;
    }
    ~CScratchDirectory()
    {
        const std::string command = "rm -rf '" + m_Path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    CScratchDirectory(const CScratchDirectory&) = delete;
    CScratchDirectory& operator=(const CScratchDirectory&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string PathOf(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};
} // namespace zttest
