// The reaping of the workers this process started (ZtPlatformWorkerProcess.h):
// each is its child, and keeps its process number until reaped. A worker
// this process stopped is reaped once it has ended, without this process
// waiting for it, so that a run with many failed inputs holds only a few
// ended processes (each counts against the user's process limit).
#pragma once

#include <sys/types.h>

namespace ztplatform
{
// Before a child is started: with SIGCHLD ignored, the kernel would reap the
// children of this process on its own, and a child's number could pass to
// another process while it is still held here. Sets SIGCHLD back to its
// default action where it is ignored.
void KeepChildrenUnreaped() noexcept;

// Reaps pid, a child this process has just killed, at once where it has
// ended already; otherwise at a later call, once it has. With no room left
// for another, the oldest waiting one is waited for (it was killed, so it
// ends at once).
void ReapWhenEnded(pid_t pid) noexcept;
} // namespace ztplatform
