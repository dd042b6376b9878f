// The real whisper.cpp path with generated model files: load, state, passes,
// segment texts, and the freeing of state and model (checked under ASan).
#include "transcribe/whisper_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/generated_models.h"

namespace qb {
namespace {

using test::micro_parrot_model;
using test::parrot_segment_text;

std::vector<float> tone(double seconds, float amplitude) {
  std::vector<float> samples(size_t(seconds * kSpeechSampleRate));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = amplitude * float(std::sin(2.0 * M_PI * 440.0 * double(i) / kSpeechSampleRate));
  }
  return samples;
}

std::shared_ptr<const SpeechModel> load_parrot() {
  auto model = load_whisper_model(micro_parrot_model().path);
  if (!model) {
    ADD_FAILURE() << model.error().outermost();
  }
  return model ? *model : nullptr;
}

std::unique_ptr<Recognizer> recognizer_of(const SpeechModel& model) {
  auto recognizer = model.make_recognizer();
  if (!recognizer) {
    ADD_FAILURE() << recognizer.error().outermost();
  }
  return recognizer ? std::move(*recognizer) : nullptr;
}

struct PassCase {
  const char* name;
  double seconds;
  float amplitude;
  PassParams params;
};

void PrintTo(const PassCase& c, std::ostream* os) {
  *os << c.name << " (" << c.seconds << " s at " << c.amplitude << ")";
}

class ParrotPassTest : public testing::TestWithParam<PassCase> {};

// The parrot says its sentence whatever the audio, the thread count or the
// encoder's audio context.
TEST_P(ParrotPassTest, SaysItsSentenceAsOneSegment) {
  auto model = load_parrot();
  ASSERT_TRUE(model);
  auto recognizer = recognizer_of(*model);
  ASSERT_TRUE(recognizer);
  const auto samples = tone(GetParam().seconds, GetParam().amplitude);
  auto segments = recognizer->recognize(samples, GetParam().params);
  ASSERT_TRUE(segments) << segments.error().outermost();
  EXPECT_EQ(*segments, std::vector<std::string>{parrot_segment_text()});
}

INSTANTIATE_TEST_SUITE_P(Audio, ParrotPassTest,
                         testing::Values(PassCase{"Silence1s1", 1.1, 0.0f, {1, 0}},
                                         PassCase{"Tone3sTwoThreads", 3.0, 0.3f, {2, 0}},
                                         PassCase{"Tone5sContext384", 5.0, 0.3f, {2, 384}},
                                         PassCase{"Tone14sContext896", 14.0, 0.5f, {3, 896}},
                                         PassCase{"FullScale14s9", 14.9, 1.0f, {2, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WhisperRecognizer, PassesOnOneStateRepeatAndTwoStatesRunAtOnce) {
  auto model = load_parrot();
  ASSERT_TRUE(model);
  auto first = recognizer_of(*model);
  auto second = recognizer_of(*model);
  ASSERT_TRUE(first && second);
  const auto samples = tone(2.0, 0.2f);
  Result<std::vector<std::string>> other = std::vector<std::string>{};
  std::thread worker([&] { other = second->recognize(samples, {1, 0}); });
  for (int pass = 0; pass < 2; ++pass) {
    auto segments = first->recognize(samples, {1, 0});
    ASSERT_TRUE(segments);
    EXPECT_EQ(*segments, std::vector<std::string>{parrot_segment_text()});
  }
  worker.join();
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, std::vector<std::string>{parrot_segment_text()});
}

// The worker may be the model's last holder: the recogniser keeps it alive.
TEST(WhisperRecognizer, KeepsTheModelAliveAfterTheLoaderLetsGo) {
  auto model = load_parrot();
  ASSERT_TRUE(model);
  auto recognizer = recognizer_of(*model);
  ASSERT_TRUE(recognizer);
  model.reset();
  auto segments = recognizer->recognize(tone(1.5, 0.2f), {1, 0});
  ASSERT_TRUE(segments);
  EXPECT_EQ(*segments, std::vector<std::string>{parrot_segment_text()});
}

// Under 201 samples whisper.cpp reads past the buffer; such passes give no
// segments without reaching it. From 201 on whisper runs (and finds nothing
// in so little audio).
TEST(WhisperRecognizer, TooFewSamplesGiveNoSegments) {
  auto model = load_parrot();
  ASSERT_TRUE(model);
  auto recognizer = recognizer_of(*model);
  ASSERT_TRUE(recognizer);
  for (size_t count : {size_t{0}, size_t{1}, size_t{200}, size_t{201}}) {
    const std::vector<float> samples(count, 0.1f);
    auto segments = recognizer->recognize(samples, {1, 0});
    ASSERT_TRUE(segments) << count;
    EXPECT_TRUE(segments->empty()) << count;
  }
}

// whisper.cpp and ggml log every load and pass; nothing of it reaches stderr.
TEST(WhisperRecognizer, LoadsAndPassesWriteNothingToStderr) {
  testing::internal::CaptureStderr();
  {
    auto model = load_parrot();
    ASSERT_TRUE(model);
    auto recognizer = recognizer_of(*model);
    ASSERT_TRUE(recognizer);
    EXPECT_TRUE(recognizer->recognize(tone(0.05, 0.1f), {1, 0}));  // "input is too short"
    EXPECT_TRUE(recognizer->recognize(tone(1.2, 0.1f), {1, 0}));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Random weights: the text is arbitrary, but the pass runs and ends.
TEST(WhisperRecognizer, RandomWeightsRunAPass) {
  auto model = load_whisper_model(test::micro_random_model().path);
  ASSERT_TRUE(model) << model.error().outermost();
  auto recognizer = recognizer_of(**model);
  ASSERT_TRUE(recognizer);
  auto segments = recognizer->recognize(tone(2.0, 0.3f), {2, 0});
  EXPECT_TRUE(segments) << segments.error().outermost();
}

}  // namespace
}  // namespace qb
