// The input side of the PulseAudio layer on a real headless server: a tone
// played into the test microphone reaches the stream's data callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pulse_audio.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

class PulseInputTest : public ::testing::Test {
 protected:
  void play_into_microphone(const std::filesystem::path& wav) {
    test::run_tool("PULSE_SERVER='" + server_.address() + "' paplay --device=mic_feed '" +
                   wav.string() + "'");
  }

  test::PulseServer server_;
  std::shared_ptr<AudioLayer> layer_ = make_pulse_audio_layer({"Quibbet test", server_.address()});
  test::TempDir dir_;
};

TEST_F(PulseInputTest, MonitorsAreNoInputDevices) {
  auto inputs = layer_->input_devices();
  ASSERT_TRUE(inputs) << inputs.error().outermost();
  std::vector<std::string> names;
  for (const auto& device : *inputs) names.push_back(device.name.value_or("?"));
  EXPECT_NE(std::find(names.begin(), names.end(), "Microphone"), names.end());
  for (const auto& name : names) EXPECT_EQ(name.find("Monitor"), std::string::npos) << name;
  auto chosen = layer_->default_input_device();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->id, "mic");
  EXPECT_EQ(chosen->name, "Microphone");
  EXPECT_EQ(layer_->default_output_name(), "Speakers");

  server_.pactl("set-default-source speakers.monitor");
  EXPECT_FALSE(layer_->default_input_device());
}

TEST_F(PulseInputTest, BlocksArriveInTheDefaultFormatUntilTheStreamIsDestroyed) {
  auto device = layer_->default_input_device();
  ASSERT_TRUE(device);
  auto config = layer_->default_input_config(*device);
  ASSERT_TRUE(config) << config.error().outermost();
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->format, SampleFormat::kI16);  // the null sink's own format

  std::mutex mutex;
  std::vector<float> left;
  std::vector<std::size_t> block_sizes;
  std::atomic<int> blocks{0};
  InputCallbacks callbacks{InputDataI16([&](std::span<const std::int16_t> block) {
                             std::lock_guard lock(mutex);
                             block_sizes.push_back(block.size());
                             for (std::size_t i = 0; i < block.size(); i += 2)
                               left.push_back(block[i] / 32768.0f);
                             ++blocks;
                           }),
                           [](std::string_view) {}};
  auto stream = layer_->build_input_stream(*device, *config, std::move(callbacks));
  ASSERT_TRUE(stream) << stream.error().outermost();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(blocks.load(), 0);  // built, not started
  ASSERT_TRUE((*stream)->start());

  auto tone = dir_ / "tone.wav";
  test::make_tone_wav(tone, 44100, 1, 500.0, 0.5);
  play_into_microphone(tone);
  test::wait_until(
      [&] {
        std::lock_guard lock(mutex);
        auto heard = test::loud_span(left, 0.1f);
        return heard && left.size() - heard->last > 24000;
      },
      30s, "the tone and 0.5 s of quiet after it");
  stream->reset();
  int after_destroy = blocks.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(blocks.load(), after_destroy);

  std::lock_guard lock(mutex);
  // As long as the tone and at its pitch, not counting any pause a busy server
  // put into it.
  std::vector<float> sent(24000);
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 500.0 *
                                                 static_cast<double>(i) / 48000.0));
  std::vector<float> heard = test::without_silences(left, 0.1f, 48000.0);
  EXPECT_NEAR(static_cast<double>(heard.size()),
              static_cast<double>(test::without_silences(sent, 0.1f, 48000.0).size()), 960.0);
  EXPECT_NEAR(test::dominant_frequency(heard, 0, 9600, 48000.0), 500.0, 3.0);
  // Whole frames in every block; how many the server gathers into one is its
  // own scheduling.
  ASSERT_FALSE(block_sizes.empty());
  for (std::size_t size : block_sizes) {
    EXPECT_GT(size, 0u);
    EXPECT_EQ(size % 2, 0u);
  }
}

