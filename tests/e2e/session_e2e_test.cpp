// Listening sessions end to end: the real devhost on a private headless sound
// server, espeak-ng speech played into its microphone, the beep recorded from
// the speakers' monitor, and either a scripted recogniser or real whisper.cpp
// with a generated parrot model.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "beep/sound_id.h"
#include "beep/tone.h"
#include "support/command_output.h"
#include "support/devhost.h"
#include "support/model_writer.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/slip_script.h"
#include "support/sound_files.h"
#include "support/sparse_model.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Generous: a loaded CI machine can be slow to run the passes.
constexpr auto kEventWait = 30s;
constexpr auto kWhisperWait = 120s;

const json kShitSlip = json::parse(
    R"({"censored":"s***","tier":"strong","phrase":"shit","total":1,
        "top":[{"censored":"s***","count":1}]})");

// How many censor beeps of `length` the speakers played since the recording
// began, by how long they sounded: a pause of a busy sound server neither
// splits a beep in two nor stretches it. Waits until at least `more` seconds
// beyond what is recorded now are in, and until the last beep has ended.
std::size_t censor_beeps_heard(const MonitorRecorder& recorder, float length, double more) {
  const double now = static_cast<double>(recorder.samples().size()) / MonitorRecorder::kRate;
  auto heard = recorder.samples_until_quiet(0, 0.05f, now + more);
  return static_cast<std::size_t>(
      std::lround(sounded_seconds(heard, 0.05f, MonitorRecorder::kRate) /
                  tone_duration(SoundId::kCensor, length)));
}

// Passes enough for every test that speaks a slip.
constexpr int kSlipPasses = 10;

class SessionE2E : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "data"; }
  fs::path model_file(const std::string& name = "ggml-base.en.bin") const {
    return data() / "models" / name;
  }

  void install_sparse_model() { test::install_sparse_model(data()); }

  std::unique_ptr<Devhost> start_host(const std::string& script_json = "") {
    std::vector<std::string> args;
    if (!script_json.empty()) {
      write_file(dir_ / "script.json", script_json);
      args = {"--recognition-script", (dir_ / "script.json").string()};
    }
    auto host = std::make_unique<Devhost>(
        data(), args, std::vector<std::string>{"PULSE_SERVER=" + server_.address()});
    EXPECT_TRUE(host->started()) << host->stderr_text();
    host->listen_events();
    return host;
  }

  static void save_settings(const Devhost& host, const std::string& incoming) {
    auto saved = host.invoke("save_settings", R"({"incoming": )" + incoming + "}");
    ASSERT_EQ(saved.status, 200) << saved.body;
  }

  void say(const std::string& words) { server_.say(words); }
  // espeak-ng saying `words`, as a WAV file.
  fs::path write_speech(const std::string& words) {
    fs::path wav = dir_ / "speech.wav";
    run_tool("espeak-ng -w '" + wav.string() + "' '" + words + "'");
    return wav;
  }

  // Waits until an event named `name` has come; returns every event so far.
  static std::vector<ServerEvent> events_until(Devhost& host, const std::string& name,
                                               std::size_t occurrences = 1,
                                               std::chrono::seconds wait = kEventWait) {
    return host.wait_for_events(
        [&](const std::vector<ServerEvent>& seen) {
          return std::ranges::count(seen, name, &ServerEvent::name) >=
                 static_cast<std::ptrdiff_t>(occurrences);
        },
        wait, std::to_string(occurrences) + " " + name + " events");
  }

  static std::vector<json> payloads(const std::vector<ServerEvent>& events,
                                    const std::string& name) {
    std::vector<json> found;
    for (const auto& event : events) {
      if (event.name == name) found.push_back(json::parse(event.data));
    }
    return found;
  }

  // The devhost's record streams on the server (the test's own recorder is not one).
  int devhost_record_streams() const {
    std::string listing =
        command_output("pactl --server='" + server_.address() + "' list source-outputs");
    int count = 0;
    for (std::size_t at = 0;
         (at = listing.find("application.name = \"Quibbet\"", at)) != std::string::npos; ++at) {
      ++count;
    }
    return count;
  }

  TempDir dir_;
  PulseServer server_;
};

