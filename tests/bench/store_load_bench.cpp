// Start-up reads the whole of stats.json before anything else can run: the
// time and the peak memory of load_store for 10,000, 100,000 and 1,000,000
// sessions (goal: 100,000 in under a second, memory within 3x the file), and
// for 100,000 whose microphone dropped out twice each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "stats/local_date_time.h"
#include "stats/store_file.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

// Half-hour sessions a day apart, each with a few slips of two phrases and
// `drop_outs` deaf spans.
Store generated_store(int sessions, int drop_outs) {
  Store store;
  store.version = 1;
  store.sessions.reserve(static_cast<std::size_t>(sessions));
  const std::int64_t first = 1'600'000'000;
  for (int i = 0; i < sessions; ++i) {
    Session s;
    std::int64_t start = first + std::int64_t{i} * 86'400;
    s.started = in_local_zone(start, 482'000'000);
    s.ended = in_local_zone(start + 1800, 250'000'000);
    s.id = "2025" + std::to_string(1'000'000 + i).substr(1) + "-150712";
    s.name = i % 3 == 0 ? "Standup " + std::to_string(i) : "3:07 PM session";
    s.listened_secs = 1800;
    s.counts = {{"damn", 2}, {"hell", 1}};
    s.slip_offsets = {12, 340, 1201};
    for (int d = 0; d < drop_outs; ++d) {
      auto from = static_cast<std::uint32_t>(400 + d * 300);
      s.deaf_spans.push_back({from, from + 9});
    }
    store.sessions.push_back(std::move(s));
  }
  return store;
}

// Resident memory in bytes: "VmRSS" now, "VmHWM" the peak since the last reset; -1 unknown.
long memory_bytes(std::string_view field) {
  long kib = test::status_kib(field);
  return kib < 0 ? -1 : kib * 1024;
}

void BM_LoadStore(benchmark::State& state) {
  test::TempDir dir;
  double file_bytes = 0;
  {
    std::string text = store_file_text(
        generated_store(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    file_bytes = static_cast<double>(text.size());
    std::ofstream(dir / "stats.json", std::ios::binary) << text;
  }
  double peak_above_start = 0;
  for (auto _ : state) {
    test::reset_peak_memory();
    const long before = memory_bytes("VmRSS");
    Store store = load_store(dir.path());
    peak_above_start = static_cast<double>(memory_bytes("VmHWM") - before);
    if (store.sessions.size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the store did not read back");
      break;
    }
    benchmark::DoNotOptimize(store);
  }
  state.counters["file_MB"] = file_bytes / 1e6;
  state.counters["peak_MB"] = peak_above_start / 1e6;
  state.counters["peak_per_file"] = peak_above_start / file_bytes;
}
BENCHMARK(BM_LoadStore)
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Args({1'000'000, 0})
    ->Args({100'000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace qb
