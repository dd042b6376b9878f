// A 490 MB model download from the local HTTPS server: throughput on loopback
// and the process's peak resident memory while it runs, which must stay flat
// (one 256 KiB buffer) however large the model.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "bench/short_run.h"
#include "model/catalogue.h"
#include "model/download.h"
#include "platform/curl_http_client.h"
#include "support/model_server.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"

namespace {

// "VmRSS" now or "VmHWM" the peak since the last reset, in MB; -1 unknown.
double status_megabytes(std::string_view field) {
  // A negative KiB count means the field could not be read, and it becomes -1. Otherwise KiB are
  // divided by 1024, so 262144 KiB reads as 256.
  long kib = qb::test::status_kib(field);
  return kib < 0 ? -1.0 : static_cast<double>(kib) / 1024.0;
}

void BM_Download490MB(benchmark::State& state) {
  qb::test::ModelServer server;
  if (!server.started()) {
    state.SkipWithError("the model server did not start");
    return;
  }
  // The same count is asked of the server in the URL below, and the written file is checked
  // against it after each download.
  constexpr std::uint64_t kBytes = 487'600'000;
  auto client = qb::make_curl_http_client({.ca_file = server.ca_file()});
  // rss_before keeps the last iteration's value. peak and peak_growth keep the largest over all
  // iterations.
  double rss_before = 0, peak = 0, peak_growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qb::test::TempDir dir;
    // Fresh cells each iteration, so an error from one download cannot show in the next.
    qb::DownloadCells cells{std::make_shared<qb::DownloadProgress>(),
                            std::make_shared<std::atomic<bool>>(true),
                            std::make_shared<qb::DownloadError>()};
    rss_before = status_megabytes("VmRSS");
    // The peak is reset just before timing resumes, so VmHWM afterwards covers only this download.
    qb::test::reset_peak_memory();
    state.ResumeTiming();

    qb::download_model(dir.path(), cells, {client, server.base_url("bytes=487600000")},
                       qb::ModelId::kSmall);

    state.PauseTiming();
    double iteration_peak = status_megabytes("VmHWM");
    peak = std::max(peak, iteration_peak);
    // Growth is the peak over the starting RSS. For example, 60 MB before and 62 MB peak gives 2
    // MB.
    peak_growth = std::max(peak_growth, iteration_peak - rss_before);
    if (cells.error->value) state.SkipWithError(cells.error->value->c_str());
    if (std::filesystem::file_size(qb::model_path(dir.path(), qb::ModelId::kSmall)) != kBytes) {
      state.SkipWithError("the model file has the wrong size");
    }
    state.ResumeTiming();
  }
  // Total bytes over all iterations, for example 3 × 487.6 MB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  state.counters["rss_before_MB"] = rss_before;
  state.counters["peak_rss_MB"] = peak;
  state.counters["peak_growth_MB"] = peak_growth;
  // With this flag, the value is multiplied by the iterations and divided by the elapsed time. One
  // download of 487.6 MB in 2 s gives 243.8.
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kBytes) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
// Wall-clock time, so time spent waiting on the server counts. There is one iteration in a short
// run, otherwise three.
BENCHMARK(BM_Download490MB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(qb::bench::short_run() ? 1 : 3);

}  // namespace