TEST_F(SessionE2E, ASpokenSlipIsShownCountedBeepedAndStored) {
  install_sparse_model();
  auto host = start_host(slip_script(kSlipPasses));
  MonitorRecorder recorder(server_.address());

  auto started = host->invoke("start_session", R"({"name": "  Evening walk "})");
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.json()["name"], "Evening walk");
  EXPECT_EQ(started.json()["device"], "Microphone");
  EXPECT_EQ(started.json()["listening"], true);

  say("oh shoot, it is cold out here today");
  auto events = host->wait_for_events(
      [](const std::vector<ServerEvent>& seen) {
        return std::ranges::any_of(payloads(seen, "qb://transcript"),
                                   [](const json& t) { return !t["committed"].is_null(); });
      },
      kEventWait, "a committed transcript line");

  // The first pass's slip comes before its line; later passes repeat the text only.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "qb://slip");
  EXPECT_EQ(payloads(events, "qb://slip"), std::vector<json>{kShitSlip});
  json pieces = json::parse(
      R"([{"text":"Oh ","tile":false},{"text":"s***","tile":true},
          {"text":", it is cold.","tile":false}])");
  auto lines = payloads(events, "qb://transcript");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i], (json{{"interim", pieces}, {"committed", nullptr}}));
  }
  EXPECT_EQ(lines.back(), (json{{"interim", json::array()}, {"committed", pieces}}));
  EXPECT_EQ(events.back().data, R"({"interim":[],"committed":)" + pieces.dump() + "}");

  // One beep on the speakers.
  EXPECT_EQ(censor_beeps_heard(recorder, 1.0f, 1.0), 1u);

  auto snapshot = host->invoke("session_snapshot");
  EXPECT_EQ(snapshot.json()["total"], 1);

  auto stopped = host->invoke("stop_session");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  json reply = stopped.json();
  EXPECT_EQ(reply["name"], "Evening walk");
  EXPECT_EQ(reply["total"], 1);
  EXPECT_EQ(reply["top"], kShitSlip["top"]);
  EXPECT_EQ(reply["listening"], false);
  EXPECT_EQ(reply["device"], "");
  EXPECT_EQ(reply["level"], 0);
  EXPECT_EQ(reply["vsYesterday"], 1);
  events_until(*host, "qb://stopped");

  json stats = json::parse(read_file(data() / "stats.json"));
  ASSERT_EQ(stats["sessions"].size(), 1u);
  const json& record = stats["sessions"][0];
  EXPECT_EQ(record["name"], "Evening walk");
  EXPECT_EQ(record["counts"], (json{{"shit", 1}}));
  ASSERT_EQ(record["slip_offsets"].size(), 1u);
  EXPECT_LE(record["slip_offsets"][0].get<int>(), record["listened_secs"].get<int>());
  EXPECT_FALSE(record["ended"].is_null());
  EXPECT_EQ(devhost_record_streams(), 0);
}

TEST_F(SessionE2E, SlipsWithinTheCoolDownBeepOnce) {
  install_sparse_model();
  // The second pass hears the word twice: one more slip, 0.9 s after the first.
  struct Case {
    int cooldown_ms;
    std::size_t beeps;
  };
  for (const Case& c : {Case{5000, 1}, Case{0, 2}}) {
    SCOPED_TRACE(c.cooldown_ms);
    fs::remove(data() / "stats.json");
    auto host = start_host(
        R"([["Oh shit."], ["Oh shit, shit."], ["Oh shit, shit."], ["Oh shit, shit."],
            ["Oh shit, shit."], ["Oh shit, shit."], ["Oh shit, shit."]])");
    save_settings(*host, R"({"beepCooldownMs": )" + std::to_string(c.cooldown_ms) +
                             R"(, "beepLength": 0.5})");
    MonitorRecorder recorder(server_.address());
    ASSERT_EQ(host->invoke("start_session", R"({"name": "cool"})").status, 200);
    say("oh shoot oh shoot it is so very cold out here");
    auto events = events_until(*host, "qb://slip", 2);
    auto slips = payloads(events, "qb://slip");
    ASSERT_EQ(slips.size(), 2u);
    EXPECT_EQ(slips[1]["total"], 2);
    EXPECT_EQ(slips[1]["top"], json::parse(R"([{"censored":"s***","count":2}])"));

    EXPECT_EQ(censor_beeps_heard(recorder, 0.5f, 2.0), c.beeps);
    ASSERT_EQ(host->invoke("stop_session").status, 200);
  }
}

