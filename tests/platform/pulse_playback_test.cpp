// The sound thread on a real (headless) PulseAudio server: what it plays is
// recorded from the speakers' monitor and measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "beep/beep_player.h"
#include "beep/beep_thread.h"
#include "beep/tone.h"
#include "platform/pulse_audio.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/sound_assertions.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// Recorded at the rate the sounds are made at, so that what was heard can be
// set against the synthesized samples themselves.
constexpr double kRecordRate = kToneRate;

struct Measured {
  double loud_seconds;  // how long it sounds, pauses not counted
  double frequency;
  float peak;  // the level it holds (test::held_peak over 1 %), not its loudest sample
};

// A sound by its content: the time it is loud (above 1 % of the peak it was
// played at, `played_peak`: so low that every sound ends in its steep fade-out,
// not somewhere along a slow decay) and its pitch over the first 60 % of that
// time. A busy machine may make the sound server pause a playback for a
// moment; those pauses are taken out first, so they count neither as sound
// nor against the pitch.
Measured measure(const std::vector<float>& samples, double rate, float played_peak) {
  std::vector<float> sound = test::without_silences(samples, played_peak * 0.01f, rate);
  if (sound.empty()) return {0, 0, test::peak(samples)};
  float top = test::held_peak(sound, 0.01);
  std::size_t window =
      std::min<std::size_t>(sound.size() * 6 / 10, static_cast<std::size_t>(rate * 0.3));
  return {static_cast<double>(sound.size()) / rate,
          test::dominant_frequency(sound, 0, window, rate), top};
}

Measured measure(const std::vector<float>& samples, double rate) {
  return measure(samples, rate, test::peak(samples));
}

Measured measure_tone(SoundId sound, float length) {
  return measure(synth_tone(sound, tone_duration(sound, length)), kToneRate);
}

// What a built-in sound played at `volume` should measure as.
Measured heard_as(const std::vector<float>& recorded, SoundId sound, float length, float volume) {
  return measure(recorded, kRecordRate, volume * measure_tone(sound, length).peak);
}

// How long `frequency` sounds above `amplitude`, in 20 ms steps.
double seconds_of(const std::vector<float>& samples, double rate, double frequency,
                  double amplitude) {
  constexpr double kWindow = 0.02;
  auto envelope = test::tone_envelope(samples, frequency, rate, kWindow);
  return kWindow * static_cast<double>(std::count_if(envelope.begin(), envelope.end(),
                                                     [&](double a) { return a > amplitude; }));
}

class PulsePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_ = make_pulse_audio_layer({"Quibbet test", server_.address()});
    auto started = start_beep_thread({layer_, make_sound_file_decoder()});
    ASSERT_TRUE(started) << started.error().outermost();
    beep_ = std::make_unique<BeepHandle>(std::move(*started));
    recorder_ = std::make_unique<test::MonitorRecorder>(server_.address(), "speakers.monitor",
                                                        static_cast<int>(kRecordRate));
  }

  std::vector<float> record_sound(const std::function<void()>& action) {
    return recorder_->record_sound(action);
  }

  test::PulseServer server_;
  std::shared_ptr<AudioLayer> layer_;
  std::unique_ptr<BeepHandle> beep_;
  std::unique_ptr<test::MonitorRecorder> recorder_;
};

TEST_F(PulsePlaybackTest, CensorToneIsHeardAt1000HzFor550Ms) {
  auto recorded = record_sound([&] { beep_->send(PlayRequest{0.7f, 1.0f, SoundId::kCensor}); });
  Measured heard = heard_as(recorded, SoundId::kCensor, 1.0f, 0.7f);
  EXPECT_NEAR(heard.frequency, 1000.0, 3.0);
  EXPECT_TRUE(test::heard_as_long_as_made(heard.loud_seconds,
                                          measure_tone(SoundId::kCensor, 1.0f).loud_seconds));
  EXPECT_NEAR(measure_tone(SoundId::kCensor, 1.0f).loud_seconds, 0.55, 0.03);
  EXPECT_NEAR(heard.peak, 0.7f, 0.05f);
}

