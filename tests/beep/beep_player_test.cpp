#include "beep/beep_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "beep/beep_thread.h"
#include "support/fake_audio_layer.h"
#include "support/fake_clock.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

using test::FakeOutputDevice;
using testing_support::FakeClock;
using namespace std::chrono_literals;

constexpr const char* kWentAway = "The audio output device went away and no other one answered";

class BeepPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { layer_->set_outputs({{"a", "Speakers"}, {"b", "Headphones"}}, "a"); }
  // A player as the sound thread has it right after its start.
  BeepPlayer start(std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>()) {
    BeepPlayer player{{layer_, make_sound_file_decoder(), std::move(clock)},
                      nullptr,
                      std::nullopt,
                      {},
                      std::nullopt};
    auto output = layer_->open_default_output();
    EXPECT_TRUE(output);
    player.output = std::move(*output);
    player.remembered_output_name = layer_->default_output_name();
    return player;
  }
  std::string play_error(BeepPlayer& player, PlayRequest request) {
    auto played = player.play(request);
    EXPECT_FALSE(played);
    return played ? std::string() : played.error().outermost();
  }

  std::shared_ptr<test::FakeAudioLayer> layer_ = std::make_shared<test::FakeAudioLayer>();
  test::TempDir dir_;
};

TEST_F(BeepPlayerTest, BuiltInSoundPlaysOnceAtTheClampedVolume) {
  BeepPlayer player = start();
  struct Case {
    float volume;
    bool heard;
    float played_at;
  };
  for (Case c : {Case{0.0f, false, 0}, Case{-0.5f, false, 0}, Case{0.4f, true, 0.4f},
                 Case{1.7f, true, 1.0f}}) {
    std::size_t before = layer_->played().size();
    ASSERT_TRUE(player.play({c.volume, 1.0f, SoundId::kCensor}));
    auto played = layer_->played();
    ASSERT_EQ(played.size(), before + (c.heard ? 1 : 0)) << c.volume;
    if (c.heard) {
      EXPECT_EQ(played.back().volume, c.played_at);
    }
  }
  test::PlayedSound sound = layer_->played().back();
  EXPECT_TRUE(sound.detached);
  EXPECT_EQ(sound.buffer.channels, 1);
  EXPECT_EQ(sound.buffer.sample_rate, 44100u);
  EXPECT_EQ(*sound.buffer.samples, synth_tone(SoundId::kCensor, 0.55f));
  EXPECT_EQ(layer_->streams_opened(), 1);
}

TEST_F(BeepPlayerTest, CustomSoundBeforeAnyLoadFailsEvenWithTheDeviceGone) {
  BeepPlayer player = start();
  layer_->set_outputs({}, std::nullopt);
  EXPECT_EQ(play_error(player, {1.0f, 1.0f, SoundId::kCustom}),
            "No custom sound has been chosen yet.");
  EXPECT_EQ(layer_->streams_opened(), 1);  // no reopen was tried
}

TEST_F(BeepPlayerTest, FailedLoadKeepsTheEarlierCustomSound) {
  BeepPlayer player = start();
  auto first = dir_ / "first.wav";
  test::make_tone_wav(first, 22050, 1, 300.0, 0.2);
  ASSERT_EQ(player.load_custom(first.string()).value_or("failed"), "first.wav");
  auto failed = player.load_custom((dir_ / "missing.wav").string());
  ASSERT_FALSE(failed);
  ASSERT_TRUE(player.play({0.5f, 2.0f, SoundId::kCustom}));
  test::PlayedSound sound = layer_->played().back();
  EXPECT_EQ(sound.buffer.sample_rate, 22050u);
  EXPECT_EQ(sound.buffer.samples->size(), 4410u);  // the length factor does not apply
}