TEST_F(SessionE2E, DismissingASlipCountsItDownAndAllowsThePhrase) {
  install_sparse_model();
  auto host = start_host(R"([["Oh shit."], ["Oh shit."], ["Oh shit."], ["Oh shit."]])");
  ASSERT_EQ(host->invoke("start_session", R"({"name": "d"})").status, 200);
  say("oh shoot, it is cold");
  events_until(*host, "qb://slip");

  auto dismissed = host->invoke("dismiss_slip", R"({"phrase": "shit"})");
  ASSERT_EQ(dismissed.status, 200) << dismissed.body;
  EXPECT_EQ(dismissed.json()["total"], 0);
  EXPECT_EQ(dismissed.json()["top"], json::array());
  EXPECT_EQ(dismissed.json()["listening"], true);
  json words = json::parse(read_file(data() / "wordlist.json"));
  EXPECT_NE(words.dump().find("\"shit\""), std::string::npos) << words.dump();

  auto stopped = host->invoke("stop_session");
  EXPECT_EQ(stopped.json()["total"], 0);
  // The dismissed slip leaves no record: nothing counted, under 30 seconds.
  events_until(*host, "qb://stopped");
  EXPECT_FALSE(fs::exists(data() / "stats.json"));
}

// The parrot model says its sentence whatever it hears, so this shows the
// whisper.cpp path from the speech to the page, not that anything was heard.
TEST_F(SessionE2E, RealWhisperPassesCarryAParrotModelsSentenceToSlipAndTranscript) {
  ModelSpec spec;
  spec.parrot_words = {"oh", "shit", "it", "is", "cold"};
  spec.exact_size = 70'000'000;  // above the tiny model's installed minimum
  fs::create_directories(data() / "models");
  auto written = write_model_file(model_file("ggml-tiny.en.bin"), spec);
  ASSERT_TRUE(written) << written.error().outermost();

  auto host = start_host();
  save_settings(*host, R"({"model": "tiny"})");
  auto started = host->invoke("start_session", R"({"name": "parrot"})");
  ASSERT_EQ(started.status, 200) << started.body;
  say("hello there, it is cold");
  // whisper.cpp's passes share the processors with everything else running:
  // on a loaded machine the first can take a long while.
  auto events = events_until(*host, "qb://slip", 1, kWhisperWait);
  auto slips = payloads(events, "qb://slip");
  ASSERT_FALSE(slips.empty());
  EXPECT_EQ(slips.front(), kShitSlip);

  // A slow pass may come after the speech has ended: its line is then
  // committed at once, with an empty interim beside it.
  json pieces = json::parse(
      R"([{"text":"oh ","tile":false},{"text":"s***","tile":true},
          {"text":" it is cold","tile":false}])");
  auto line_of = [](const json& t) {
    return t["committed"].is_null() ? t["interim"] : t["committed"];
  };
  events = events_until(*host, "qb://transcript", 1, kWhisperWait);
  std::vector<json> lines;
  for (const json& t : payloads(events, "qb://transcript")) lines.push_back(line_of(t));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), pieces);

  auto stopped = host->invoke("stop_session");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_GE(stopped.json()["total"].get<int>(), 1);
}

TEST_F(SessionE2E, StartStopsARunningMicrophoneTest) {
  install_sparse_model();
  auto host = start_host("[]");
  auto test = host->invoke("mic_test_start");
  ASSERT_EQ(test.status, 200) << test.body;
  EXPECT_EQ(test.json(), "Microphone");
  EXPECT_EQ(devhost_record_streams(), 1);

  auto started = host->invoke("start_session", R"({"name": "s"})");
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.json()["device"], "Microphone");
  // Only the session's capture is left, and a test start answers its device.
  EXPECT_EQ(devhost_record_streams(), 1);
  EXPECT_EQ(host->invoke("mic_test_start").json(), "Microphone");
  EXPECT_EQ(devhost_record_streams(), 1);

  ASSERT_EQ(host->invoke("stop_session").status, 200);
  EXPECT_EQ(devhost_record_streams(), 0);
}

