// sounds, test_sound and set_custom_sound through the real development host,
// each host on a private headless sound server whose speakers are recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "beep/beep_player.h"
#include "beep/tone.h"
#include "support/devhost.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/sound_assertions.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class SoundCommandsE2e : public ::testing::Test {
 protected:
  std::unique_ptr<test::Devhost> start_host() {
    auto host = std::make_unique<test::Devhost>(
        dir_.path(), std::vector<std::string>{},
        std::vector<std::string>{"PULSE_SERVER=" + server_.address()});
    EXPECT_TRUE(host->started()) << host->stderr_text();
    return host;
  }
  // The pitch of the custom sound as test_sound plays it, over its first
  // `window` seconds of sound (pauses of a busy server not counted); 0 when
  // nothing was heard.
  double custom_sound_pitch(const test::Devhost& host, double window) {
    std::vector<float> sound = test::without_silences(
        recorder_.record_sound([&] { host.invoke("test_sound", R"({"sound":"custom"})"); }), 0.05f,
        test::MonitorRecorder::kRate);
    if (sound.empty()) return 0.0;
    const auto length = static_cast<std::size_t>(window * test::MonitorRecorder::kRate);
    return test::dominant_frequency(sound, 0, length, test::MonitorRecorder::kRate);
  }
  static std::string wait_for_stderr(const test::Devhost& host, const std::string& text) {
    std::string err;
    test::wait_until(
        [&] {
          err = host.stderr_text();
          return err.find(text) != std::string::npos;
        },
        30s, "\"" + text + "\" on the devhost's stderr");
    return err;
  }

  test::TempDir dir_;
  test::TempDir sounds_;
  test::PulseServer server_;
  test::MonitorRecorder recorder_{server_.address()};
};

TEST(SoundStartup, NoOutputDeviceEndsTheProgram) {
  test::PulseServer empty(test::PulseServer::Devices::kNone);
  test::TempDir dir;
  auto result = test::run_devhost_to_exit({"--data-dir", dir.path().string()},
                                          {"PULSE_SERVER=" + empty.address()});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.stderr_text,
            "[beep] No audio output device available for the beep\n"
            "Quibbet failed to start: Quibbet needs an audio output device to beep. "
            "No audio output device available for the beep\n");
  EXPECT_EQ(result.stdout_text, "");
}

TEST_F(SoundCommandsE2e, SoundsListsTheCatalogue) {
  auto host = start_host();
  auto reply = host->invoke("sounds");
  ASSERT_EQ(reply.status, 200);
  ASSERT_EQ(reply.json().size(), 8u);
  // Keys in their order, rows in code order.
  EXPECT_TRUE(reply.body.starts_with(
      R"([{"id":"censor","label":"Classic censor","blurb":"The 1 kHz television tone."},)"));
  EXPECT_TRUE(reply.body.ends_with(
      R"({"id":"custom","label":"Custom file","blurb":"Any .wav or .mp3 on your machine."}])"));
}

TEST_F(SoundCommandsE2e, TestSoundPlaysAtLeastAtTheVolumeFloor) {
  test::write_file(dir_ / "settings.json", R"({"volume": 0.0, "beepLength": 0.5})");
  auto host = start_host();
  // Its level and how long it sounds, whatever pauses a busy server put into it.
  std::vector<float> sound = test::without_silences(recorder_.record_sound([&] {
    EXPECT_EQ(host->invoke("test_sound", R"({"sound":"censor"})").body, "null");
  }),
                                                    0.01f, test::MonitorRecorder::kRate);
  EXPECT_NEAR(test::held_peak(sound, 0.01), 0.15f, 0.02f);
  EXPECT_TRUE(test::heard_as_long_as_made(
      static_cast<double>(sound.size()) / test::MonitorRecorder::kRate, 0.275));
}