TEST_F(BeepPlayerTest, EveryPlayOfASoundReadsTheOneCopyTheThreadHolds) {
  BeepPlayer player = start();
  auto path = dir_ / "long.wav";
  test::make_tone_wav(path, 48000, 2, 440.0, 2.0);
  ASSERT_EQ(player.load_custom(path.string()).value_or("failed"), "long.wav");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(player.play({1.0f, 1.0f, SoundId::kCustom}));
    ASSERT_TRUE(player.play({1.0f, 1.0f, SoundId::kBell}));
  }
  const std::vector<float>* custom = player.custom_sound->samples.get();
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->size(), 96'000u);
  {
    auto played = layer_->played();
    ASSERT_EQ(played.size(), 6u);
    const std::vector<float>* bell = played[1].buffer.samples.get();
    for (std::size_t i = 0; i < played.size(); i += 2) {
      EXPECT_EQ(played[i].buffer.samples.get(), custom) << "play " << i;
      EXPECT_EQ(played[i + 1].buffer.samples.get(), bell) << "play " << i + 1;
    }
  }
  // Held by the thread and by the three sinks the layer keeps record of:
  // nothing else copied it.
  EXPECT_EQ(player.custom_sound->samples.use_count(), 4);

  // A new custom sound leaves the old one to the sinks still playing it.
  SharedSamples old = player.custom_sound->samples;
  ASSERT_EQ(player.load_custom(path.string()).value_or("failed"), "long.wav");
  EXPECT_NE(player.custom_sound->samples.get(), custom);
  EXPECT_EQ(old.use_count(), 4);
}

TEST_F(BeepPlayerTest, NewDefaultDeviceReopensAndStopsTheOldStream) {
  BeepPlayer player = start();
  ASSERT_TRUE(player.play({1.0f, 1.0f, SoundId::kBell}));
  layer_->set_default_output("b");
  ASSERT_TRUE(player.play({1.0f, 1.0f, SoundId::kTick}));
  auto played = layer_->played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].device_id, "a");
  EXPECT_TRUE(played[0].stopped);  // the bell still rang on the old device
  EXPECT_EQ(played[1].device_id, "b");
  EXPECT_FALSE(played[1].stopped);
  EXPECT_EQ(player.remembered_output_name, "Headphones");
}

TEST_F(BeepPlayerTest, NoDeviceLeftUntilAnotherOneBecomesTheDefault) {
  BeepPlayer player = start();
  layer_->set_outputs({}, std::nullopt);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(play_error(player, {1.0f, 1.0f, SoundId::kCensor}), kWentAway);
  EXPECT_EQ(player.remembered_output_name, "Speakers");
  EXPECT_TRUE(player.output);
  layer_->set_outputs({{"usb", "USB Headset"}}, "usb");
  ASSERT_TRUE(player.play({1.0f, 1.0f, SoundId::kCensor}));
  EXPECT_EQ(layer_->played().back().device_id, "usb");
}

TEST_F(BeepPlayerTest, DeviceBackUnderTheRememberedNameUsesTheOldStream) {
  BeepPlayer player = start();
  layer_->set_outputs({}, std::nullopt);
  EXPECT_EQ(play_error(player, {1.0f, 1.0f, SoundId::kCensor}), kWentAway);
  layer_->set_outputs({{"a", "Speakers"}}, "a");
  ASSERT_TRUE(player.play({1.0f, 1.0f, SoundId::kCensor}));
  EXPECT_EQ(layer_->played().back().stream_number, 1);
}