TEST_F(SessionE2E, StartFailuresNameTheModelProblem) {
  auto host = start_host();
  // A running microphone test is stopped even when the start fails.
  ASSERT_EQ(host->invoke("mic_test_start").status, 200);
  auto missing = host->invoke("start_session", R"({"name": ""})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json(), "The speech model isn't downloaded yet \u2014 get it in Settings.");
  EXPECT_EQ(devhost_record_streams(), 0);

  install_sparse_model();  // all zeros: large enough, but no model
  auto damaged = host->invoke("start_session", R"({"name": ""})");
  EXPECT_EQ(damaged.status, 400);
  EXPECT_EQ(damaged.json(), "Could not load the speech model at " + model_file().string() +
                                ". Re-download it in Settings.");
  EXPECT_EQ(host->invoke("session_snapshot").body, "null");
  EXPECT_EQ(devhost_record_streams(), 0);
}

// Files whose dimensions no published model has once got past the check and
// then ended the host as the session started: an abort on too many graph
// nodes, a crash on a compute buffer of tens of GB that could not be had.
// Installed as tiny, each is now refused, and the host goes on answering.
TEST_F(SessionE2E, ModelsOfUnpublishedShapesAreRefusedAndTheHostLivesOn) {
  struct Shape {
    const char* name;
    ModelDims dims;
    uint64_t exact_size;  // 0: its own size, above tiny's
  };
  const Shape shapes[] = {
      {"55 text layers", {64, 1, 1, 55}, kTinyEnFileSize},
      {"state 4096, 4096 heads", {4096, 4096, 1, 1}, 0},
  };
  const fs::path tiny = model_file("ggml-tiny.en.bin");
  fs::create_directories(tiny.parent_path());
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ModelSpec spec;
    spec.dims = shape.dims;
    spec.exact_size = shape.exact_size;
    spec.sparse_weights = true;
    auto written = write_model_file(tiny, spec);
    ASSERT_TRUE(written) << written.error().outermost();

    // A host of its own per file: one that died on an earlier file would
    // hide what this one does.
    auto host = start_host();
    save_settings(*host, R"({"model": "tiny"})");
    ASSERT_EQ(host->invoke("readiness").json()["modelInstalled"], true);
    auto started = host->invoke("start_session", R"({"name": "shape"})");
    EXPECT_EQ(started.status, 400) << started.body;
    EXPECT_EQ(started.body, json("Could not load the speech model at " + tiny.string() +
                                 ". Re-download it in Settings.")
                                .dump());
    EXPECT_EQ(host->invoke("session_snapshot").body, "null");
    EXPECT_EQ(host->invoke("readiness").status, 200);
    EXPECT_EQ(host->stop(), 0) << host->stderr_text();
  }
}

TEST_F(SessionE2E, StopRightAfterStartStoresNothing) {
  install_sparse_model();
  auto host = start_host("[]");
  ASSERT_EQ(host->invoke("start_session", R"({"name": "quick"})").status, 200);
  auto stopped = host->invoke("stop_session");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(stopped.json(), json::parse(R"({"name":"quick","elapsedSecs":0,"total":0,"top":[],
      "listening":false,"device":"","level":0,"vsYesterday":0})"));
  // stop_session waits for the pump, which emits it once as it ends.
  auto events = events_until(*host, "qb://stopped");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "null");
  EXPECT_FALSE(fs::exists(data() / "stats.json"));
  EXPECT_EQ(host->invoke("stop_session").json(), "No session is running.");
}

TEST_F(SessionE2E, AnUnknownInputDeviceFallsBackToTheDefault) {
  install_sparse_model();
  auto host = start_host("[]");
  save_settings(*host, R"({"inputDevice": "No Such Microphone"})");
  auto started = host->invoke("start_session", R"({"name": "x"})");
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.json()["device"], "Microphone");
  EXPECT_EQ(host->invoke("mic_test_start").json(), "Microphone");
  ASSERT_EQ(host->invoke("stop_session").status, 200);
}

TEST_F(SessionE2E, AFailingPassEndsTheSessionAndClosesTheMicrophone) {
  install_sparse_model();
  auto host = start_host("[null]");
  ASSERT_EQ(host->invoke("start_session", R"({"name": "broken"})").status, 200);
  say("is anybody listening");
  auto events = events_until(*host, "qb://stopped");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].name, "qb://error");
  EXPECT_EQ(events[events.size() - 2].data, R"("The speech model failed on a chunk of audio")");
  EXPECT_EQ(events.back().name, "qb://stopped");

  // The main thread releases the session: the slot empties and the microphone closes.
  wait_until([&] { return host->invoke("session_snapshot").body == "null"; }, kEventWait,
             "the session slot to empty");
  EXPECT_EQ(devhost_record_streams(), 0);
  EXPECT_EQ(host->invoke("stop_session").json(), "No session is running.");

  auto again = host->invoke("start_session", R"({"name": "again"})");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["name"], "again");
  ASSERT_EQ(host->invoke("stop_session").status, 200);
}