TEST_F(PulseInputTest, FloatStreamsAndCallbackMismatch) {
  auto device = layer_->default_input_device();
  ASSERT_TRUE(device);
  InputConfig config{1, 16000, SampleFormat::kF32};
  std::atomic<std::size_t> samples{0};
  auto stream = layer_->build_input_stream(
      *device, config,
      {InputDataF32([&](std::span<const float> block) { samples += block.size(); }), {}});
  ASSERT_TRUE(stream) << stream.error().outermost();
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE((*stream)->start());
  test::wait_until([&] { return samples.load() >= 8000; }, 30s, "8000 samples");
  auto took = std::chrono::steady_clock::now() - started;
  stream->reset();
  // Half a second of sound at 16 kHz: it cannot come sooner than the sound itself.
  EXPECT_GE(samples.load(), 8000u);
  EXPECT_GE(took, 450ms);

  auto mismatch = layer_->build_input_stream(*device, config, {InputDataI16([](auto) {}), {}});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().outermost(), "The data callback does not take F32 samples");
  auto unsupported = layer_->build_input_stream(*device, {1, 16000, SampleFormat::kI32},
                                                {InputDataF32([](auto) {}), {}});
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().outermost(), "The sound server does not deliver I32 samples");
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

TEST(PulseInputFailure, ErrorCallbackTellsWhenTheServerGoesAway) {
  auto server = std::make_unique<test::PulseServer>();
  auto layer = make_pulse_audio_layer({"Quibbet test", server->address()});
  auto device = layer->default_input_device();
  ASSERT_TRUE(device);
  std::mutex mutex;
  std::vector<std::string> errors;
  auto stream = layer->build_input_stream(
      *device, {1, 48000, SampleFormat::kF32},
      {InputDataF32([](std::span<const float>) {}), [&](std::string_view description) {
         std::lock_guard lock(mutex);
         errors.emplace_back(description);
       }});
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->start());
  server.reset();
  test::wait_until(
      [&] {
        std::lock_guard lock(mutex);
        return !errors.empty();
      },
      30s, "the stream's error callback");
  std::lock_guard lock(mutex);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].empty());
  // Nothing answers any more: the listing fails and there is no default.
  EXPECT_FALSE(layer->input_devices());
  EXPECT_FALSE(layer->default_output_name());
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

// What a stream's callbacks saw, for the tests of a stream the server moves.
struct StreamLog {
  std::mutex mutex;
  std::vector<float> left;  // the first channel of every block
  std::vector<std::string> errors;
  std::vector<std::optional<std::string>> moves;

  InputCallbacks callbacks() {
    return {InputDataI16([this](std::span<const std::int16_t> block) {
              std::lock_guard lock(mutex);
              for (std::size_t i = 0; i < block.size(); i += 2) left.push_back(block[i] / 32768.0f);
            }),
            [this](std::string_view description) {
              std::lock_guard lock(mutex);
              errors.emplace_back(description);
            },
            [this](std::optional<std::string> name) {
              std::lock_guard lock(mutex);
              moves.push_back(std::move(name));
            }};
  }
};

class PulseInputMoves : public ::testing::Test {
 protected:
  Result<std::unique_ptr<InputStream>> open_default(StreamLog& log) {
    auto device = layer_->default_input_device();
    if (!device) return fail("no default input");
    QB_TRY_ASSIGN(InputConfig config, layer_->default_input_config(*device));
    QB_TRY_ASSIGN(auto stream, layer_->build_input_stream(*device, config, log.callbacks()));
    QB_TRY(stream->start());
    return stream;
  }

  test::PulseServer server_;
  std::shared_ptr<AudioLayer> layer_ = make_pulse_audio_layer({"Quibbet test", server_.address()});
  test::TempDir dir_;
};

TEST_F(PulseInputMoves, AMoveToAMonitorLosesTheStreamAndNothingOfTheSpeakersIsDelivered) {
  StreamLog log;
  auto stream = open_default(log);
  ASSERT_TRUE(stream) << stream.error().outermost();
  // As when the only microphone goes: the server moves its streams to the new
  // default, a monitor of the speakers.
  server_.pactl("set-default-source speakers.monitor");
  test::wait_until(
      [&] {
        std::lock_guard lock(log.mutex);
        return !log.errors.empty();
      },
      30s, "the stream's error callback");

  // What the speakers play now is recorded by the monitor, and must not reach us.
  test::MonitorRecorder speakers(server_.address());
  auto tone = dir_ / "tone.wav";
  test::make_tone_wav(tone, 48000, 1, 700.0, 0.8);
  server_.play(tone, "speakers");
  speakers.wait_for_samples(speakers.samples().size() + 4800);
  ASSERT_TRUE(test::loud_span(speakers.samples(), 0.1f)) << "the speakers played the tone";

  std::lock_guard lock(log.mutex);
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_NE(log.errors[0].find("Monitor of Speakers"), std::string::npos) << log.errors[0];
  EXPECT_TRUE(log.moves.empty());
  EXPECT_FALSE(test::loud_span(log.left, 0.1f));
}

