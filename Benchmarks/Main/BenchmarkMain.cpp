// The main of every benchmark program. A start as one of the program's
// worker processes runs that worker (ZtTLWorkerRole.h): the decoding process
// of a benchmark starts afresh from the benchmark program, as the tool's
// starts from the tool. Any other start runs the benchmarks.
#include "Process/ZtTLWorkerRole.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    ztstd::RunWorkerIfStartedAsOne(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