// The only microphone goes: the server moves the record stream to the
// speakers' monitor. Nothing of the speakers is counted; with no microphone
// left the session ends after its 10 s of trying, and the record stops where
// the microphone went.
TEST_F(SessionE2E, AMicrophoneThatGoesEndsTheSessionWhereItWent) {
  install_sparse_model();
  auto host = start_host(slip_script(2 * kSlipPasses));
  auto before_start = std::chrono::steady_clock::now();
  ASSERT_EQ(host->invoke("start_session", R"({"name": "unplugged"})").status, 200);
  say("oh shoot, it is cold out here today");
  events_until(*host, "qb://slip");

  server_.pactl("set-default-source speakers.monitor");
  server_.pactl("unload-module module-remap-source");
  auto after_loss = std::chrono::steady_clock::now();
  // Speech on the speakers now (a video, a call) must not count.
  server_.play(write_speech("oh shoot, it is cold out here today"), "speakers");

  auto events = events_until(*host, "qb://stopped", 1, 60s);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(payloads(events, "qb://slip").size(), 1u);
  EXPECT_EQ(events[events.size() - 2].name, "qb://error");
  std::string text = json::parse(events[events.size() - 2].data).get<std::string>();
  EXPECT_EQ(text.rfind("The microphone stopped, so the session was stopped: ", 0), 0u) << text;
  EXPECT_NE(text.find("Monitor of Speakers"), std::string::npos) << text;
  EXPECT_NE(host->stderr_text().find("[audio] input stream error: "), std::string::npos);

  wait_until([&] { return host->invoke("session_snapshot").body == "null"; }, kEventWait,
             "the session slot to empty");
  EXPECT_EQ(devhost_record_streams(), 0);
  json stats = json::parse(read_file(data() / "stats.json"));
  ASSERT_EQ(stats["sessions"].size(), 1u);
  const json& record = stats["sessions"][0];
  EXPECT_EQ(record["counts"], (json{{"shit", 1}}));
  // At most the time until the microphone went: the 10 deaf seconds after it
  // do not count.
  auto until_loss =
      std::chrono::duration_cast<std::chrono::seconds>(after_loss - before_start).count();
  EXPECT_LE(record["listened_secs"].get<long long>(), until_loss + 1);
}

// A stream the server kills is opened again: the session goes on, and speech
// after it counts and beeps again. The deaf gap is not counted as listening.
TEST_F(SessionE2E, AKilledStreamComesBackAndItsSlipsCountAgain) {
  install_sparse_model();
  auto host = start_host(slip_script(3 * kSlipPasses));
  ASSERT_EQ(host->invoke("start_session", R"({"name": "killed"})").status, 200);
  say("oh shoot, it is cold out here today");
  events_until(*host, "qb://slip");

  wait_until([&] { return server_.record_stream_of("Quibbet") >= 0; }, kEventWait,
             "the devhost's record stream");
  server_.kill_record_stream(server_.record_stream_of("Quibbet"));
  wait_until(
      [&] {
        return host->stderr_text().find("[audio] input stream back: capturing Microphone") !=
               std::string::npos;
      },
      kEventWait, "the capture to come back");
  EXPECT_NE(host->stderr_text().find("[audio] input stream error: Entity killed"),
            std::string::npos);
  EXPECT_EQ(host->invoke("session_snapshot").json()["listening"], true);
  EXPECT_EQ(host->invoke("session_snapshot").json()["device"], "Microphone");

  MonitorRecorder recorder(server_.address());
  say("oh shoot, it is cold out here today");
  events_until(*host, "qb://slip", 2);
  EXPECT_EQ(censor_beeps_heard(recorder, 1.0f, 1.0), 1u);

  auto stopped = host->invoke("stop_session");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(stopped.json()["total"], 2);
  events_until(*host, "qb://stopped");
  json record = json::parse(read_file(data() / "stats.json"))["sessions"][0];
  EXPECT_EQ(record["counts"], (json{{"shit", 2}}));
  // At least a second passed between the loss and the return.
  EXPECT_LE(record["listened_secs"].get<long long>(),
            stopped.json()["elapsedSecs"].get<long long>() - 1);
}

