// The sound thread on a real (headless) PulseAudio server: what it plays is
// recorded from the speakers' monitor and measured.
#include <gtest/gtest.h>

#include <thread>

#include "beep/beep_player.h"
#include "beep/beep_thread.h"
#include "beep/tone.h"
#include "platform/pulse_audio.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
constexpr double kRecordRate = test::MonitorRecorder::kRate;

struct Measured {
  double seconds;
  double frequency;
  float peak;
};

// The loud part (above 5 % of the peak) and its pitch over its first 60 %.
Measured measure(const std::vector<float>& samples, double rate, std::size_t from = 0) {
  float top = test::peak(samples);
  auto span = test::loud_span(samples, top * 0.05f, from);
  if (!span) return {0, 0, top};
  std::size_t length = span->last - span->first;
  std::size_t window = std::min<std::size_t>(length * 6 / 10, static_cast<std::size_t>(rate * 0.3));
  return {static_cast<double>(length) / rate,
          test::dominant_frequency(samples, span->first, span->first + window, rate), top};
}

class PulsePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_ = make_pulse_audio_layer({"Quibbet test", server_.address()});
    auto started = start_beep_thread({layer_, make_sound_file_decoder()});
    ASSERT_TRUE(started) << started.error().outermost();
    beep_ = std::make_unique<BeepHandle>(std::move(*started));
    recorder_ = std::make_unique<test::MonitorRecorder>(server_.address());
  }

  // Records from now for `seconds`, while `action` runs.
  std::vector<float> record(double seconds, const std::function<void()>& action) {
    std::size_t start = recorder_->samples().size();
    action();
    recorder_->wait_for_samples(start + static_cast<std::size_t>(seconds * kRecordRate));
    auto all = recorder_->samples();
    return std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
  }

  test::PulseServer server_;
  std::shared_ptr<AudioLayer> layer_;
  std::unique_ptr<BeepHandle> beep_;
  std::unique_ptr<test::MonitorRecorder> recorder_;
};

TEST_F(PulsePlaybackTest, CensorToneIsHeardAt1000HzFor550Ms) {
  auto recorded = record(1.0, [&] { beep_->send(PlayRequest{0.7f, 1.0f, SoundId::kCensor}); });
  Measured heard = measure(recorded, kRecordRate);
  EXPECT_NEAR(heard.frequency, 1000.0, 3.0);
  EXPECT_NEAR(heard.seconds, 0.55, 0.01);
  EXPECT_NEAR(heard.peak, 0.7f, 0.05f);
}

TEST_F(PulsePlaybackTest, EveryBuiltInSoundIsHeardAsSynthesized) {
  for (SoundId sound : {SoundId::kDoubleBeep, SoundId::kAirHorn, SoundId::kBell, SoundId::kBoing,
                        SoundId::kBuzzer, SoundId::kTick}) {
    SCOPED_TRACE(std::string(word(sound)));
    float length = 1.0f;
    Measured expected = measure(synth_tone(sound, tone_duration(sound, length)), kToneRate);
    auto recorded = record(tone_duration(sound, length) + 0.4, [&] {
      beep_->send(PlayRequest{0.8f, length, sound});
    });
    Measured heard = measure(recorded, kRecordRate);
    EXPECT_NEAR(heard.seconds, expected.seconds, 0.012);
    EXPECT_NEAR(heard.frequency, expected.frequency, expected.frequency * 0.02);
  }
}

TEST_F(PulsePlaybackTest, LengthFactorStretchesTheSound) {
  auto recorded = record(1.5, [&] { beep_->send(PlayRequest{0.7f, 2.0f, SoundId::kCensor}); });
  EXPECT_NEAR(measure(recorded, kRecordRate).seconds, 1.1, 0.01);
}

