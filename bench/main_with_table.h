// A benchmark main that prints a summary table after the runs, for
// benchmarks that compare their cases with yardsticks of the same run.
#ifndef BENCH_MAIN_WITH_TABLE_H_
#define BENCH_MAIN_WITH_TABLE_H_

#include <benchmark/benchmark.h>

inline int runBenchmarksThen(int argc, char** argv, void (*printTable)()) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTable();
  return 0;
}

#endif  // BENCH_MAIN_WITH_TABLE_H_