TEST_F(PulseInputMoves, AMoveToAnotherMicrophoneIsFollowed) {
  server_.add_microphone("desk_mic", "Desk-Microphone");
  StreamLog log;
  auto stream = open_default(log);
  ASSERT_TRUE(stream) << stream.error().outermost();
  test::wait_until([&] { return server_.record_stream_of("Quibbet test") >= 0; }, 30s,
                   "the record stream on the server");
  server_.pactl("move-source-output " + std::to_string(server_.record_stream_of("Quibbet test")) +
                " desk_mic");
  test::wait_until(
      [&] {
        std::lock_guard lock(log.mutex);
        return !log.moves.empty();
      },
      30s, "the stream's moved callback");

  auto tone = dir_ / "tone.wav";
  test::make_tone_wav(tone, 48000, 1, 500.0, 0.5);
  server_.play(tone);
  test::wait_until(
      [&] {
        std::lock_guard lock(log.mutex);
        return test::loud_span(log.left, 0.1f).has_value();
      },
      30s, "the tone from the microphone the stream moved to");
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.moves, (std::vector<std::optional<std::string>>{"Desk-Microphone"}));
  EXPECT_TRUE(log.errors.empty());
}

// A suspended source stops the data with no error and no state change; the
// stream's suspended callback makes it a loss, told once. A stream opened on
// the source while it is suspended is not lost for that: it delivers once the
// source is resumed.
TEST_F(PulseInputMoves, ASuspendedSourceLosesTheStreamAndAStreamOpenedMeanwhileHearsOnResume) {
  StreamLog running;
  auto stream = open_default(running);
  ASSERT_TRUE(stream) << stream.error().outermost();
  auto blocks_of = [](StreamLog& log) {
    std::lock_guard lock(log.mutex);
    return log.left.size();
  };
  test::wait_until([&] { return blocks_of(running) > 0; }, 30s, "the first blocks");
  std::optional<test::SourceSuspension> suspended(std::in_place, server_);
  test::wait_until(
      [&] {
        std::lock_guard lock(running.mutex);
        return !running.errors.empty();
      },
      30s, "the error callback of the suspended stream");

  StreamLog opened_meanwhile;
  auto second = open_default(opened_meanwhile);
  ASSERT_TRUE(second) << second.error().outermost();
  suspended.reset();
  test::wait_until([&] { return blocks_of(opened_meanwhile) > 0; }, 30s,
                   "blocks once the source is resumed");
  std::lock_guard lock(running.mutex);
  EXPECT_EQ(running.errors, std::vector<std::string>{"the sound server suspended the input"});
  std::lock_guard second_lock(opened_meanwhile.mutex);
  EXPECT_TRUE(opened_meanwhile.errors.empty());
}

// Every call gives up on a stopped server within its bound (a few seconds;
// libpulse itself waits about 30 s per request), and works again after it
// goes on. Measured in whole seconds, with room for a loaded machine.
TEST_F(PulseInputMoves, AStoppedServerIsGivenUpOnAndAnsweredAgainWhenItGoesOn) {
  ASSERT_TRUE(layer_->input_devices());
  {
    test::ServerPause pause(server_);
    auto started = std::chrono::steady_clock::now();
    auto inputs = layer_->input_devices();
    ASSERT_FALSE(inputs);
    EXPECT_TRUE(is_no_answer(inputs.error())) << inputs.error().outermost();
    EXPECT_FALSE(layer_->default_output_name());
    auto output = layer_->open_default_output();
    ASSERT_FALSE(output);
    EXPECT_TRUE(is_no_answer(output.error())) << output.error().outermost();
    StreamLog log;
    auto stream = layer_->build_input_stream({"mic", "Microphone"}, {2, 48000, SampleFormat::kI16},
                                             log.callbacks());
    ASSERT_FALSE(stream);
    EXPECT_TRUE(is_no_answer(stream.error())) << stream.error().outermost();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
  auto inputs = layer_->input_devices();
  ASSERT_TRUE(inputs) << inputs.error().outermost();
  EXPECT_FALSE(inputs->empty());
  EXPECT_EQ(layer_->default_output_name(), "Speakers");
}

}  // namespace
}  // namespace qb
