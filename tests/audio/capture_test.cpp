// The capture thread over the in-memory device layer: which device it opens,
// how each failure reads, and what reaches the audio channel.
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "support/fake_audio_layer.h"
#include "support/wait.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::FakeAudioLayer;
using InputStep = FakeAudioLayer::InputStep;

std::shared_ptr<std::atomic<std::uint32_t>> unity_gain() {
  return std::make_shared<std::atomic<std::uint32_t>>(static_cast<std::uint32_t>(kGainCellScale));
}

class CaptureTest : public ::testing::Test {
 protected:
  // Two microphones, the second the default, unless a test sets its own.
  void SetUp() override {
    layer_->set_inputs({{"usb", "USB Mic"}, {"builtin", "Built-in Microphone"}}, "builtin");
  }

  Result<Capture> start(std::optional<std::string> wanted) {
    auto [tx, rx] = make_channel<AudioBlock>();
    audio_ = std::move(rx);
    return start_capture(layer_, std::move(wanted), std::move(tx), unity_gain());
  }

  // A capture of the default input whose news is kept, for `news_after`.
  Result<Capture> start_watched(std::chrono::seconds give_up_after) {
    auto [tx, rx] = make_channel<AudioBlock>();
    audio_ = std::move(rx);
    CaptureWatch watch{.on_news =
                           [this](CaptureNews item) {
                             std::lock_guard lock(news_mutex_);
                             news_.push_back(std::move(item));
                           },
                       .give_up_after = give_up_after};
    return start_capture(layer_, std::nullopt, std::move(tx), unity_gain(), std::move(watch));
  }
  // The capture's news, once at least `count` items have come.
  std::vector<CaptureNews> news_after(std::size_t count, const std::string& what) {
    test::wait_until(
        [&] {
          std::lock_guard lock(news_mutex_);
          return news_.size() >= count;
        },
        30s, what);
    std::lock_guard lock(news_mutex_);
    return news_;
  }

  // Delivers `block` until the capture has told `count` items of news: a
  // stream opened again is found however late, and counts once it is heard.
  std::vector<CaptureNews> feed_until_news(std::size_t count, const std::vector<float>& block,
                                           const std::string& what) {
    test::wait_until(
        [&] {
          layer_->deliver_f32(block);
          std::lock_guard lock(news_mutex_);
          return news_.size() >= count;
        },
        30s, what);
    std::lock_guard lock(news_mutex_);
    return news_;
  }

  std::shared_ptr<FakeAudioLayer> layer_ = std::make_shared<FakeAudioLayer>();
  Receiver<AudioBlock> audio_;
  std::mutex news_mutex_;
  std::vector<CaptureNews> news_;
};

