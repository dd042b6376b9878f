// The session commands in-process, with their real threads (capture,
// transcriber, pump, sound) over the in-memory audio layer and a scripted
// recogniser, so that the thread sanitizer sees them.
#include "lib/session_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/setup.h"
#include "support/recording_host.h"
#include "support/sparse_model.h"
#include "support/temp_dir.h"
#include "support/test_setup.h"
#include "support/wait.h"
#include "transcribe/scripted_model.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Generous: passes are paced in real time and a loaded machine is slow.
constexpr auto kWait = 60s;

// A session's threads are joined when it is destroyed; assigning onto one
// whose threads run would end the process, so the type refuses assignment.
static_assert(std::is_move_constructible_v<ActiveSession>);
static_assert(!std::is_move_assignable_v<ActiveSession>);

class SessionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_->set_outputs({{"speakers", "Speakers"}}, "speakers");
    layer_->set_inputs({{"mic", "Microphone"}}, "mic");
    auto made = setup_app(test::test_setup_options(dir_.path(), layer_));
    ASSERT_TRUE(made) << made.error().outermost();
    state_ = std::move(*made);
    // start_session wants the chosen model installed; the script does not read it.
    test::install_sparse_model(dir_.path());
  }

  void script(std::vector<ScriptedPass> passes) {
    auto model = make_scripted_model(std::move(passes));
    state_->load_model = [model](const fs::path&) -> Result<std::shared_ptr<const SpeechModel>> {
      return model;
    };
  }

  // 1.2 s of a voice-loud tone into the microphone, as the device would deliver it.
  void speak() {
    constexpr int kRate = 48000;
    std::vector<float> block(kRate / 50);
    for (std::size_t n = 0; n < 60; ++n) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        double t = static_cast<double>(n * block.size() + i) / kRate;
        block[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * t));
      }
      ASSERT_TRUE(layer_->deliver_f32(block));
    }
  }

  std::vector<json> payloads(const std::string& name) const {
    std::vector<json> found;
    for (const auto& e : host_.events()) {
      if (e.name == name) found.push_back(json::parse(e.payload));
    }
    return found;
  }

  test::TempDir dir_;
  std::shared_ptr<test::FakeAudioLayer> layer_ = std::make_shared<test::FakeAudioLayer>();
  std::unique_ptr<AppState> state_;
  test::RecordingHost host_;
};

TEST_F(SessionCommandsTest, SlipsAreCountedBeepedDismissedAndStored) {
  script({{{"Oh shit, shit."}}});
  auto started = start_session(*state_, &host_, "  walk ");
  ASSERT_TRUE(started) << started.error().outermost();
  EXPECT_EQ(started->name, "walk");
  EXPECT_EQ(started->device, "Microphone");
  EXPECT_TRUE(started->listening);
  EXPECT_TRUE(layer_->input_running());

  speak();
  ASSERT_TRUE(host_.wait_for("qb://transcript", kWait));
  auto slips = payloads("qb://slip");
  ASSERT_EQ(slips.size(), 2u);
  EXPECT_EQ(slips[1]["total"], 2);
  auto running = session_snapshot(*state_);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->total, 2u);
  // Two slips at once, within the cool-down: one beep.
  test::wait_until([&] { return !layer_->played().empty(); }, kWait, "the beep");

  auto dismissed = dismiss_slip(*state_, "shit");
  ASSERT_TRUE(dismissed) << dismissed.error().outermost();
  EXPECT_EQ(dismissed->total, 1u);
  EXPECT_TRUE(dismissed->listening);

  auto stopped = stop_session(*state_);
  ASSERT_TRUE(stopped) << stopped.error().outermost();
  EXPECT_EQ(stopped->name, "walk");
  EXPECT_EQ(stopped->total, 1u);
  EXPECT_FALSE(stopped->listening);
  EXPECT_EQ(stopped->device, "");
  EXPECT_FALSE(layer_->input_running());
  EXPECT_FALSE(session_snapshot(*state_));
  ASSERT_FALSE(host_.events().empty());
  EXPECT_EQ(host_.events().back().name, "qb://stopped");
  EXPECT_EQ(layer_->played().size(), 1u);

  // The record keeps one slip and the offset of one slip: the dismissed one's is gone.
  json stats = json::parse(test::read_file(dir_ / "stats.json"));
  ASSERT_EQ(stats["sessions"].size(), 1u);
  EXPECT_EQ(stats["sessions"][0]["counts"], (json{{"shit", 1}}));
  EXPECT_EQ(stats["sessions"][0]["slip_offsets"].size(), 1u);
  json words = json::parse(test::read_file(dir_ / "wordlist.json"));
  EXPECT_EQ(words["allowed"], json::array({"shit"}));
}