TEST_F(PulsePlaybackTest, TwoPlaysMillisecondsApartAreMixed) {
  auto recorded = record(1.8, [&] {
    beep_->send(PlayRequest{0.45f, 1.0f, SoundId::kCensor});
    std::this_thread::sleep_for(5ms);
    beep_->send(PlayRequest{0.45f, 1.0f, SoundId::kBell});
  });
  auto span = test::loud_span(recorded, 0.005f);
  ASSERT_TRUE(span);
  auto at = [&](double seconds) {
    return span->first + static_cast<std::size_t>(seconds * kRecordRate);
  };
  // Both sound together, and the censor tone is not cut short by the bell.
  EXPECT_GT(test::tone_amplitude(recorded, at(0.05), at(0.25), 1000.0, kRecordRate), 0.35);
  EXPECT_GT(test::tone_amplitude(recorded, at(0.05), at(0.25), 660.0, kRecordRate), 0.15);
  EXPECT_GT(test::tone_amplitude(recorded, at(0.45), at(0.53), 1000.0, kRecordRate), 0.35);
  EXPECT_LT(test::tone_amplitude(recorded, at(0.60), at(0.80), 1000.0, kRecordRate), 0.02);
  EXPECT_NEAR(static_cast<double>(span->last - span->first) / kRecordRate, 1.3, 0.05);
}

TEST_F(PulsePlaybackTest, CustomSoundPlaysAtItsOwnRate) {
  test::TempDir dir;
  auto path = dir / "low.wav";
  test::make_tone_wav(path, 22050, 2, 440.0, 0.3);
  ASSERT_EQ(load_custom_sound(*beep_, path.string()).value_or("failed"), "low.wav");
  auto recorded = record(0.8, [&] { beep_->send(PlayRequest{1.0f, 2.5f, SoundId::kCustom}); });
  Measured heard = measure(recorded, kRecordRate);
  EXPECT_NEAR(heard.frequency, 440.0, 3.0);
  EXPECT_NEAR(heard.seconds, 0.3, 0.01);
  EXPECT_NEAR(heard.peak, 0.5f, 0.05f);
}

TEST_F(PulsePlaybackTest, FollowsANewDefaultOutput) {
  server_.pactl(
      "load-module module-null-sink sink_name=headphones "
      "sink_properties=device.description=Headphones rate=44100");
  server_.pactl("set-default-sink headphones");
  EXPECT_EQ(layer_->default_output_name(), "Headphones");
  test::MonitorRecorder headphones(server_.address(), "headphones.monitor");
  std::size_t start = headphones.samples().size();
  auto on_speakers = record(0.9, [&] { beep_->send(PlayRequest{0.7f, 1.0f, SoundId::kCensor}); });
  headphones.wait_for_samples(start + static_cast<std::size_t>(0.9 * kRecordRate));
  auto all = headphones.samples();
  std::vector<float> on_headphones(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
  EXPECT_LT(test::peak(on_speakers), 0.01f);
  EXPECT_NEAR(measure(on_headphones, kRecordRate).frequency, 1000.0, 3.0);
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

TEST(PulsePlaybackFailure, ServerGoneMeansTheDeviceWentAway) {
  auto server = std::make_unique<test::PulseServer>();
  auto layer = make_pulse_audio_layer({"Quibbet test", server->address()});
  auto output = layer->open_default_output();
  ASSERT_TRUE(output) << output.error().outermost();
  BeepPlayer player{{layer, make_sound_file_decoder()},
                    std::move(*output),
                    layer->default_output_name(),
                    {},
                    std::nullopt};
  EXPECT_EQ(player.remembered_output_name, "Speakers");
  ASSERT_TRUE(player.play({0.5f, 1.0f, SoundId::kTick}));
  server.reset();
  auto played = player.play({0.5f, 1.0f, SoundId::kTick});
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().outermost(),
            "The audio output device went away and no other one answered");
  EXPECT_EQ(player.remembered_output_name, "Speakers");
  EXPECT_FALSE(layer->open_default_output());
}

}  // namespace
}  // namespace qb
