// The children this process stopped before they had ended: a short list,
// looked at each time another is stopped.
#include "Platform/ZtPlatformWorkerReaping.h"

#include "Platform/ZtPlatformFile.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <sys/wait.h>

namespace ztplatform
{
namespace
{
constexpr size_t kMostUnreapedChildren = 8;
pid_t g_UnreapedChildren[kMostUnreapedChildren];
size_t g_UnreapedChildCount = 0;

// True when pid has been reaped, or is no child of this process (one forked
// from this process inherits the records of its parent's children).
bool ReapIfEnded(pid_t pid)
{
    const pid_t reaped = RetryOnInterrupt([&] { return waitpid(pid, nullptr, WNOHANG); });
    return reaped != 0;
}
} // namespace

void KeepChildrenUnreaped() noexcept
{
    struct sigaction childSignal = {};
    if (sigaction(SIGCHLD, nullptr, &childSignal) == 0 && childSignal.sa_handler == SIG_IGN)
    {
        childSignal.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &childSignal, nullptr);
    }
}

void ReapWhenEnded(pid_t pid) noexcept
{
    const pid_t* kept =
        std::remove_if(g_UnreapedChildren, g_UnreapedChildren + g_UnreapedChildCount, ReapIfEnded);
    g_UnreapedChildCount = static_cast<size_t>(kept - g_UnreapedChildren);
    if (ReapIfEnded(pid))
        return;
    if (g_UnreapedChildCount == kMostUnreapedChildren)
    {
        RetryOnInterrupt([&] { return waitpid(g_UnreapedChildren[0], nullptr, 0); });
        std::copy(g_UnreapedChildren + 1, g_UnreapedChildren + g_UnreapedChildCount, g_UnreapedChildren);
        --g_UnreapedChildCount;
    }
    g_UnreapedChildren[g_UnreapedChildCount++] = pid;
}
} // namespace ztplatform
