// Play-to-sound latency: from the Play request sent to the sound thread to the
// first loud sample on the speakers' monitor of a private headless PulseAudio
// server (null sink). 20 plays of the censor tone; the raised-cosine fade-in
// puts the first sample above the 0.05 threshold about 1 ms after the start.
// The sample's time comes from the recording's latency report (within a few
// ms); seen_median_ms is the upper bound of when the recording arrived here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "beep/beep_thread.h"
#include "platform/pulse_audio.h"
#include "support/pulse_server.h"

namespace {

using namespace std::chrono_literals;

void play_to_sound(benchmark::State& state) {
  qb::test::PulseServer server;
  auto layer = qb::make_pulse_audio_layer({"Quibbet bench", server.address()});
  auto started = qb::start_beep_thread({layer, qb::make_sound_file_decoder()});
  if (!started) {
    state.SkipWithError(started.error().outermost().c_str());
    return;
  }
  qb::BeepHandle beep = std::move(*started);
  qb::test::MonitorRecorder recorder(server.address());
  std::vector<double> latencies_ms;
  // Upper bound: when the recording that holds the sample reached this process.
  std::vector<double> seen_ms;
  for (auto _ : state) {
    std::this_thread::sleep_for(700ms);  // the previous tone has ended
    std::size_t from = recorder.samples().size();
    auto sent = std::chrono::steady_clock::now();
    beep.send(qb::PlayRequest{0.8f, 1.0f, qb::SoundId::kCensor});
    std::optional<std::size_t> first_loud;
    auto deadline = sent + 2s;
    while (!first_loud && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
      auto samples = recorder.samples();
      for (std::size_t i = from; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.05f) {
          first_loud = i;
          break;
        }
      }
    }
    if (!first_loud) {
      state.SkipWithError("the tone never reached the monitor");
      return;
    }
    seen_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    double latency = std::chrono::duration<double>(recorder.time_of(*first_loud) - sent).count();
    latencies_ms.push_back(latency * 1000.0);
    state.SetIterationTime(std::max(latency, 0.0));
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
  state.counters["min_ms"] = latencies_ms.front();
  state.counters["max_ms"] = latencies_ms.back();
  std::sort(seen_ms.begin(), seen_ms.end());
  state.counters["seen_median_ms"] = seen_ms[seen_ms.size() / 2];
}
// A sound server or host that fails on a busy machine ends this run with its
// reason, not the whole benchmark binary.
void BM_PlayToSound(benchmark::State& state) {
  try {
    play_to_sound(state);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(BM_PlayToSound)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
