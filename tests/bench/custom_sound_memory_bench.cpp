// The development host's resident memory while test_sound plays a long custom
// sound over and over: a 10-minute 48 kHz stereo WAV (the longest a custom
// sound may be), played N times, each play still sounding when the next
// starts. Every play reads the one decoded copy the sound thread holds, so
// the figure after the plays should stay near the one after the load.
#include <benchmark/benchmark.h>

#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/short_run.h"
#include "support/devhost.h"
#include "support/process_memory.h"
#include "support/pulse_server.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

double rss_megabytes(int pid) {
  long kib = qb::test::status_kib("VmRSS", pid);
  return kib < 0 ? -1.0 : static_cast<double>(kib) / 1024.0;
}

bool set_custom_sound(const qb::test::Devhost& host, const fs::path& path) {
  return host.invoke("set_custom_sound", nlohmann::json{{"path", path.string()}}.dump()).status ==
         200;
}

void long_custom_sound_plays(benchmark::State& state) {
  const auto plays = static_cast<int>(state.range(0));
  const double seconds = qb::bench::short_run() ? 30.0 : 600.0;
  qb::test::PulseServer server;
  qb::test::TempDir dir;
  const fs::path long_sound = dir / "long.wav";
  const fs::path blip = dir / "blip.wav";
  qb::test::make_tone_wav(long_sound, 48000, 2, 440.0, seconds);
  qb::test::make_tone_wav(blip, 48000, 1, 880.0, 0.05);
  double started = 0, loaded = 0, played = 0;
  for (auto _ : state) {
    qb::test::Devhost host(dir / "data", {}, {"PULSE_SERVER=" + server.address()});
    if (!host.started()) {
      state.SkipWithError("the devhost did not start");
      return;
    }
    started = rss_megabytes(host.pid());
    if (!set_custom_sound(host, long_sound)) {
      state.SkipWithError("the long sound was not loaded");
      return;
    }
    loaded = rss_megabytes(host.pid());
    for (int i = 0; i < plays; ++i) host.invoke("test_sound", R"({"sound":"custom"})");
    // A load is answered only once every play before it has been handed to
    // the sound server; the plays go on sounding the long sound after it.
    if (!set_custom_sound(host, blip)) {
      state.SkipWithError("the short sound was not loaded");
      return;
    }
    played = rss_megabytes(host.pid());
  }
  state.counters["sound_seconds"] = seconds;
  state.counters["rss_started_MB"] = started;
  state.counters["rss_loaded_MB"] = loaded;
  state.counters["rss_after_plays_MB"] = played;
  state.counters["growth_per_play_MB"] = (played - loaded) / plays;
}
// A sound server or host that fails on a busy machine ends this run with its
// reason, not the whole benchmark binary.
void BM_LongCustomSoundPlays(benchmark::State& state) {
  try {
    long_custom_sound_plays(state);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(BM_LongCustomSoundPlays)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
