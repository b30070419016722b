#pragma once

#include <benchmark/benchmark.h>

// The common end of every benchmark program's main(), once its Qt application object
// exists: run what the command line selects.
inline int runBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