TEST_F(SessionCommandsTest, AWorkerFailureReleasesTheSessionOnTheMainThread) {
  script({std::nullopt});
  ASSERT_TRUE(start_session(*state_, &host_, "broken"));
  speak();
  ASSERT_TRUE(host_.wait_for("qb://stopped", kWait));
  ASSERT_TRUE(host_.wait_for_dispatch(kWait));
  auto events = host_.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].name, "qb://error");
  EXPECT_EQ(events[events.size() - 2].payload, R"("The speech model failed on a chunk of audio")");

  // Until the main thread runs the release, the session stays registered.
  EXPECT_TRUE(session_running(*state_));
  host_.run_dispatched();
  EXPECT_FALSE(session_running(*state_));
  EXPECT_FALSE(layer_->input_running());
  auto stopped = stop_session(*state_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().outermost(), "No session is running.");
  EXPECT_FALSE(fs::exists(dir_ / "stats.json"));

  auto again = start_session(*state_, &host_, "again");
  ASSERT_TRUE(again) << again.error().outermost();
  EXPECT_TRUE(layer_->input_running());
  ASSERT_TRUE(stop_session(*state_));
  EXPECT_FALSE(layer_->input_running());
}

TEST_F(SessionCommandsTest, AReleaseAfterTheUserStoppedLeavesTheNextSessionAlone) {
  script({std::nullopt});
  ASSERT_TRUE(start_session(*state_, &host_, "first"));
  speak();
  ASSERT_TRUE(host_.wait_for_dispatch(kWait));
  // The user stopped it (and started another) before the release ran.
  ASSERT_TRUE(stop_session(*state_));
  ASSERT_TRUE(start_session(*state_, &host_, "second"));
  host_.run_dispatched();
  auto running = session_snapshot(*state_);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->name, "second");
  EXPECT_TRUE(layer_->input_running());
  ASSERT_TRUE(stop_session(*state_));
}

TEST_F(SessionCommandsTest, StopRightAfterStartStoresNothing) {
  script({});
  ASSERT_TRUE(start_session(*state_, &host_, "quick"));
  auto again = start_session(*state_, &host_, "twice");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().outermost(), "A session is already running.");
  auto stopped = stop_session(*state_);
  ASSERT_TRUE(stopped) << stopped.error().outermost();
  EXPECT_EQ(stopped->total, 0u);
  EXPECT_TRUE(stopped->top.empty());
  // stop_session waits for the pump, which says so once as it ends.
  auto events = host_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (test::EmittedEvent{"qb://stopped", "null"}));
  EXPECT_FALSE(fs::exists(dir_ / "stats.json"));
  EXPECT_FALSE(layer_->input_running());
}

TEST_F(SessionCommandsTest, ACaptureThatFailsStopsTheWorkerAndRegistersNothing) {
  script({});
  layer_->fail_input_at(test::FakeAudioLayer::InputStep::kStart, "the device is busy");
  auto started = start_session(*state_, &host_, "x");
  ASSERT_FALSE(started);
  EXPECT_FALSE(session_running(*state_));
  EXPECT_TRUE(host_.events().empty());
}

}  // namespace
}  // namespace qb