TEST_F(PulsePlaybackTest, EveryBuiltInSoundIsHeardAsSynthesized) {
  constexpr auto kPiece = static_cast<std::size_t>(0.01 * kRecordRate);
  constexpr auto kShift = static_cast<std::size_t>(0.005 * kRecordRate);
  for (SoundId sound : {SoundId::kDoubleBeep, SoundId::kAirHorn, SoundId::kBell, SoundId::kBoing,
                        SoundId::kBuzzer, SoundId::kTick}) {
    SCOPED_TRACE(std::string(word(sound)));
    std::vector<float> made = synth_tone(sound, tone_duration(sound, 1.0f));
    for (float& s : made) s *= 0.8f;
    auto recorded = record_sound([&] { beep_->send(PlayRequest{0.8f, 1.0f, sound}); });
    EXPECT_TRUE(test::heard_as_long_as_made(heard_as(recorded, sound, 1.0f, 0.8f).loud_seconds,
                                            measure_tone(sound, 1.0f).loud_seconds));
    // Its shape, 10 ms at a time, against the synthesized samples: a sweep, a
    // decay or a gap is judged wherever it falls, not by a pitch read off one
    // stretch of it. Quiet stretches go out of both (a busy server's pauses,
    // the double beep's gap); where one was taken out, a piece may straddle
    // the join a few samples off, so a few pieces may miss. Another sound, or
    // this one at another pitch, matches in almost none.
    const float quiet = 0.01f * test::peak(made);
    EXPECT_GE(test::share_heard_alike(test::without_silences(recorded, quiet, kRecordRate),
                                      test::without_silences(made, quiet, kRecordRate), kPiece,
                                      kShift, 0.95),
              0.8);
  }
}

TEST_F(PulsePlaybackTest, LengthFactorStretchesTheSound) {
  auto recorded = record_sound([&] { beep_->send(PlayRequest{0.7f, 2.0f, SoundId::kCensor}); });
  double heard = heard_as(recorded, SoundId::kCensor, 2.0f, 0.7f).loud_seconds;
  EXPECT_TRUE(
      test::heard_as_long_as_made(heard, measure_tone(SoundId::kCensor, 2.0f).loud_seconds));
  EXPECT_NEAR(measure_tone(SoundId::kCensor, 2.0f).loud_seconds,
              2 * measure_tone(SoundId::kCensor, 1.0f).loud_seconds, 0.02);
}

TEST_F(PulsePlaybackTest, TwoPlaysMillisecondsApartAreMixed) {
  // Pauses of the whole output under load would split 20 ms windows: out with them.
  auto heard = record_sound([&] {
    beep_->send(PlayRequest{0.45f, 1.0f, SoundId::kCensor});
    beep_->send(PlayRequest{0.45f, 1.0f, SoundId::kBell});
  });
  auto recorded = test::without_silences(heard, 0.002f, kRecordRate);
  std::vector<float> censor = synth_tone(SoundId::kCensor, tone_duration(SoundId::kCensor, 1.0f));
  std::vector<float> bell = synth_tone(SoundId::kBell, tone_duration(SoundId::kBell, 1.0f));
  for (float& s : censor) s *= 0.45f;
  for (float& s : bell) s *= 0.45f;
  // Each sounds for as long as it does alone: the bell does not cut the
  // censor tone short, nor does the censor tone stop the bell.
  EXPECT_NEAR(seconds_of(recorded, kRecordRate, 1000.0, 0.2),
              seconds_of(censor, kToneRate, 1000.0, 0.2), 0.05);
  EXPECT_NEAR(seconds_of(recorded, kRecordRate, 660.0, 0.02),
              seconds_of(bell, kToneRate, 660.0, 0.02), 0.05);
  // And they sound together.
  auto tone = test::tone_envelope(recorded, 1000.0, kRecordRate, 0.02);
  auto ring = test::tone_envelope(recorded, 660.0, kRecordRate, 0.02);
  int together = 0;
  for (std::size_t i = 0; i < tone.size(); ++i) together += tone[i] > 0.2 && ring[i] > 0.1;
  EXPECT_GE(together, 5) << "20 ms windows with both sounds";
}

TEST_F(PulsePlaybackTest, CustomSoundPlaysAtItsOwnRate) {
  test::TempDir dir;
  auto path = dir / "low.wav";
  test::make_tone_wav(path, 22050, 2, 440.0, 0.3);
  ASSERT_EQ(load_custom_sound(*beep_, path.string()).value_or("failed"), "low.wav");
  auto recorded = record_sound([&] { beep_->send(PlayRequest{1.0f, 2.5f, SoundId::kCustom}); });
  std::vector<float> made(22050 * 3 / 10);
  for (std::size_t i = 0; i < made.size(); ++i) {
    made[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 *
                                                 static_cast<double>(i) / 22050.0));
  }
  Measured heard = measure(recorded, kRecordRate, 0.5f);
  EXPECT_NEAR(heard.frequency, 440.0, 3.0);
  EXPECT_TRUE(test::heard_as_long_as_made(heard.loud_seconds, measure(made, 22050).loud_seconds));
  EXPECT_NEAR(heard.peak, 0.5f, 0.05f);
}

