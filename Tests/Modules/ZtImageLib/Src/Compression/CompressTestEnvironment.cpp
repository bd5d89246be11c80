// Every test of this executable runs with the main heap started.
#include "Support/MainHeapEnvironment.h"

[[maybe_unused]] static testing::Environment* const g_MainHeapEnvironment =
    testing::AddGlobalTestEnvironment(new zttest::MainHeapEnvironment);
