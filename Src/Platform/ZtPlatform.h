// The Linux layer under the foundation library: the few operating-system
// services the library needs, in the shape the library expects of them.
#pragma once
