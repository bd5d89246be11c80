// The test process's own mount namespace, and taking mounts down by reading
// the process's mount table.
#include "Support/PrivateMounts.h"

#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace zttest
{
bool EnterPrivateMountNamespace()
{
    static const bool entered = getuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return entered;
}

CMountsBelow::~CMountsBelow()
{
    // /proc/self/mounts lists mounts in the order they were made, the mount
    // point second on each line (scratch paths need none of its escapes).
    std::vector<std::string> below;
    std::ifstream table("/proc/self/mounts");
    for (std::string line; std::getline(table, line);)
    {
        std::istringstream fields(line);
        std::string device, mountPoint;
        fields >> device >> mountPoint;
        if (mountPoint.starts_with(m_Directory + "/"))
            below.push_back(mountPoint);
    }
    for (auto mountPoint = below.rbegin(); mountPoint != below.rend(); ++mountPoint)
        umount2(mountPoint->c_str(), MNT_DETACH);
}
} // namespace zttest
