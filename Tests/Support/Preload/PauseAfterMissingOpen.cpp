// Preloaded into a program under test (LD_PRELOAD) to hold it inside a race
// window: the first open of the path ZT_PAUSE_PATH that finds nothing there
// writes one byte to descriptor ZT_PAUSE_SIGNAL_FD and waits for a byte, or
// the end, on descriptor ZT_PAUSE_RESUME_FD before it returns. Another
// process can change the file system meanwhile, just after the program has
// seen the name missing and before it acts on that.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
std::atomic<bool> g_Paused{false};

int DescriptorNamedBy(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr ? std::atoi(value) : -1;
}

// Hands back an open's result, after the pause when it is the awaited one.
int AfterOpen(const char* path, int flags, int result)
{
    const int error = errno;
    const char* awaited = std::getenv("ZT_PAUSE_PATH");
    if (result < 0 && error == ENOENT && (flags & O_CREAT) == 0 && awaited != nullptr &&
        std::strcmp(path, awaited) == 0 && !g_Paused.exchange(true))
    {
        char byte = 1;
        if (write(DescriptorNamedBy("ZT_PAUSE_SIGNAL_FD"), &byte, 1) == 1)
        {
            while (read(DescriptorNamedBy("ZT_PAUSE_RESUME_FD"), &byte, 1) < 0 && errno == EINTR)
            {
            }
        }
    }
    errno = error;
    return result;
}

// The mode argument an open passes only when it may create a file.
mode_t ModeArgument(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

using OpenFunction = int (*)(const char*, int, ...);
} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static const OpenFunction next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return AfterOpen(path, flags, next(path, flags, mode));
}

// On x86-64 both names are the one open of the C library.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