// A stopped server (SIGSTOP) stops the microphone's sound without an error:
// the capture counts it lost from its last block once 2 s have passed, and
// hears again when the server goes on. The quiet span is no listening.
TEST_F(SessionE2E, AStoppedServerIsALossAndTheSessionHearsAgainWhenItGoesOn) {
  install_sparse_model();
  auto host = start_host(slip_script(3 * kSlipPasses));
  ASSERT_EQ(host->invoke("start_session", R"({"name": "stalled"})").status, 200);
  say("oh shoot, it is cold out here today");
  events_until(*host, "qb://slip");

  auto has_line = [&](const std::string& line) {
    return host->stderr_text().find(line) != std::string::npos;
  };
  auto began = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point resumed;
  {
    ServerPause pause(server_);
    wait_until(
        [&] {
          return has_line(
              "[audio] input stream error: no sound came from the input for 2 "
              "seconds");
        },
        kEventWait, "the loss of the quiet microphone");
    resumed = std::chrono::steady_clock::now();
  }
  wait_until([&] { return has_line("[audio] input stream back: capturing Microphone"); },
             kEventWait, "the capture to come back");
  EXPECT_EQ(host->invoke("session_snapshot").json()["listening"], true);
  say("oh shoot, it is cold out here today");
  events_until(*host, "qb://slip", 2);

  auto stopped = host->invoke("stop_session");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(stopped.json()["total"], 2);
  events_until(*host, "qb://stopped");
  json record = json::parse(read_file(data() / "stats.json"))["sessions"][0];
  EXPECT_EQ(record["counts"], (json{{"shit", 2}}));
  // No block came from the stop to the return (the loss counts from the last
  // block, which may have come a little before the stop); the record leaves
  // that out, whole seconds rounding either side.
  auto quiet_secs = std::chrono::duration_cast<std::chrono::seconds>(resumed - began).count();
  EXPECT_LE(record["listened_secs"].get<long long>(),
            stopped.json()["elapsedSecs"].get<long long>() + 1 - quiet_secs);
}

// A suspended microphone gives no error either: it is lost at once. Left
// suspended, the session ends after its 10 s of trying, and the record stops
// where the sound did.
TEST_F(SessionE2E, AMicrophoneLeftSuspendedEndsTheSessionWhereItsSoundStopped) {
  install_sparse_model();
  auto host = start_host(slip_script(2 * kSlipPasses));
  auto before_start = std::chrono::steady_clock::now();
  ASSERT_EQ(host->invoke("start_session", R"({"name": "suspended"})").status, 200);
  say("oh shoot, it is cold out here today");
  events_until(*host, "qb://slip");

  auto began = std::chrono::steady_clock::now();
  SourceSuspension suspended(server_);
  auto events = events_until(*host, "qb://stopped", 1, 60s);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].name, "qb://error");
  EXPECT_EQ(json::parse(events[events.size() - 2].data).get<std::string>(),
            "The microphone stopped, so the session was stopped: the sound server suspended the "
            "input");
  EXPECT_NE(
      host->stderr_text().find("[audio] input stream error: the sound server suspended the input"),
      std::string::npos);

  wait_until([&] { return host->invoke("session_snapshot").body == "null"; }, kEventWait,
             "the session slot to empty");
  EXPECT_EQ(devhost_record_streams(), 0);
  json record = json::parse(read_file(data() / "stats.json"))["sessions"][0];
  EXPECT_EQ(record["counts"], (json{{"shit", 1}}));
  auto until_quiet = std::chrono::duration_cast<std::chrono::seconds>(began - before_start).count();
  EXPECT_LE(record["listened_secs"].get<long long>(), until_quiet + 1);
}

// How often `line` stands in the devhost's standard error.
std::size_t stderr_count(const Devhost& host, const std::string& line) {
  std::string text = host.stderr_text();
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) {
    ++count;
  }
  return count;
}