TEST_F(CaptureTest, ChoosesTheWantedDeviceByExactNameElseTheDefault) {
  struct Case {
    const char* label;
    std::optional<std::string> wanted;
    std::string captured_id;
    std::string captured_name;
  };
  const Case cases[] = {
      {"no wish", std::nullopt, "builtin", "Built-in Microphone"},
      {"exact name", "USB Mic", "usb", "USB Mic"},
      {"name differing in case", "usb mic", "builtin", "Built-in Microphone"},
      {"unknown name", "Headset", "builtin", "Built-in Microphone"},
      {"empty name", "", "builtin", "Built-in Microphone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto capture = start(c.wanted);
    ASSERT_TRUE(capture) << capture.error().outermost();
    EXPECT_EQ(capture->device_name(), c.captured_name);
    ASSERT_TRUE(layer_->opened_input());
    EXPECT_EQ(layer_->opened_input()->id, c.captured_id);
  }
}

TEST_F(CaptureTest, TwoDevicesOfOneNameGiveTheFirstAndAnUnreadableNameIsPassedOver) {
  layer_->set_inputs({{"nameless", std::nullopt}, {"first", "Mic"}, {"second", "Mic"}}, "second");
  auto capture = start("Mic");
  ASSERT_TRUE(capture) << capture.error().outermost();
  EXPECT_EQ(layer_->opened_input()->id, "first");
  EXPECT_EQ(capture->device_name(), "Mic");
}

TEST_F(CaptureTest, ADefaultWhoseNameCannotBeReadIsUnknownInput) {
  layer_->set_inputs({{"nameless", std::nullopt}}, "nameless");
  auto capture = start(std::nullopt);
  ASSERT_TRUE(capture) << capture.error().outermost();
  EXPECT_EQ(capture->device_name(), "Unknown input");
}

TEST_F(CaptureTest, OpeningFailuresReadAsTheUserSeesThem) {
  struct Case {
    const char* label;
    InputStep step;
    SampleFormat format;
    std::uint32_t rate;
    std::vector<std::string> chain;  // innermost first
  };
  const Case cases[] = {
      {"no config",
       InputStep::kConfig,
       SampleFormat::kF32,
       48000,
       {"no format", "Microphone reported no usable input format"}},
      {"rate 0",
       InputStep::kNone,
       SampleFormat::kF32,
       0,
       {"the device reported a sample rate of 0", "Microphone reported no usable input format"}},
      {"I32",
       InputStep::kNone,
       SampleFormat::kI32,
       48000,
       {"Unsupported microphone sample format: I32"}},
      {"F64",
       InputStep::kNone,
       SampleFormat::kF64,
       48000,
       {"Unsupported microphone sample format: F64"}},
      {"U8",
       InputStep::kNone,
       SampleFormat::kU8,
       48000,
       {"Unsupported microphone sample format: U8"}},
      {"build",
       InputStep::kBuild,
       SampleFormat::kF32,
       48000,
       {"no stream", "Could not open the microphone"}},
      {"start",
       InputStep::kStart,
       SampleFormat::kI16,
       44100,
       {"no start", "Could not start the microphone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    layer_->set_inputs({{"mic", "Mic"}}, "mic", {1, c.rate, c.format});
    layer_->fail_input_at(c.step, c.chain.front());
    auto capture = start(std::nullopt);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().chain(), c.chain);
    // Nothing stays open, and the thread let go of the audio sender.
    EXPECT_FALSE(layer_->input_running());
    RecvStatus status{};
    EXPECT_FALSE(audio_.recv_for(1s, &status));
    EXPECT_EQ(status, RecvStatus::kClosed);
  }
}

TEST_F(CaptureTest, NoDefaultAndNoMatchMeansNoMicrophone) {
  for (auto wanted : {std::optional<std::string>(), std::optional<std::string>("USB Mic")}) {
    layer_->set_inputs(
        wanted ? std::vector<AudioDeviceInfo>{{"other", "Other"}} : std::vector<AudioDeviceInfo>{},
        std::nullopt);
    auto capture = start(wanted);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().outermost(),
              "No microphone found. Check your system's sound settings.");
  }
}

TEST_F(CaptureTest, BlocksReachTheChannelAt16kHzAndStopEndsThem) {
  layer_->set_inputs({{"mic", "Mic"}}, "mic", {2, 48000, SampleFormat::kF32});
  auto capture = start(std::nullopt);
  ASSERT_TRUE(capture) << capture.error().outermost();
  ASSERT_TRUE(layer_->input_running());

  // 100 ms of stereo at 48 kHz, full scale on one channel.
  std::vector<float> block(2 * 4800);
  for (std::size_t i = 0; i < block.size(); i += 2) block[i] = 1.0f;
  ASSERT_TRUE(layer_->deliver_f32(block));
  RecvStatus status{};
  auto received = audio_.recv_for(5s, &status);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->size(), 1600u);
  EXPECT_EQ(capture->level(), 0.5f);  // the silent channel halves the mono peak

  capture->stop();
  // The stream is gone: no callback can run, and the channel is closed.
  EXPECT_FALSE(layer_->input_running());
  EXPECT_FALSE(layer_->deliver_f32(block));
  EXPECT_FALSE(audio_.recv_for(1s, &status));
  EXPECT_EQ(status, RecvStatus::kClosed);
  capture->stop();  // a second stop is harmless
}

