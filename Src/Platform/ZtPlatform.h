// The Linux layer under the foundation library: the few operating-system
// services the library needs, in the shape the library expects of them. Each
// service has its own header (ZtPlatformDebug, ZtPlatformThread,
// ZtPlatformClock, ...); all of them live in namespace ztplatform.
#pragma once
