// The capture on a real headless sound server while the server changes under
// it: a killed stream, a server that dies and one started again at its socket,
// a move to a monitor. What is judged is what reaches the audio channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audio/capture.h"
#include "platform/pulse_audio.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// Generous: a lost input is tried again once a second for 10 s.
constexpr auto kNewsWait = 60s;

class CapturePulseTest : public ::testing::Test {
 protected:
  Result<Capture> start(std::optional<std::string> wanted, bool gives_up) {
    auto [tx, rx] = make_channel<AudioBlock>();
    audio_ = std::move(rx);
    CaptureWatch watch;
    watch.on_news = [this](CaptureNews item) {
      std::lock_guard lock(mutex_);
      news_.push_back(std::move(item));
    };
    if (gives_up) watch.give_up_after = 10s;
    return start_capture(layer_, std::move(wanted), std::move(tx), gain_, std::move(watch));
  }

  std::vector<CaptureNews> news() {
    std::lock_guard lock(mutex_);
    return news_;
  }
  void wait_for_news(std::size_t count, const std::string& what) {
    test::wait_until([&] { return news().size() >= count; }, kNewsWait, what);
  }

  // Drains the audio channel into `heard_`; true once a loud sample came.
  bool heard_loud() {
    while (auto block = audio_.try_recv())
      heard_.insert(heard_.end(), block->begin(), block->end());
    return test::loud_span(heard_, 0.1f).has_value();
  }

  // Plays a tone into the microphone (`device` "speakers": on the speakers)
  // and says whether any of it reached the capture; only the samples that
  // came after this call are judged.
  void play_tone(const std::string& device = "mic_feed") {
    while (audio_.try_recv()) {
    }
    heard_.clear();
    auto tone = dir_ / "tone.wav";
    test::make_tone_wav(tone, 48000, 1, 600.0, 0.6);
    server_.play(tone, device);
  }

  test::TempDir dir_;
  test::PulseServer server_;
  std::shared_ptr<AudioLayer> layer_ = make_pulse_audio_layer({"Quibbet test", server_.address()});
  std::shared_ptr<std::atomic<std::uint32_t>> gain_ =
      std::make_shared<std::atomic<std::uint32_t>>(100);
  Receiver<AudioBlock> audio_;
  std::mutex mutex_;
  std::vector<CaptureNews> news_;
  std::vector<float> heard_;
};

TEST_F(CapturePulseTest, AKilledStreamIsOpenedAgainAndHearsAgain) {
  auto capture = start(std::nullopt, true);
  ASSERT_TRUE(capture) << capture.error().outermost();
  test::wait_until([&] { return server_.record_stream_of("Quibbet test") >= 0; }, 30s,
                   "the record stream on the server");
  int killed = server_.record_stream_of("Quibbet test");
  testing::internal::CaptureStderr();
  server_.kill_record_stream(killed);
  wait_for_news(2, "the loss and the return");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[audio] input stream error: Entity killed\n"
            "[audio] input stream back: capturing Microphone\n");
  auto told = news();
  ASSERT_TRUE(std::holds_alternative<CaptureLost>(told[0]));
  EXPECT_EQ(std::get<CaptureLost>(told[0]).cause, "Entity killed");
  ASSERT_TRUE(std::holds_alternative<CaptureBack>(told[1]));
  EXPECT_GE(std::get<CaptureBack>(told[1]).at - std::get<CaptureLost>(told[0]).at, 900ms);
  EXPECT_EQ(capture->device_name(), "Microphone");
  int again = server_.record_stream_of("Quibbet test");
  EXPECT_GE(again, 0);
  EXPECT_NE(again, killed);

  play_tone();
  test::wait_until([&] { return heard_loud(); }, 30s, "the tone through the new stream");
}

TEST_F(CapturePulseTest, AServerStartedAgainAtTheSameSocketIsCapturedAgain) {
  auto capture = start(std::nullopt, true);
  ASSERT_TRUE(capture) << capture.error().outermost();
  server_.signal(SIGKILL);
  wait_for_news(1, "the loss");
  ASSERT_TRUE(std::holds_alternative<CaptureLost>(news()[0]));
  EXPECT_EQ(std::get<CaptureLost>(news()[0]).cause, "Connection terminated");
  server_.start_again();
  wait_for_news(2, "the return on the new server");
  ASSERT_TRUE(std::holds_alternative<CaptureBack>(news()[1]));
  EXPECT_GE(server_.record_stream_of("Quibbet test"), 0);
  play_tone();
  test::wait_until([&] { return heard_loud(); }, 30s, "the tone on the new server");
}