TEST_F(CaptureTest, StopWhileBlocksFlowEndsTheCallbacks) {
  auto capture = start(std::nullopt);
  ASSERT_TRUE(capture);
  std::atomic<int> delivered{0};
  // The layer's own thread, delivering until the stream is gone.
  std::thread feeder([&] {
    std::vector<float> block(480, 0.5f);
    while (layer_->deliver_f32(block)) ++delivered;
  });
  test::wait_until([&] { return delivered.load() >= 20; }, 30s, "20 blocks from the layer");
  EXPECT_EQ(capture->level(), 0.5f);
  capture->stop();
  EXPECT_FALSE(layer_->input_running());
  feeder.join();
  std::size_t received = 0;
  while (audio_.recv()) ++received;  // ends: the converter's sender is gone
  EXPECT_EQ(received, static_cast<std::size_t>(delivered.load()));
}

TEST_F(CaptureTest, AStopWakesTheWaitingThread) {
  auto capture = start(std::nullopt);
  ASSERT_TRUE(capture) << capture.error().outermost();
  // The thread has answered and now only waits; the stop alone must wake it.
  auto stopped = std::async(std::launch::async, [&] { capture->stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready)
      << "stop() did not return: nothing woke the capture thread";
  EXPECT_FALSE(layer_->input_running());
}

TEST_F(CaptureTest, DestroyingACaptureStopsItsStream) {
  {
    auto capture = start(std::nullopt);
    ASSERT_TRUE(capture);
    EXPECT_TRUE(layer_->input_running());
    // A moved-from capture owns nothing; the new owner stops the stream.
    Capture moved = std::move(*capture);
    EXPECT_TRUE(layer_->input_running());
  }
  EXPECT_FALSE(layer_->input_running());
  // The device can be opened again once the first capture is gone.
  auto again = start(std::nullopt);
  EXPECT_TRUE(again) << again.error().outermost();
}

// A lost stream is opened again a second later on the same device; the
// session hears of both (the return with the new stream's first block), and
// blocks flow on the one audio channel again.
TEST_F(CaptureTest, AStreamErrorWritesOneLineAndTheInputIsOpenedAgain) {
  auto capture = start_watched(10s);
  ASSERT_TRUE(capture);
  std::vector<float> block(480, 0.25f);
  ASSERT_TRUE(layer_->deliver_f32(block));
  EXPECT_EQ(capture->level(), 0.25f);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(layer_->deliver_error("device unplugged"));
  auto lost = news_after(1, "the loss");
  EXPECT_EQ(capture->level(), 0.0f);
  auto before_feed = std::chrono::steady_clock::now();
  auto news = feed_until_news(2, block, "the return");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[audio] input stream error: device unplugged\n"
            "[audio] input stream back: capturing Built-in Microphone\n");
  ASSERT_TRUE(std::holds_alternative<CaptureLost>(news[0]));
  EXPECT_EQ(std::get<CaptureLost>(news[0]).cause, "device unplugged");
  ASSERT_TRUE(std::holds_alternative<CaptureBack>(news[1]));
  EXPECT_GE(std::get<CaptureBack>(news[1]).at, before_feed);
  EXPECT_TRUE(layer_->input_running());
  EXPECT_EQ(layer_->opened_input()->id, "builtin");
  // The block before the loss, then those through the new stream.
  RecvStatus status{};
  EXPECT_TRUE(audio_.recv_for(5s, &status));
  EXPECT_TRUE(audio_.recv_for(5s, &status));
}