TEST_F(BeepPlayerTest, UnreadableNamesOnBothSidesCountAsNoChange) {
  layer_->set_outputs({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  BeepPlayer player = start();
  layer_->set_default_output("b");
  ASSERT_TRUE(player.play({1.0f, 1.0f, SoundId::kCensor}));
  EXPECT_EQ(layer_->played().back().device_id, "a");
  // Only a failing sink makes it reopen.
  layer_->set_sinks_fail("a", true);
  ASSERT_TRUE(player.play({1.0f, 1.0f, SoundId::kCensor}));
  EXPECT_EQ(layer_->played().back().device_id, "b");
}

TEST_F(BeepPlayerTest, FailingSinkReopensOnceThenGivesUp) {
  BeepPlayer player = start();
  layer_->set_sinks_fail("a", true);
  layer_->set_outputs({{"a", "Speakers", true, true}}, "a");
  EXPECT_EQ(play_error(player, {1.0f, 1.0f, SoundId::kCensor}), "Could not open an audio sink");
  EXPECT_EQ(layer_->streams_opened(), 2);
  layer_->set_outputs({{"a", "Speakers", false, true}}, "a");
  EXPECT_EQ(play_error(player, {1.0f, 1.0f, SoundId::kCensor}), kWentAway);
  EXPECT_TRUE(layer_->played().empty());
}

TEST_F(BeepPlayerTest, DefaultThatDoesNotOpenFallsBackToAnotherDevice) {
  layer_->set_outputs({{"a", "Speakers", false}, {"b", "Headphones"}}, "a");
  BeepPlayer player = start();
  ASSERT_TRUE(player.play({1.0f, 1.0f, SoundId::kCensor}));
  EXPECT_EQ(layer_->played().back().device_id, "b");
}

// --- a server that answers late: each output call of the layer takes its
// time on the test's clock (2 s: the layer gave up on a server that did not
// answer)

// A beep past its start limit is dropped: no step that may wait for the
// server starts after it, nor is a sound handed over after it.
TEST_F(BeepPlayerTest, LateBeepIsDroppedWithoutASound) {
  struct Case {
    const char* name;
    std::chrono::milliseconds waited;  // how long it was queued
    std::chrono::milliseconds answer;  // what each output call takes
    bool new_default;
    int calls;  // output calls the play made
    bool heard;
  };
  for (Case c : {Case{"prompt server", 0ms, 0ms, false, 2, true},
                 Case{"just in time", 1500ms, 0ms, false, 2, true},
                 Case{"queued too long", 1501ms, 0ms, false, 0, false},
                 Case{"name never answered", 0ms, 2000ms, false, 1, false},
                 Case{"sink made too late", 0ms, 1000ms, false, 2, false},
                 Case{"reopened too late", 0ms, 1000ms, true, 2, false}}) {
    SCOPED_TRACE(c.name);
    layer_->set_outputs({{"a", "Speakers"}, {"b", "Headphones"}}, "a");
    auto clock = std::make_shared<FakeClock>();
    BeepPlayer player = start(clock);
    if (c.new_default) layer_->set_default_output("b");
    std::size_t before = layer_->played().size();
    int calls_before = layer_->output_calls();
    PlayRequest request{1.0f, 1.0f, SoundId::kTick, clock->now()};
    clock->advance(c.waited);
    layer_->on_output_call([&] { clock->advance(c.answer); });
    auto played = player.play(request);
    layer_->on_output_call(nullptr);
    EXPECT_EQ(layer_->output_calls() - calls_before, c.calls);
    auto sounds = layer_->played();
    std::size_t heard = 0;
    for (std::size_t i = before; i < sounds.size(); ++i) heard += sounds[i].detached ? 1 : 0;
    EXPECT_EQ(heard, c.heard ? 1u : 0u);
    if (c.heard) {
      EXPECT_TRUE(played);
    } else {
      ASSERT_FALSE(played);
      EXPECT_EQ(played.error().outermost(), kBeepTooLateText);
    }
    // A late reopen keeps the new stream but not a name read after the limit.
    EXPECT_EQ(player.remembered_output_name, "Speakers");
  }
}

// The name of the device opened too late for its beep was not read: the next
// beep compares the old one, opens anew on the new default and is heard there.
TEST_F(BeepPlayerTest, BeepAfterALateReopenFollowsTheNewDefault) {
  auto clock = std::make_shared<FakeClock>();
  BeepPlayer player = start(clock);
  layer_->set_default_output("b");
  PlayRequest late{1.0f, 1.0f, SoundId::kTick, clock->now()};
  layer_->on_output_call([&] { clock->advance(1000ms); });
  EXPECT_EQ(play_error(player, late), kBeepTooLateText);
  layer_->on_output_call(nullptr);
  ASSERT_TRUE(player.play({1.0f, 1.0f, SoundId::kTick, clock->now()}));
  EXPECT_EQ(layer_->streams_opened(), 3);
  EXPECT_EQ(layer_->played().back().device_id, "b");
  EXPECT_TRUE(layer_->played().back().detached);
  EXPECT_EQ(player.remembered_output_name, "Headphones");
}

// --- the thread around the player

TEST(BeepThread, StartFailsWithoutAnyOutput) {
  auto layer = std::make_shared<test::FakeAudioLayer>();
  auto started = start_beep_thread({layer, make_sound_file_decoder()});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().outermost(), "No audio output device available for the beep");
}

TEST(BeepThread, ServesRequestsInOrderAndFinishesTheQueueWhenReleased) {
  auto layer = std::make_shared<test::FakeAudioLayer>();
  layer->set_outputs({{"a", "Speakers"}}, "a");
  test::TempDir dir;
  auto started = start_beep_thread({layer, make_sound_file_decoder()});
  ASSERT_TRUE(started);
  auto handle = std::make_unique<BeepHandle>(std::move(*started));
  for (int i = 0; i < 5; ++i) handle->send(PlayRequest{0.5f, 1.0f, SoundId::kBoing});
  // The load is answered only after the plays before it were handed over.
  auto name = load_custom_sound(*handle, (dir / "nothing.wav").string());
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().outermost(), "Could not open " + (dir / "nothing.wav").string());
  EXPECT_EQ(layer->played().size(), 5u);
  for (int i = 0; i < 20; ++i) handle->send(PlayRequest{0.5f, 1.0f, SoundId::kTick});
  handle.reset();
  EXPECT_EQ(layer->played().size(), 25u);
}