TEST_F(PulsePlaybackTest, FollowsANewDefaultOutput) {
  server_.pactl(
      "load-module module-null-sink sink_name=headphones "
      "sink_properties=device.description=Headphones rate=44100");
  server_.pactl("set-default-sink headphones");
  EXPECT_EQ(layer_->default_output_name(), "Headphones");
  test::MonitorRecorder headphones(server_.address(), "headphones.monitor",
                                   static_cast<int>(kRecordRate));
  std::size_t on_speakers_from = recorder_->samples().size();
  auto on_headphones = headphones.record_sound([&] {
    beep_->send(PlayRequest{0.7f, 1.0f, SoundId::kCensor});
  });
  auto all = recorder_->samples();
  std::vector<float> on_speakers(all.begin() + static_cast<std::ptrdiff_t>(on_speakers_from),
                                 all.end());
  EXPECT_LT(test::peak(on_speakers), 0.01f);
  EXPECT_NEAR(heard_as(on_headphones, SoundId::kCensor, 1.0f, 0.7f).frequency, 1000.0, 3.0);
}

// Each new default closes the old output while its last beep still drains
// (and a drain's answer comes late); beeps go on, and so does the thread.
TEST_F(PulsePlaybackTest, BeepsWhileTheDefaultOutputKeepsChanging) {
  for (const char* sink : {"headphones", "desk"}) {
    server_.pactl(std::string("load-module module-null-sink sink_name=") + sink +
                  " sink_properties=device.description=" + sink + " rate=44100");
  }
  for (int round = 0; round < 12; ++round) {
    beep_->send(PlayRequest{0.5f, 0.5f, SoundId::kCensor});
    server_.pactl(std::string("set-default-sink ") + (round % 2 == 0 ? "headphones" : "speakers"));
  }
  test::TempDir dir;
  auto path = dir / "after.wav";
  test::make_tone_wav(path, 44100, 1, 440.0, 0.1);
  EXPECT_EQ(load_custom_sound(*beep_, path.string()).value_or("failed"), "after.wav");
  server_.pactl("set-default-sink desk");
  test::MonitorRecorder desk(server_.address(), "desk.monitor", static_cast<int>(kRecordRate));
  auto on_desk = desk.record_sound([&] { beep_->send(PlayRequest{0.7f, 1.0f, SoundId::kCensor}); });
  EXPECT_NEAR(heard_as(on_desk, SoundId::kCensor, 1.0f, 0.7f).frequency, 1000.0, 3.0);
}

// Beeps asked for while the server is stopped (SIGSTOP) hold a load queued
// behind them up for one wait of the first of them, however many there are;
// once the server goes on, none of them sounds late, and a new one plays.
TEST_F(PulsePlaybackTest, BeepsForAStoppedServerHoldNoLoadUpAndNeverSoundLate) {
  test::TempDir dir;
  auto path = dir / "ding.wav";
  test::make_tone_wav(path, 44100, 1, 440.0, 0.1);
  const double rate = recorder_->rate();
  const std::size_t from = recorder_->samples().size();
  {
    test::ServerPause pause(server_);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i) beep_->send(PlayRequest{0.7f, 1.0f, SoundId::kCensor});
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(load_custom_sound(*beep_, path.string()).value_or("failed"), "ding.wav");
    // One wait of the layer (2 s) and the decoding: about 3.5 s at most;
    // the bound leaves room for a loaded machine under the sanitizers, and
    // beeps that each waited for the server would take tens of seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    // Each was given up before the load, with its line: the first after its
    // one wait, the rest unasked. None is kept to sound once the server goes on.
    std::string late;
    for (int i = 0; i < 20; ++i) late += "[beep] " + std::string(kBeepTooLateText) + "\n";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), late);
  }
  const double recorded = static_cast<double>(recorder_->samples().size() - from) / rate;
  beep_->send(PlayRequest{0.7f, 1.0f, SoundId::kCensor});
  // Counted by how long the censor tone sounded since before the stop (a
  // busy server's pause neither splits a beep nor stretches it), and at the
  // level of one beep, which two at once would exceed.
  auto heard = recorder_->samples_until_quiet(from, 0.05f, recorded + 1.5);
  EXPECT_EQ(std::lround(test::sounded_seconds(heard, 0.05f, rate) /
                        tone_duration(SoundId::kCensor, 1.0f)),
            1);
  EXPECT_NEAR(test::held_peak(test::without_silences(heard, 0.05f, rate), 0.01), 0.7f, 0.05f);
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
