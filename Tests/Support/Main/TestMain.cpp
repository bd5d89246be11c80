// The main of every test program. A start as one of the program's worker
// processes runs that worker (ZtTLWorkerRole.h): the tests' workers and
// decoding processes start afresh from the test program, as the tool's start
// from the tool. Any other start runs the tests.
#include "Process/ZtTLWorkerRole.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ztstd::RunWorkerIfStartedAsOne(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
