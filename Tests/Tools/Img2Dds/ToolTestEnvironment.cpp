// Every in-process test of the tool runs with the main heap started, as wmain
// runs the tool.
#include "Support/MainHeapEnvironment.h"

[[maybe_unused]] static testing::Environment* const g_MainHeapEnvironment =
    testing::AddGlobalTestEnvironment(new zttest::MainHeapEnvironment);