TEST_F(CapturePulseTest, AMoveToAMonitorIsALossAndWithoutAMicrophoneItGivesUp) {
  auto capture = start(std::nullopt, true);
  ASSERT_TRUE(capture) << capture.error().outermost();
  // The server's only default left is the speakers' monitor.
  server_.pactl("set-default-source speakers.monitor");
  wait_for_news(1, "the loss");
  EXPECT_EQ(capture->level(), 0.0f);
  play_tone("speakers");
  wait_for_news(2, "the capture giving up");
  auto told = news();
  ASSERT_TRUE(std::holds_alternative<CaptureLost>(told[0]));
  ASSERT_TRUE(std::holds_alternative<CaptureGaveUp>(told[1]));
  const auto& gave_up = std::get<CaptureGaveUp>(told[1]);
  EXPECT_EQ(gave_up.lost_at, std::get<CaptureLost>(told[0]).at);
  EXPECT_NE(gave_up.cause.find("Monitor of Speakers"), std::string::npos) << gave_up.cause;
  // Nothing of what the speakers played was taken for speech.
  EXPECT_FALSE(heard_loud());
  EXPECT_EQ(server_.record_stream_of("Quibbet test"), -1);
}

TEST_F(CapturePulseTest, TheChosenMicrophoneIsOpenedAgainWhenTheDefaultIsAMonitor) {
  auto capture = start(std::string("Microphone"), true);
  ASSERT_TRUE(capture) << capture.error().outermost();
  server_.pactl("set-default-source speakers.monitor");
  wait_for_news(2, "the loss and the return");
  ASSERT_TRUE(std::holds_alternative<CaptureBack>(news()[1]));
  EXPECT_EQ(capture->device_name(), "Microphone");
  play_tone();
  test::wait_until([&] { return heard_loud(); }, 30s, "the tone from the chosen microphone");
}

TEST_F(CapturePulseTest, AMoveToAnotherMicrophoneRenamesTheCapture) {
  server_.add_microphone("desk_mic", "Desk-Microphone");
  auto capture = start(std::nullopt, true);
  ASSERT_TRUE(capture) << capture.error().outermost();
  test::wait_until([&] { return server_.record_stream_of("Quibbet test") >= 0; }, 30s,
                   "the record stream on the server");
  server_.pactl("move-source-output " + std::to_string(server_.record_stream_of("Quibbet test")) +
                " desk_mic");
  test::wait_until([&] { return capture->device_name() == "Desk-Microphone"; }, 30s,
                   "the capture naming the microphone it was moved to");
  play_tone();
  test::wait_until([&] { return heard_loud(); }, 30s, "the tone from the other microphone");
  EXPECT_TRUE(news().empty());
}

// A level check never gives up: it reads 0 while nothing is captured and
// comes back by itself with the microphone, however long that takes. (The
// meter shows the latest block only, so the tone itself is judged by what
// reached the capture.)
TEST_F(CapturePulseTest, WithoutAWindowTheCaptureKeepsTryingUntilTheMicrophoneIsBack) {
  auto capture = start(std::nullopt, false);
  ASSERT_TRUE(capture) << capture.error().outermost();
  play_tone();
  test::wait_until([&] { return heard_loud(); }, 30s, "the tone");
  server_.signal(SIGKILL);
  wait_for_news(1, "the loss");
  EXPECT_EQ(capture->level(), 0.0f);
  // Past the session's window: still trying.
  auto lost_at = std::get<CaptureLost>(news()[0]).at;
  test::wait_until([&] { return std::chrono::steady_clock::now() > lost_at + 11s; }, 30s,
                   "11 s after the loss");
  EXPECT_EQ(news().size(), 1u);
  server_.start_again();
  wait_for_news(2, "the return");
  ASSERT_TRUE(std::holds_alternative<CaptureBack>(news()[1]));
  play_tone();
  test::wait_until([&] { return heard_loud(); }, 30s, "the tone through the new stream");
}

// A microphone that goes quiet without an error: the server stopped (SIGSTOP),
// or its source suspended.
enum class Quiet { kServerStopped, kSourceSuspended };

