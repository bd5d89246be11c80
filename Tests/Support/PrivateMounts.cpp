// The test process's own mount namespace, file systems in image files on loop
// devices, and taking mounts down by reading the process's mount table.
#include "Support/PrivateMounts.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <linux/loop.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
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

namespace
{
// Runs the program with the arguments, its output thrown away; whether it
// exited with status 0.
bool RunQuietly(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Attaches the image to a free loop device that detaches itself once nothing
// uses it: its descriptor, which keeps it attached until it is closed, with
// its path in device; -1 when none can be had.
int AttachLoopDevice(int image, std::string& device)
{
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0)
        return -1;
    int attached = -1;
    // Another process may take a free device first: a few tries.
    for (int attempt = 0; attempt < 16 && attached < 0; ++attempt)
    {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0)
            break;
        device = "/dev/loop" + std::to_string(number);
        const int loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0)
            continue;
        loop_config config = {};
        config.fd = uint32_t(image);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (ioctl(loop, LOOP_CONFIGURE, &config) == 0)
            attached = loop;
        else
            close(loop);
    }
    close(control);
    return attached;
}
} // namespace

std::string MountLoopFileSystem(const std::string& image, const std::string& directory,
                                const std::string& type, uint64_t bytes,
                                const std::vector<std::string>& options)
{
    if (!EnterPrivateMountNamespace())
        return "no mount namespace of its own to mount a file system in";
    std::string mkfs = "/usr/sbin/mkfs." + type;
    if (access(mkfs.c_str(), X_OK) != 0)
        mkfs = "/sbin/mkfs." + type;
    if (access(mkfs.c_str(), X_OK) != 0)
        return "no mkfs." + type;
    const int file = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || ftruncate(file, off_t(bytes)) != 0)
    {
        if (file >= 0)
            close(file);
        return "no room for the image of a file system";
    }
    std::vector<std::string> arguments = {mkfs, "-q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(image);
    if (!RunQuietly(arguments))
    {
        close(file);
        return "mkfs." + type + " failed";
    }
    std::string device;
    const int loop = AttachLoopDevice(file, device);
    close(file);
    if (loop < 0)
        return "no loop device";
    const bool mounted = mount(device.c_str(), directory.c_str(), type.c_str(), 0, nullptr) == 0;
    close(loop);
    return mounted ? "" : "no " + type + " file system in this kernel";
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
