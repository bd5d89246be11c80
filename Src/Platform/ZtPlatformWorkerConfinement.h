// The confinement of a worker process on Linux: a system-call filter
// (seccomp) after which the worker can compute in memory, write to standard
// error (where nothing reads it), exchange bytes with its parent over its
// socket, and end; any other call kills it. Nothing it may call reaches a
// path, another process or its own limits, which its parent sets from
// outside.
#pragma once

namespace ztplatform
{
// For the worker itself, once it holds everything it needs: confines it and
// tells its parent, over socket, that it is ready for work. False when the
// confinement cannot be set up, after telling its parent that it refuses to
// work (the worker must then end: its parent takes only workers that are
// ready).
bool PlatformConfineWorker(int socket) noexcept;

// For a worker that cannot work for a lasting reason (what its work needs
// cannot be loaded): tells its parent, which then asks for no further
// worker. The worker must then end.
void PlatformRefuseWork(int socket) noexcept;

// Whether data, the first byte a worker sends, says it is confined and
// ready, or that it refuses to work.
bool IsWorkerReadySignal(unsigned char data) noexcept;
bool IsWorkerRefusal(unsigned char data) noexcept;
} // namespace ztplatform