struct QuietCase {
  Quiet how;
  std::string cause;
  friend void PrintTo(const QuietCase& c, std::ostream* out) {
    *out << (c.how == Quiet::kServerStopped ? "stopped server" : "suspended source");
  }
};

// Holds the microphone quiet the case's way for its lifetime.
class QuietMicrophone {
 public:
  QuietMicrophone(const test::PulseServer& server, Quiet how) {
    if (how == Quiet::kServerStopped) {
      pause_.emplace(server);
    } else {
      suspension_.emplace(server);
    }
  }

 private:
  std::optional<test::ServerPause> pause_;
  std::optional<test::SourceSuspension> suspension_;
};

class CaptureQuietTest : public CapturePulseTest,
                         public ::testing::WithParamInterface<QuietCase> {};

// The level check's capture (it never gives up): lost from its last block,
// reading 0 meanwhile, and back by itself once the microphone goes on.
TEST_P(CaptureQuietTest, IsALossFromTheLastBlockAndTheInputIsBackWhenItGoesOn) {
  auto capture = start(std::nullopt, false);
  ASSERT_TRUE(capture) << capture.error().outermost();
  play_tone();
  test::wait_until([&] { return heard_loud(); }, 30s, "the tone");
  testing::internal::CaptureStderr();
  auto began = std::chrono::steady_clock::now();
  std::optional<QuietMicrophone> quiet(std::in_place, server_, GetParam().how);
  wait_for_news(1, "the loss");
  ASSERT_TRUE(std::holds_alternative<CaptureLost>(news()[0]));
  const CaptureLost lost = std::get<CaptureLost>(news()[0]);
  EXPECT_EQ(lost.cause, GetParam().cause);
  // Its last block: before a quiet of 2 s could be noticed.
  EXPECT_LT(lost.at, began + 1500ms);
  EXPECT_EQ(capture->level(), 0.0f);

  auto resumed = std::chrono::steady_clock::now();
  quiet.reset();
  wait_for_news(2, "the return");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[audio] input stream error: " + GetParam().cause +
                     "\n[audio] input stream back: capturing Microphone\n");
  ASSERT_TRUE(std::holds_alternative<CaptureBack>(news()[1]));
  EXPECT_GE(std::get<CaptureBack>(news()[1]).at, resumed);
  play_tone();
  test::wait_until([&] { return heard_loud(); }, 30s, "the tone after the quiet");
}

// A session's capture whose microphone stays quiet past the window gives up;
// the loss it names is from the last block.
TEST_P(CaptureQuietTest, ASessionsCaptureGivesUpWhenTheQuietOutlastsItsWindow) {
  auto capture = start(std::nullopt, true);
  ASSERT_TRUE(capture) << capture.error().outermost();
  test::wait_until([&] { return server_.record_stream_of("Quibbet test") >= 0; }, 30s,
                   "the record stream on the server");
  auto began = std::chrono::steady_clock::now();
  {
    QuietMicrophone quiet(server_, GetParam().how);
    wait_for_news(2, "the capture giving up");
  }
  auto told = news();
  ASSERT_TRUE(std::holds_alternative<CaptureLost>(told[0]));
  ASSERT_TRUE(std::holds_alternative<CaptureGaveUp>(told[1]));
  const auto& lost = std::get<CaptureLost>(told[0]);
  const auto& gave_up = std::get<CaptureGaveUp>(told[1]);
  EXPECT_EQ(gave_up.lost_at, lost.at);
  EXPECT_EQ(gave_up.cause, GetParam().cause);
  EXPECT_LT(lost.at, began + 1500ms);
  EXPECT_GE(std::chrono::steady_clock::now() - lost.at, 10s);
  EXPECT_EQ(server_.record_stream_of("Quibbet test"), -1);
}

INSTANTIATE_TEST_SUITE_P(Ways, CaptureQuietTest,
                         ::testing::Values(QuietCase{Quiet::kServerStopped,
                                                     "no sound came from the input for 2 seconds"},
                                           QuietCase{Quiet::kSourceSuspended,
                                                     "the sound server suspended the input"}),
                         [](const auto& info) {
                           return info.param.how == Quiet::kServerStopped
                                      ? std::string("ServerStopped")
                                      : std::string("SourceSuspended");
                         });

}  // namespace
}  // namespace qb
