// setup_app's sound steps against the in-memory audio layer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/setup.h"
#include "support/app_setup_fixture.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

class SetupSoundTest : public test::AppSetupTest {};

TEST_F(SetupSoundTest, NoOutputDeviceEndsStartUpWithTheThreadsText) {
  ::testing::internal::CaptureStderr();
  auto state = setup();
  std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().outermost(),
            "Quibbet needs an audio output device to beep. No audio output device available for "
            "the beep");
  EXPECT_EQ(printed, "[beep] No audio output device available for the beep\n");
}

TEST_F(SetupSoundTest, SavedCustomSoundIsLoadedAndPlayedByTheThread) {
  layer_->set_outputs({{"a", "Speakers"}}, "a");
  auto path = dir_ / "saved.wav";
  test::make_tone_wav(path, 16000, 1, 500.0, 0.25);
  test::write_file(dir_ / "settings.json",
                   R"({"sound": "custom", "customSound": ")" + path.string() + R"("})");
  ::testing::internal::CaptureStderr();
  auto state = setup();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(state) << state.error().outermost();
  EXPECT_EQ((*state)->audio, layer_);
  (*state)->beep->send(PlayRequest{0.5f, 1.0f, SoundId::kCustom});
  (*state).reset();  // joins the sound thread after its queue is served
  auto played = layer_->played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].buffer.sample_rate, 16000u);
  EXPECT_EQ(played[0].buffer.samples->size(), 4000u);
}

TEST_F(SetupSoundTest, UnloadableCustomSoundOnlyWarns) {
  layer_->set_outputs({{"a", "Speakers"}}, "a");
  test::write_file(dir_ / "settings.json",
                   R"({"sound": "custom", "customSound": "/nowhere/x.wav"})");
  ::testing::internal::CaptureStderr();
  auto state = setup();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[beep] custom sound unavailable: Could not open /nowhere/x.wav\n");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->settings->value.sound, SoundId::kCustom);
  EXPECT_EQ((*state)->settings->value.custom_sound, "/nowhere/x.wav");
}

}  // namespace
}  // namespace qb
