// Cost of the capture's data callback at 48 kHz stereo, per input frame, for
// the block sizes a PulseAudio record stream delivers (20 ms fragments, and
// smaller and larger ones).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "audio/input_converter.h"

namespace {

void BM_InputConverter48kStereo(benchmark::State& state) {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::uint32_t kChannels = 2;
  const auto frames = static_cast<std::size_t>(state.range(0));

  auto [sender, receiver] = qb::make_channel<qb::AudioBlock>();
  auto gain = std::make_shared<std::atomic<std::uint32_t>>(150);
  auto level = std::make_shared<std::atomic<std::uint32_t>>(0);
  qb::InputConverter converter(std::move(sender), gain, level, kRate, kChannels);

  std::vector<float> block(frames * kChannels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value =
        static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * i / kRate));
    block[2 * i] = value;
    block[2 * i + 1] = -value;
  }

  for (auto _ : state) {
    converter.on_input_f32(block);
    // The worker's side: take the block off the channel as a session would.
    auto taken = receiver.try_recv();
    benchmark::DoNotOptimize(taken);
  }
  // Seconds per input frame, printed with an SI prefix (for example "9.5n").
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<std::int64_t>(frames) * state.iterations());
}

BENCHMARK(BM_InputConverter48kStereo)->Arg(480)->Arg(960)->Arg(4800);

}  // namespace
