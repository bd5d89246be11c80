// A directory of its own for the files of one test, made by mkdtemp in the
// test framework's temporary directory and removed with everything in it
// when the object goes, so that test runs at once on one machine never meet.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zttest
{
class CScratchDirectory
{
public:
    CScratchDirectory()
    {
        std::string pattern = testing::TempDir() + "zt_test_XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
        m_Path = pattern;
    }
    ~CScratchDirectory()
    {
        std::error_code error;
        std::filesystem::remove_all(m_Path, error);
        EXPECT_FALSE(error) << m_Path << ": " << error.message();
    }
    CScratchDirectory(const CScratchDirectory&) = delete;
    CScratchDirectory& operator=(const CScratchDirectory&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string PathOf(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};
} // namespace zttest
