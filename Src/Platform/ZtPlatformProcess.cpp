// Standard descriptors held open on /dev/null.
#include "Platform/ZtPlatformProcess.h"

#include "Platform/ZtPlatformFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ztplatform
{
bool ReserveStandardDescriptors() noexcept
{
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard)
    {
        if (fcntl(standard, F_GETFD) != -1 || errno != EBADF)
            continue;
        // An open takes the lowest free number, and every lower standard
        // one is open by now: /dev/null lands on this one.
        const int descriptor = RetryOnInterrupt([] { return open("/dev/null", O_RDWR | O_NOCTTY); });
        if (descriptor != standard)
        {
            if (descriptor >= 0)
                close(descriptor);
            return false;
        }
    }
    return true;
}
} // namespace ztplatform