// The microphone unplugged and plugged back again and again between two
// slips: a minute and more of clock between them, but little of it listened.
// The record keeps where the deaf time was, and the history's streak and
// minutes count only what was heard.
TEST_F(SessionE2E, DropOutsBetweenSlipsStayOutOfTheRecordAndTheHistory) {
  // Each drop-out lasts this long as the test sees it (the capture tries again
  // once a second and gives up 10 s after a loss), and together they are
  // longer than a minute.
  constexpr auto kDeaf = 5s;
  constexpr int kDropOuts = 12;
  install_sparse_model();
  auto host = start_host(slip_script(3 * kSlipPasses));
  ASSERT_EQ(host->invoke("start_session", R"({"name": "patchy"})").status, 200);
  say("oh shoot, it is cold out here today");
  events_until(*host, "qb://slip");
  // The utterance ends in the silence after it, so the second one is heard as
  // an utterance of its own.
  host->wait_for_events(
      [](const std::vector<ServerEvent>& seen) {
        return std::ranges::any_of(payloads(seen, "qb://transcript"),
                                   [](const json& t) { return !t["committed"].is_null(); });
      },
      kEventWait, "the first line committed");

  const std::string lost_line = "[audio] input stream error: ";
  const std::string back_line = "[audio] input stream back: capturing Microphone";
  for (int i = 1; i <= kDropOuts; ++i) {
    SCOPED_TRACE(i);
    server_.pactl("set-default-source speakers.monitor");
    server_.pactl("unload-module module-remap-source");
    wait_until([&] { return stderr_count(*host, lost_line) >= static_cast<std::size_t>(i); },
               kEventWait, "the capture to lose the microphone");
    const auto lost_seen = std::chrono::steady_clock::now();
    wait_until([&] { return std::chrono::steady_clock::now() >= lost_seen + kDeaf; }, kEventWait,
               "the drop-out to last");
    server_.pactl(
        "load-module module-remap-source source_name=mic master=mic_feed.monitor "
        "source_properties=device.description=Microphone");
    server_.pactl("set-default-source mic");
    wait_until([&] { return stderr_count(*host, back_line) >= static_cast<std::size_t>(i); },
               kEventWait, "the capture to hear the microphone again");
  }
  say("oh shoot, it is cold out here today");
  events_until(*host, "qb://slip", 2);
  auto stopped = host->invoke("stop_session");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  events_until(*host, "qb://stopped");
  const auto elapsed = stopped.json()["elapsedSecs"].get<std::int64_t>();

  json record = json::parse(read_file(data() / "stats.json"))["sessions"][0];
  EXPECT_EQ(record["counts"], (json{{"shit", 2}}));
  const auto listened = record["listened_secs"].get<std::int64_t>();
  const auto offsets = record["slip_offsets"].get<std::vector<std::int64_t>>();
  ASSERT_EQ(offsets.size(), 2u);
  const auto spans = record["deaf_spans"].get<std::vector<std::array<std::int64_t, 2>>>();
  // Spans a second apart or less may be joined once rounded to whole seconds.
  ASSERT_FALSE(spans.empty());
  EXPECT_LE(spans.size(), static_cast<std::size_t>(kDropOuts));
  std::int64_t deaf = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_LT(spans[i][0], spans[i][1]);
    if (i > 0) {
      EXPECT_GT(spans[i][0], spans[i - 1][1]);
    }
    deaf += spans[i][1] - spans[i][0];
  }
  // Each whole second of the drop-outs, rounded per span.
  EXPECT_GE(deaf, kDropOuts * (kDeaf.count() - 1));
  // The first slip before the first loss, the second after the last return.
  EXPECT_LE(offsets[0], spans.front()[0]);
  EXPECT_GE(offsets[1], spans.back()[1]);
  EXPECT_GE(offsets[1] - offsets[0], 60) << "a minute of clock between the slips";
  // Listened and deaf time together make the session's length, give or take
  // each span's rounding.
  const auto count = static_cast<std::int64_t>(spans.size());
  EXPECT_LE(listened + deaf, elapsed + count);
  EXPECT_GE(listened + deaf, elapsed - count - 2);

  auto history = host->invoke("history", R"({"range": "all-time"})");
  ASSERT_EQ(history.status, 200) << history.body;
  json report = history.json();
  EXPECT_EQ(report["listenedMins"], listened / 60);
  EXPECT_EQ(report["days"].back()["listenedMins"], listened / 60);
  ASSERT_EQ(report["recent"].size(), 1u);
  EXPECT_EQ(report["recent"][0]["duration"], std::to_string(listened / 60) + " min");
  // The streak is listened time: all the deaf spans lie between the slips.
  const std::int64_t first = std::min(offsets[0], listened);
  const std::int64_t second = std::min(offsets[1] - deaf, listened);
  const std::int64_t streak = std::max({first, second - first, listened - second});
  EXPECT_LE(streak, listened);
  if (streak < 60) {
    EXPECT_TRUE(report["bestStreak"].is_null()) << report.dump();
  } else {
    EXPECT_EQ(report["bestStreak"], std::to_string(streak / 60) + " MIN") << report.dump();
  }
}

