// The real development host as a process, driven over HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/devhost.h"
#include "support/pulse_server.h"
#include "support/sparse_model.h"
#include "support/temp_dir.h"

namespace qb::test {
namespace {

// The host gets dir / "data", so the settings file and the data_folder answer are checked against
// that subfolder. Before anything is saved, get_settings reports the model as base.
TEST(DevhostE2E, AnnouncesItselfAndServesTheSettingsCommands) {
  TempDir dir;
  Devhost host(dir / "data");
  ASSERT_TRUE(host.started()) << host.first_line() << host.stderr_text();

  auto settings = host.invoke("get_settings", "");
  EXPECT_EQ(settings.status, 200);
  EXPECT_EQ(settings.json()["model"], "base");

  // The save sends volume 0.1 and beepCooldownMs 9000, but the answer must carry 5000 for the
  // cooldown, so the saved value is not simply the one sent.
  auto saved =
      host.invoke("save_settings", R"({"incoming": {"volume": 0.1, "beepCooldownMs": 9000}})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json()["beepCooldownMs"], 5000);
  // The answer is compact JSON, and settings.json has a space after each colon. The trailing comma
  // in both searches means another key must follow volume.
  EXPECT_NE(saved.body.find("\"volume\":0.1,"), std::string::npos) << saved.body;
  EXPECT_EQ(read_file(dir / "data" / "settings.json").find("\"volume\": 0.1,") != std::string::npos,
            true);

  auto folder = host.invoke("data_folder");
  EXPECT_EQ(folder.status, 200);
  EXPECT_EQ(folder.json(), (dir / "data").string());
}

TEST(DevhostE2E, UnknownNamesArgumentErrorsAndTokens) {
  TempDir dir;
  Devhost host(dir.path());
  ASSERT_TRUE(host.started()) << host.stderr_text();

  // The %20 arrives decoded, so the message shows a space. The next check shows that "Models" does
  // not match a command.
  auto unknown = host.invoke("get%20settings");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json(), "Command get settings not found");
  EXPECT_EQ(host.invoke("Models").json(), "Command Models not found");

  auto bad = host.invoke("save_settings", "{}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json(),
            "invalid args `incoming` for command `save_settings`: command save_settings missing "
            "required key incoming");
  auto bytes = host.invoke("save_settings", "not json");
  EXPECT_EQ(bytes.status, 400);
  EXPECT_NE(bytes.json().get<std::string>().find("bytes payload"), std::string::npos);

  // A 32-character token that is not the host's, and an empty one, are both refused with 403.
  std::string wrong = "0123456789abcdef0123456789abcdef";
  auto refused = host.invoke("save_settings", R"({"incoming": {"volume": 0.3}})", &wrong);
  EXPECT_EQ(refused.status, 403);
  std::string none;
  EXPECT_EQ(host.invoke("get_settings", "{}", &none).status, 403);
  // Here the data folder is dir itself, so a missing settings.json shows that no refused or failed
  // save wrote anything.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));  // nothing ran
}

// start_session checks the session slot first and fills it last, with a model
// load and a capture start in between: two starts that overlapped would both
// find the slot empty and both succeed. Served one at a time, one succeeds.
TEST(DevhostE2E, ParallelRequestsAreServedOneAtATime) {
  TempDir dir;
  PulseServer server;
  auto data = dir / "data";
  install_sparse_model(data);
  // The empty recognition script and the sparse model let start_session load a model and start
  // capture on the sound server named by PULSE_SERVER.
  write_file(dir / "script.json", "[]");
  Devhost host(data, {"--recognition-script", (dir / "script.json").string()},
               {"PULSE_SERVER=" + server.address()});
  ASSERT_TRUE(host.started()) << host.stderr_text();

  constexpr int kCallers = 8;
  std::vector<std::thread> callers;
  // This is a start barrier: each thread counts itself off and spins until all eight have done so.
  std::atomic<int> waiting{kCallers};
  std::mutex mutex;
  std::vector<HttpAnswer> answers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      // All at once, as far as the threads allow.
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      auto answer = host.invoke("start_session", R"({"name": "s)" + std::to_string(i) + R"("})");
      std::lock_guard lock(mutex);
      answers.push_back(std::move(answer));
    });
  }
  for (auto& t : callers) t.join();
  int started = 0;
  for (const auto& answer : answers) {
    if (answer.status == 200) {
      ++started;
    } else {
      EXPECT_EQ(answer.json(), "A session is already running.");
    }
  }
  EXPECT_EQ(started, 1);
  // A second stop must find no session, so the one 200 was the only session running.
  ASSERT_EQ(host.invoke("stop_session").status, 200);
  EXPECT_EQ(host.invoke("stop_session").json(), "No session is running.");
}

TEST(DevhostE2E, ParallelSavesLeaveOneCompleteFile) {
  TempDir dir;
  Devhost host(dir.path());
  ASSERT_TRUE(host.started());
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  // Eight concurrent saves send beepCooldownMs 0 to 7. The test does not assume which save lands
  // last; it asks get_settings and checks that the file holds the same value.
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      std::string body = R"({"incoming": {"beepCooldownMs": )" + std::to_string(i) + "}}";
      if (host.invoke("save_settings", body).status == 200) ++ok;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok, 8);
  // The file holds one complete value written by the last save.
  auto last = host.invoke("get_settings").json()["beepCooldownMs"].get<int>();
  EXPECT_NE(read_file(dir / "settings.json").find("\"beepCooldownMs\": " + std::to_string(last)),
            std::string::npos);
}

TEST(DevhostE2E, FatalStartUpFailureExits101) {
  TempDir dir;
  write_file(dir / "file", "x");
  // The data folder lies beneath a regular file, so creating it fails with ENOTDIR, and the host
  // must exit with 101 and the OS error text.
  auto result = run_devhost_to_exit({"--data-dir", (dir / "file" / "data").string()});
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.stderr_text.find("Not a directory (os error 20)"), std::string::npos)
      << result.stderr_text;
}

}  // namespace
}  // namespace qb::test
