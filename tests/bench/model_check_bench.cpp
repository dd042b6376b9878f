// The structural model check runs before every model load: it must stay a
// matter of milliseconds, also for the largest catalogue file.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "support/generated_models.h"
#include "transcribe/model_file_check.h"

namespace {

// Both files are built on the first call, since both static initialisers run before the return,
// and each is written only once per process. Any size other than the tiny one's gets the base
// file.
const std::filesystem::path& sized_model(uint64_t size) {
  static const std::filesystem::path tiny = [] {
    qb::test::ModelSpec spec;
    spec.dims = qb::test::kTinyDims;
    spec.exact_size = qb::test::kTinyEnFileSize;
    return qb::test::generate_model("tiny-en-size.bin", spec).path;
  }();
  static const std::filesystem::path base = [] {
    qb::test::ModelSpec spec;
    spec.dims = qb::test::kBaseDims;
    spec.exact_size = qb::test::kBaseEnFileSize;
    return qb::test::generate_model("base-en-size.bin", spec).path;
  }();
  return size == qb::test::kTinyEnFileSize ? tiny : base;
}

void BM_CheckModelFile(benchmark::State& state) {
  const std::filesystem::path& path = sized_model(uint64_t(state.range(0)));
  for (auto _ : state) {
    // The check reads the file at the given path each iteration, so its cost is measured at these
    // exact sizes.
    auto facts = qb::check_model_file(path);
    if (!facts) {
      // A failed check marks the run skipped and shows the error's outermost message.
      state.SkipWithError(facts.error().outermost().c_str());
    }
    benchmark::DoNotOptimize(facts);
  }
}
BENCHMARK(BM_CheckModelFile)
    ->Arg(int64_t(qb::test::kTinyEnFileSize))
    ->Arg(int64_t(qb::test::kBaseEnFileSize))
    ->Unit(benchmark::kMillisecond);

}  // namespace