// A stopped server (SIGSTOP) answers nothing. A running session's snapshot and
// stop answer without it; starts and the level check fail with a plain text,
// the device listings come back empty, each within a bound far below
// libpulse's own 30 s; once the server goes on, everything works again.
TEST_F(SessionE2E, AStoppedServerHoldsNoCommandUp) {
  install_sparse_model();
  auto host = start_host(slip_script(kSlipPasses));
  ASSERT_EQ(host->invoke("start_session", R"({"name": "hung"})").status, 200);
  say("oh shoot, it is cold out here today");
  events_until(*host, "qb://slip");
  const std::string silent =
      R"("The sound server does not answer. Check your system's sound settings.")";
  {
    ServerPause pause(server_);
    auto timed = [&](const std::string& command) {
      auto started = std::chrono::steady_clock::now();
      auto answer = host->invoke(command, command == "start_session" ? R"({"name": "x"})" : "{}");
      EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << command;
      return answer;
    };
    EXPECT_EQ(timed("session_snapshot").json()["total"], 1);
    auto stopped = timed("stop_session");
    EXPECT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_EQ(stopped.json()["total"], 1);
    auto start = timed("start_session");
    EXPECT_EQ(start.status, 400);
    EXPECT_EQ(start.body, silent);
    EXPECT_EQ(timed("inputs").body, "[]");
    EXPECT_EQ(timed("readiness").json()["hasMicrophone"], false);
    auto test = timed("mic_test_start");
    EXPECT_EQ(test.status, 400);
    EXPECT_EQ(test.body, silent);
    EXPECT_EQ(timed("session_snapshot").body, "null");
  }
  json stats = json::parse(read_file(data() / "stats.json"));
  EXPECT_EQ(stats["sessions"].size(), 1u);
  EXPECT_EQ(host->invoke("inputs").json()[0]["name"], "Microphone");
  auto again = host->invoke("start_session", R"({"name": "again"})");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["device"], "Microphone");
  ASSERT_EQ(host->invoke("stop_session").status, 200);
}

// SIGTERM, SIGINT and SIGHUP (how the tests, a terminal's interrupt and a
// closed terminal stop the devhost) stop a running session first: its record
// is stored and the microphone released.
class SessionStopSignalE2E : public SessionE2E, public ::testing::WithParamInterface<int> {};

TEST_P(SessionStopSignalE2E, StoresTheRunningSessionsRecordBeforeTheDevhostEnds) {
  install_sparse_model();
  auto host = start_host(slip_script(kSlipPasses));
  ASSERT_EQ(host->invoke("start_session", R"({"name": "cut short"})").status, 200);
  say("oh shoot, it is cold out here today");
  events_until(*host, "qb://slip");
  EXPECT_FALSE(std::filesystem::exists(data() / "stats.json"));

  ::kill(host->pid(), GetParam());
  EXPECT_EQ(host->wait_exit(std::chrono::milliseconds(kEventWait)), 0) << host->stderr_text();
  json stats = json::parse(read_file(data() / "stats.json"));
  ASSERT_EQ(stats["sessions"].size(), 1u);
  EXPECT_EQ(stats["sessions"][0]["name"], "cut short");
  EXPECT_EQ(stats["sessions"][0]["counts"], (json{{"shit", 1}}));
  EXPECT_FALSE(stats["sessions"][0]["ended"].is_null());
  EXPECT_EQ(devhost_record_streams(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionStopSignalE2E, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                           switch (info.param) {
                             case SIGTERM:
                               return std::string("Term");
                             case SIGINT:
                               return std::string("Interrupt");
                             default:
                               return std::string("HangUp");
                           }
                         });

}  // namespace
}  // namespace qb::test