// Beeps queued for a server that does not answer hold a load behind them up
// for one step of the first of them: the rest are stale by then and go
// without asking the server; each dropped beep says so in one line.
TEST(BeepThread, LoadBehindBeepsForAServerThatDoesNotAnswerIsAnsweredAtOnce) {
  auto layer = std::make_shared<test::FakeAudioLayer>();
  layer->set_outputs({{"a", "Speakers"}}, "a");
  auto clock = std::make_shared<FakeClock>();
  test::TempDir dir;
  auto path = dir / "ding.wav";
  test::make_tone_wav(path, 22050, 1, 440.0, 0.1);
  auto started = start_beep_thread({layer, make_sound_file_decoder(), clock});
  ASSERT_TRUE(started);
  BeepHandle handle = std::move(*started);
  int calls_at_start = layer->output_calls();
  layer->on_output_call([&] { clock->advance(2000ms); });
  ::testing::internal::CaptureStderr();
  // All asked for at once: the first one's wait moves the clock on.
  const Instant asked = clock->now();
  for (int i = 0; i < 5; ++i) handle.send(PlayRequest{0.5f, 1.0f, SoundId::kCensor, asked});
  auto name = load_custom_sound(handle, path.string());
  std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(name.value_or("failed"), "ding.wav");
  EXPECT_EQ(layer->output_calls() - calls_at_start, 1);
  EXPECT_TRUE(layer->played().empty());
  std::string line = "[beep] " + std::string(kBeepTooLateText) + "\n";
  std::string five;
  for (int i = 0; i < 5; ++i) five += line;
  EXPECT_EQ(lines, five);
  // A beep asked for now is heard.
  layer->on_output_call(nullptr);
  handle.send(PlayRequest{0.5f, 1.0f, SoundId::kCustom, clock->now()});
  EXPECT_TRUE(load_custom_sound(handle, path.string()));
  ASSERT_EQ(layer->played().size(), 1u);
  EXPECT_TRUE(layer->played()[0].detached);
}

TEST(BeepThread, FailedPlayWritesOneBracketedLine) {
  auto layer = std::make_shared<test::FakeAudioLayer>();
  layer->set_outputs({{"a", "Speakers"}}, "a");
  auto started = start_beep_thread({layer, make_sound_file_decoder()});
  ASSERT_TRUE(started);
  ::testing::internal::CaptureStderr();
  {
    BeepHandle handle = std::move(*started);
    handle.send(PlayRequest{0.8f, 1.0f, SoundId::kCustom});
    handle.send(PlayRequest{0.0f, 1.0f, SoundId::kCustom});
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[beep] No custom sound has been chosen yet.\n");
}

// The handle joins its thread when destroyed; assigning onto one whose thread
// runs would end the process, so the type refuses assignment.
static_assert(std::is_move_constructible_v<BeepHandle>);
static_assert(!std::is_move_assignable_v<BeepHandle>);

TEST(BeepHandle, LoadWithoutAThreadSaysSo) {
  BeepHandle empty;
  EXPECT_EQ(load_custom_sound(empty, "x.wav").error().outermost(),
            "The audio thread is not running");
}

}  // namespace
}  // namespace qb
