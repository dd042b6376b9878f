// The main of the benchmark binaries: whisper.cpp's environment is set first,
// as the programs set it, before any benchmark loads its libraries.
#include <benchmark/benchmark.h>

#include "transcribe/cpu_backend.h"

int main(int argc, char** argv) {
  qb::set_recognition_environment();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
