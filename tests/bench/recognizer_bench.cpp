// One recognition pass of the real whisper path with a model of tiny.en's
// dimensions (random encoder weights cost the real compute; the parrot decoder
// says a fixed 7-word sentence), at 2 threads and at every logical processor.
// Args: thread count (0 = all), audio context (0 = the full 30 s window).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/short_run.h"
#include "support/generated_models.h"
#include "transcribe/whisper_model.h"

namespace {

std::shared_ptr<const qb::SpeechModel> tiny_parrot() {
  static const std::shared_ptr<const qb::SpeechModel> model = [] {
    qb::test::ModelSpec spec;
    spec.dims = qb::test::kTinyDims;
    spec.parrot_words = {"oh", "damn", "it", "is", "so", "so", "cold"};
    auto loaded = qb::load_whisper_model(qb::test::generate_model("tiny-parrot.bin", spec).path);
    if (!loaded) {
      throw std::runtime_error(loaded.error().outermost());
    }
    return *loaded;
  }();
  return model;
}

void BM_RecognitionPass(benchmark::State& state) {
  const int all = int(std::thread::hardware_concurrency());
  const qb::PassParams params{state.range(0) == 0 ? all : int(state.range(0)), int(state.range(1))};
  auto recognizer = tiny_parrot()->make_recognizer();
  if (!recognizer) {
    state.SkipWithError(recognizer.error().outermost().c_str());
    return;
  }
  // 5 s of a quiet tone: a typical utterance.
  std::vector<float> samples(5 * qb::kSpeechSampleRate);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.2f * float(std::sin(0.17 * double(i)));
  }
  for (auto _ : state) {
    auto segments = (*recognizer)->recognize(samples, params);
    if (!segments || segments->size() != 1) {
      state.SkipWithError("the parrot did not speak");
    }
  }
  state.counters["threads"] = params.thread_count;
}
BENCHMARK(BM_RecognitionPass)
    ->ArgNames({"threads", "audio_ctx"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 0})
    ->Args({2, 384})
    ->Args({0, 384})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(qb::bench::short_run() ? 0.001 : 3.0);

}  // namespace