// An input that delivers nothing, without an error, is lost from its last
// block once 2 s have passed, and back with the first block of the input
// opened again.
TEST_F(CaptureTest, AnInputThatGoesQuietIsLostFromItsLastBlock) {
  auto capture = start_watched(10s);
  ASSERT_TRUE(capture);
  std::vector<float> block(480, 0.25f);
  testing::internal::CaptureStderr();
  auto before_block = std::chrono::steady_clock::now();
  ASSERT_TRUE(layer_->deliver_f32(block));
  auto after_block = std::chrono::steady_clock::now();
  auto lost_news = news_after(1, "the loss of the quiet input");
  auto seen = std::chrono::steady_clock::now();
  ASSERT_TRUE(std::holds_alternative<CaptureLost>(lost_news[0]));
  const auto& lost = std::get<CaptureLost>(lost_news[0]);
  EXPECT_EQ(lost.cause, "no sound came from the input for 2 seconds");
  EXPECT_GE(lost.at, before_block);
  EXPECT_LE(lost.at, after_block);
  EXPECT_GE(seen - lost.at, kNoAudioLimit);
  EXPECT_EQ(capture->level(), 0.0f);

  auto news = feed_until_news(2, block, "the return");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[audio] input stream error: no sound came from the input for 2 seconds\n"
            "[audio] input stream back: capturing Built-in Microphone\n");
  ASSERT_TRUE(std::holds_alternative<CaptureBack>(news[1]));
  EXPECT_GE(std::get<CaptureBack>(news[1]).at - lost.at, kNoAudioLimit + kReopenInterval);
  EXPECT_EQ(capture->level(), 0.25f);
}

// An input that opens again but brings no block is not back: with nothing
// heard, the session's capture gives up when its window has passed, counted
// from the capture's start.
TEST_F(CaptureTest, AnInputThatOpensButStaysQuietGivesUpAfterItsWindow) {
  auto started = std::chrono::steady_clock::now();
  auto capture = start_watched(5s);
  ASSERT_TRUE(capture);
  auto news = news_after(2, "the capture giving up");
  ASSERT_EQ(news.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<CaptureLost>(news[0]));
  ASSERT_TRUE(std::holds_alternative<CaptureGaveUp>(news[1]));
  const auto& lost = std::get<CaptureLost>(news[0]);
  EXPECT_GE(lost.at, started);
  EXPECT_EQ(std::get<CaptureGaveUp>(news[1]).lost_at, lost.at);
  EXPECT_EQ(std::get<CaptureGaveUp>(news[1]).cause, "no sound came from the input for 2 seconds");
  EXPECT_GE(layer_->input_streams_built(), 2) << "the input was opened again";
  EXPECT_FALSE(layer_->input_running());
}

// Without a device to open, a session's capture gives up when its window has
// passed; the loss it names is the first one.
TEST_F(CaptureTest, WithNothingToOpenTheCaptureGivesUpAfterItsWindow) {
  auto capture = start_watched(2s);
  ASSERT_TRUE(capture);
  layer_->set_inputs({}, std::nullopt);
  EXPECT_TRUE(layer_->deliver_error("device unplugged"));
  auto news = news_after(2, "the capture giving up");
  ASSERT_TRUE(std::holds_alternative<CaptureGaveUp>(news[1]));
  EXPECT_EQ(std::get<CaptureGaveUp>(news[1]).cause, "device unplugged");
  EXPECT_EQ(std::get<CaptureGaveUp>(news[1]).lost_at, std::get<CaptureLost>(news[0]).at);
  EXPECT_FALSE(layer_->input_running());
}

TEST(ListInputDevices, SkipsUnreadableNamesAndFlagsTheDefaultByName) {
  struct Case {
    const char* label;
    std::vector<AudioDeviceInfo> devices;
    std::optional<std::string> default_id;
    std::vector<InputDevice> rows;
    std::string json;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt, {}, "[]"},
      {"default second",
       {{"a", "A"}, {"x", std::nullopt}, {"b", "B \"quoted\""}},
       "b",
       {{"A", false}, {"B \"quoted\"", true}},
       R"([{"name":"A","isDefault":false},{"name":"B \"quoted\"","isDefault":true}])"},
      // Flagged by name: a twin of the default is flagged too.
      {"twins", {{"a", "Mic"}, {"b", "Mic"}}, "b", {{"Mic", true}, {"Mic", true}}, ""},
      {"unreadable default", {{"a", "A"}, {"x", std::nullopt}}, "x", {{"A", false}}, ""},
      {"no default", {{"a", "A"}}, std::nullopt, {{"A", false}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeAudioLayer layer;
    layer.set_inputs(c.devices, c.default_id);
    auto rows = list_input_devices(layer);
    EXPECT_EQ(rows, c.rows);
    if (!c.json.empty()) {
      EXPECT_EQ(input_devices_json(rows), c.json);
    }
  }
}

}  // namespace
}  // namespace qb
