// Mounts made by tests: the test process moves into a mount namespace of its
// own, so that whatever a test mounts stays out of the machine's sight and
// goes with the process, file systems of a given type made in image files and
// mounted through loop devices, and a guard that takes a test's mounts down
// again before its scratch directory is removed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zttest
{
// Whether this process has a mount namespace of its own, in which nothing
// propagates to or from the machine's; the first call enters it. False when
// the process may not (it is not root).
bool EnterPrivateMountNamespace();

// Makes a file system of the type (mkfs.<type> with the options) in the image
// file, bytes long, and mounts it on the directory through a loop device that
// goes once it is unmounted. "" when it is mounted, else why it is not (not
// in a mount namespace of its own, no mkfs for the type, a kernel without the
// file system or loop devices).
std::string MountLoopFileSystem(const std::string& image, const std::string& directory,
                                const std::string& type, uint64_t bytes,
                                const std::vector<std::string>& options = {});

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
