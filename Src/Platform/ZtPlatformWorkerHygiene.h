// What a new worker process does first, whether it started afresh from its
// parent's program or was forked (ZtPlatformWorkerProcess.h): it ties its
// life to its parent's, keeps nothing in reach but its socket, gives up
// every capability and any way to gain privileges or write a core file,
// bounds its stack, and, where it was forked, wipes what it inherited of the
// command line and the environment. Then it prepares and runs its main.
#pragma once

#include "Platform/ZtPlatformWorkerProcess.h"

namespace ztplatform
{
// Makes the worker's start in the new process (socket: its end of the
// socket; parent: the process that started it, which it dies with), wiping
// the command line and the environment where wipe is set, then runs
// prepare(context) (when given) and main(socket, context), and ends the
// process. Ends it at once where any step of the start fails.
[[noreturn]] void RunNewWorker(int socket, pid_t parent, bool wipe, WorkerPreparation prepare,
                               WorkerMain main, void* context) noexcept;
} // namespace ztplatform
