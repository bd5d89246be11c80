// Mounts made by tests: the test process moves into a mount namespace of its
// own, so that whatever a test mounts stays out of the machine's sight and
// goes with the process, and a guard takes a test's mounts down again before
// its scratch directory is removed.
#pragma once

#include <string>
#include <utility>

namespace zttest
{
// Whether this process has a mount namespace of its own, in which nothing
// propagates to or from the machine's; the first call enters it. False when
// the process may not (it is not root).
bool EnterPrivateMountNamespace();

// Unmounts everything mounted below a directory when it goes out of scope,
// the latest mount first.
class CMountsBelow
{
public:
    explicit CMountsBelow(std::string directory) : m_Directory(std::move(directory)) {}
    ~CMountsBelow();
    CMountsBelow(const CMountsBelow&) = delete;
    CMountsBelow& operator=(const CMountsBelow&) = delete;

private:
    std::string m_Directory;
};
} // namespace zttest
