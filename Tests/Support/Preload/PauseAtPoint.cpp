// Preloaded into a program under test (LD_PRELOAD) to hold it at one point
// while another process changes the file system or signals it: the first
// time the program reaches the point that ZT_PAUSE_AT names, it writes its
// process id to descriptor ZT_PAUSE_SIGNAL_FD and waits for a byte, or the
// end, on descriptor ZT_PAUSE_RESUME_FD. The points:
//   after-open     just after an open of the path ZT_PAUSE_PATH returns,
//                  whatever it found there;
//   before-reopen  just before an open of ZT_PAUSE_PATH that may create a
//                  file but need not (O_CREAT without O_EXCL): the program
//                  has seen the name taken and is about to open what is
//                  there;
//   before-write   just before a write into a regular file (write or
//                  pwrite);
//   before-truncate
//                  just before a regular file's size is set (ftruncate).
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using OpenFunction = int (*)(const char*, int, ...);
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using WriteAtFunction = ssize_t (*)(int, const void*, size_t, off_t);
using TruncateFunction = int (*)(int, off_t);

std::atomic<bool> g_Paused{false};

WriteFunction NextWrite()
{
    static const WriteFunction next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    return next;
}

bool PausesAt(const char* point)
{
    const char* awaited = std::getenv("ZT_PAUSE_AT");
    return awaited != nullptr && std::strcmp(awaited, point) == 0 && !g_Paused.load();
}

bool IsAwaitedPath(const char* path)
{
    const char* awaited = std::getenv("ZT_PAUSE_PATH");
    return awaited != nullptr && std::strcmp(path, awaited) == 0;
}

int DescriptorNamedBy(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr ? std::atoi(value) : -1;
}

// Tells the other process where the program is and waits for it; errno is
// kept.
void Pause()
{
    if (g_Paused.exchange(true))
        return;
    const int error = errno;
    const pid_t self = getpid();
    if (NextWrite()(DescriptorNamedBy("ZT_PAUSE_SIGNAL_FD"), &self, sizeof self) == sizeof self)
    {
        char byte = 0;
        while (read(DescriptorNamedBy("ZT_PAUSE_RESUME_FD"), &byte, 1) < 0 && errno == EINTR)
        {
        }
    }
    errno = error;
}

// Pauses at the point when the descriptor is a regular file's.
void PauseForRegularFile(const char* point, int descriptor)
{
    struct stat status;
    if (PausesAt(point) && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
        Pause();
}

// The mode argument an open passes only when it may create a file.
mode_t ModeArgument(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}
} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static const OpenFunction next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    if ((flags & (O_CREAT | O_EXCL)) == O_CREAT && PausesAt("before-reopen") && IsAwaitedPath(path))
        Pause();
    const int result = next(path, flags, mode);
    if (PausesAt("after-open") && IsAwaitedPath(path))
        Pause();
    return result;
}

// On x86-64 both names are the one open of the C library.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" ssize_t write(int descriptor, const void* bytes, size_t count)
{
    PauseForRegularFile("before-write", descriptor);
    return NextWrite()(descriptor, bytes, count);
}

extern "C" ssize_t pwrite(int descriptor, const void* bytes, size_t count, off_t offset)
{
    static const WriteAtFunction next = reinterpret_cast<WriteAtFunction>(dlsym(RTLD_NEXT, "pwrite"));
    PauseForRegularFile("before-write", descriptor);
    return next(descriptor, bytes, count, offset);
}

extern "C" int ftruncate(int descriptor, off_t length)
{
    static const TruncateFunction next = reinterpret_cast<TruncateFunction>(dlsym(RTLD_NEXT, "ftruncate"));
    PauseForRegularFile("before-truncate", descriptor);
    return next(descriptor, length);
}

// On x86-64 the 64-bit names are the same functions of the C library.
extern "C" ssize_t pwrite64(int descriptor, const void* bytes, size_t count, off_t offset)
    __attribute__((alias("pwrite")));
extern "C" int ftruncate64(int descriptor, off_t length) __attribute__((alias("ftruncate")));