TEST_F(SoundCommandsE2e, CustomSoundIsChosenSavedAndPlayed) {
  auto host = start_host();
  // Nothing loaded yet: the reply is null and the sound thread says why nothing plays.
  EXPECT_EQ(host->invoke("test_sound", R"({"sound":"custom"})").body, "null");
  EXPECT_NE(wait_for_stderr(*host, "[beep] No custom sound has been chosen yet.\n")
                .find("[beep] No custom sound has been chosen yet.\n"),
            std::string::npos);

  auto path = sounds_ / "ding.wav";
  test::make_tone_wav(path, 22050, 1, 440.0, 0.3);
  auto reply = host->invoke("set_custom_sound", json{{"path", path.string()}}.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"("ding.wav")");
  json settings = json::parse(test::read_file(dir_ / "settings.json"));
  EXPECT_EQ(settings["sound"], "custom");
  EXPECT_EQ(settings["customSound"], path.string());

  // An unreadable file changes nothing; the earlier sound still plays.
  test::write_file(sounds_ / "notes.mp3", std::string(3000, 'x'));
  auto refused =
      host->invoke("set_custom_sound", json{{"path", (sounds_ / "notes.mp3").string()}}.dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"("That file isn't a sound Quibbet can read: Unrecognized format")");
  EXPECT_EQ(host->invoke("get_settings").json()["customSound"], path.string());

  EXPECT_NEAR(custom_sound_pitch(*host, 0.2), 440.0, 3.0);
}

TEST_F(SoundCommandsE2e, FailedSettingsWriteLeavesTheSettingsAsTheyWere) {
  auto host = start_host();
  // A folder where the temporary settings file must be written.
  std::filesystem::create_directory(dir_ / "settings.json.tmp");
  auto path = sounds_ / "horn.wav";
  test::make_tone_wav(path, 44100, 1, 600.0, 0.2);
  auto reply = host->invoke("set_custom_sound", json{{"path", path.string()}}.dump());
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, json("Could not write " + (dir_ / "settings.json.tmp").string()).dump());
  json settings = host->invoke("get_settings").json();
  EXPECT_EQ(settings["sound"], "censor");
  EXPECT_EQ(settings["customSound"], nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
  // The sound thread has decoded the file all the same.
  EXPECT_NEAR(custom_sound_pitch(*host, 0.1), 600.0, 3.0);
}

// test_sound pressed again and again while the sound server is stopped
// (SIGSTOP) answers each time at once; choosing a custom sound, and saving
// settings with one, answer while the server is still stopped, within 5 s:
// the beeps before them wait for the server once, for the first of them, and
// the rest are dropped unasked. Once the server goes on, none of the beeps
// asked for meanwhile sounds late: the next one is the only one.
TEST_F(SoundCommandsE2e, SoundCommandsAnswerForAStoppedServerAndNoBeepSoundsLate) {
  auto host = start_host();
  auto path = sounds_ / "ding.wav";
  test::make_tone_wav(path, 22050, 1, 440.0, 0.3);
  const double rate = test::MonitorRecorder::kRate;
  const std::size_t from = recorder_.samples().size();
  auto timed = [](const std::function<test::HttpAnswer()>& call, const char* what) {
    auto started = std::chrono::steady_clock::now();
    auto reply = call();
    // One wait of the layer (2 s) and the decoding: about 3.5 s at most;
    // the bound leaves room for a loaded machine under the sanitizers, and
    // beeps that each waited for the server would take tens of seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << what;
    return reply;
  };
  auto press = [&](int times) {
    for (int i = 0; i < times; ++i) {
      EXPECT_EQ(host->invoke("test_sound", R"({"sound":"censor"})").body, "null");
    }
  };
  {
    test::ServerPause pause(server_);
    press(20);
    auto chosen = timed(
        [&] {
          return host->invoke("set_custom_sound", json{{"path", path.string()}}.dump());
        },
        "set_custom_sound");
    EXPECT_EQ(chosen.status, 200) << chosen.body;
    EXPECT_EQ(chosen.body, R"("ding.wav")");
    const std::string late_line = "[beep] " + std::string(kBeepTooLateText) + "\n";
    const std::string err = host->stderr_text();
    std::size_t late = 0;
    for (std::size_t at = 0; (at = err.find(late_line, at)) != std::string::npos; ++at) ++late;
    EXPECT_EQ(late, 20u) << err;
    press(20);
    json settings = host->invoke("get_settings").json();
    EXPECT_EQ(settings["sound"], "custom");
    auto saved = timed(
        [&] {
          return host->invoke("save_settings", json{{"incoming", settings}}.dump());
        },
        "save_settings");
    EXPECT_EQ(saved.status, 200) << saved.body;
    // Every beep asked for is given up while the server is still stopped,
    // each with its line: none is kept to sound once it goes on.
    test::wait_until(
        [&] {
          const std::string err = host->stderr_text();
          std::size_t lines = 0;
          for (std::size_t at = 0; (at = err.find("[beep] ", at)) != std::string::npos; ++at) {
            ++lines;
          }
          return lines >= 40;
        },
        30s, "a [beep] line for each of the 40 beeps");
  }
  const double recorded = static_cast<double>(recorder_.samples().size() - from) / rate;
  EXPECT_EQ(host->invoke("test_sound", R"({"sound":"censor"})").body, "null");
  // Counted by how long the censor tone sounded since before the stop (a
  // busy server's pause neither splits a beep nor stretches it), and at the
  // level of one beep, which two at once would exceed.
  auto heard = recorder_.samples_until_quiet(from, 0.05f, recorded + 1.5);
  EXPECT_EQ(std::lround(test::sounded_seconds(heard, 0.05f, rate) /
                        tone_duration(SoundId::kCensor, 1.0f)),
            1);
  EXPECT_NEAR(test::held_peak(test::without_silences(heard, 0.05f, rate), 0.01), 0.8f, 0.05f);
}

TEST_F(SoundCommandsE2e, SavedCustomSoundThatIsGoneOnlyWarnsAtStart) {
  auto missing = sounds_ / "gone.mp3";
  test::write_file(dir_ / "settings.json",
                   json{{"sound", "custom"}, {"customSound", missing.string()}}.dump());
  auto host = start_host();
  EXPECT_EQ(host->stderr_text(),
            "[beep] custom sound unavailable: Could not open " + missing.string() + "\n");
  json settings = host->invoke("get_settings").json();
  EXPECT_EQ(settings["sound"], "custom");
  EXPECT_EQ(settings["customSound"], missing.string());
}

}  // namespace
}  // namespace qb
