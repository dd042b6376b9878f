// The microphone-test commands on a real AppState over the in-memory layer.
#include "lib/mic_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/setup.h"
#include "support/temp_dir.h"
#include "support/test_setup.h"

namespace qb {
namespace {

class MicCommandsTest : public ::testing::Test {
 protected:
  // There are two inputs and the built-in one is the default. Opening the USB one by name
  // therefore shows that the setting decides the device, not the default.
  void SetUp() override {
    layer_->set_outputs({{"speakers", "Speakers"}}, "speakers");
    layer_->set_inputs({{"usb", "USB Mic"}, {"builtin", "Built-in Microphone"}}, "builtin");
    auto made = setup_app(test::test_setup_options(dir_.path(), layer_));
    ASSERT_TRUE(made) << made.error().outermost();
    state_ = std::move(*made);
  }

  // Sets the preferred input by its display name, not its id, under the settings mutex.
  void want_device(std::optional<std::string> name) {
    std::unique_lock lock(state_->settings->mutex);
    state_->settings->value.input_device = std::move(name);
  }

  test::TempDir dir_;
  std::shared_ptr<test::FakeAudioLayer> layer_ = std::make_shared<test::FakeAudioLayer>();
  std::unique_ptr<AppState> state_;
};

TEST_F(MicCommandsTest, NothingRunningMeansLevelZeroAndStopIsFine) {
  EXPECT_EQ(mic_level(*state_), 0.0f);
  mic_test_stop(*state_);
  EXPECT_EQ(mic_level(*state_), 0.0f);
  EXPECT_FALSE(layer_->input_running());
}

TEST_F(MicCommandsTest, ATestCapturesTheChosenDeviceOnceAndReportsItsLevel) {
  want_device("USB Mic");
  auto name = mic_test_start(*state_);
  ASSERT_TRUE(name) << name.error().outermost();
  EXPECT_EQ(*name, "USB Mic");
  EXPECT_EQ(layer_->opened_input()->id, "usb");

  // 480 samples at -1.0 are full scale, so the metered level is exactly 1.0 even though the sign
  // is negative.
  std::vector<float> full_scale(480, -1.0f);
  ASSERT_TRUE(layer_->deliver_f32(full_scale));
  EXPECT_EQ(mic_level(*state_), 1.0f);

  // A second start answers the running test: the level it metered is still there.
  want_device(std::nullopt);
  // The device choice is cleared first, so getting USB Mic back shows that the running test is
  // reused rather than reopened.
  auto again = mic_test_start(*state_);
  ASSERT_TRUE(again) << again.error().outermost();
  EXPECT_EQ(*again, "USB Mic");
  EXPECT_EQ(mic_level(*state_), 1.0f);

  // The gain applies from the next block on.
  state_->input_gain->store(50);
  // With the gain stored as 50, the same full-scale block meters 0.5.
  ASSERT_TRUE(layer_->deliver_f32(full_scale));
  EXPECT_EQ(mic_level(*state_), 0.5f);

  // Stopping closes the input and brings the level back to zero, as in the idle case.
  mic_test_stop(*state_);
  EXPECT_FALSE(layer_->input_running());
  EXPECT_EQ(mic_level(*state_), 0.0f);
}

TEST_F(MicCommandsTest, AFailedTestLeavesTheSlotEmpty) {
  // With no inputs and no default, the start fails with the user-facing message.
  layer_->set_inputs({}, std::nullopt);
  auto name = mic_test_start(*state_);
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().outermost(), "No microphone found. Check your system's sound settings.");
  // The slot is read under its own mutex and must be empty after a failed start.
  std::lock_guard lock(state_->mic_test_mutex);
  EXPECT_FALSE(state_->mic_test);
}

TEST_F(MicCommandsTest, InputsListsTheDevicesWithTheDefaultFlagged) {
  // Devices come back by name in the layer's order, with only the default flagged.
  EXPECT_EQ(inputs(*layer_),
            (std::vector<InputDevice>{{"USB Mic", false}, {"Built-in Microphone", true}}));
  layer_->set_inputs({}, std::nullopt);
  EXPECT_TRUE(inputs(*layer_).empty());
}

}  // namespace
}  // namespace qb
