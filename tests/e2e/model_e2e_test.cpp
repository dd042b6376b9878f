// The model commands through the real development host, downloading from the
// local HTTPS server with --model-base-url and --ca-file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/devhost.h"
#include "support/model_server.h"
#include "support/pulse_server.h"
#include "support/slip_script.h"
#include "support/small_file_system.h"
#include "support/sparse_model.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::Devhost;
using test::ModelServer;
using test::PulseServer;
using test::TempDir;
using test::wait_until;
using namespace std::chrono_literals;

// This points the host at the local server, trusting that server's CA. The options string goes
// into the base URL, where it sets how the server answers: a size to serve, a status code or a
// point to stall at.
std::vector<std::string> server_args(const ModelServer& server, const std::string& options) {
  return {"--model-base-url", server.base_url(options), "--ca-file", server.ca_file().string()};
}

// Polls download_status, as the page does, until it is no longer active.
nlohmann::json poll_until_done(const Devhost& host) {
  // Each poll must itself answer 200. The status from the last poll is returned, and wait_until
  // gives up after 120 seconds.
  nlohmann::json status;
  wait_until(
      [&] {
        auto answer = host.invoke("download_status");
        EXPECT_EQ(answer.status, 200);
        status = answer.json();
        return !status["active"].get<bool>();
      },
      std::chrono::seconds(120), "the download to end");
  return status;
}

TEST(ModelE2e, DownloadPolledUntilDoneThenListedAndDeleted) {
  ModelServer server;
  ASSERT_TRUE(server.started());
  TempDir dir;
  // Proxy variables of the environment must not divert the request.
  Devhost host(dir.path(), server_args(server, "bytes=69930001"),
               {"https_proxy=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9",
                "ALL_PROXY=http://127.0.0.1:9", "no_proxy="});
  ASSERT_TRUE(host.started());

  EXPECT_EQ(host.invoke("models").json()[0]["installed"], false);
  auto started = host.invoke("start_model_download", R"({"size":"tiny"})");
  EXPECT_EQ(started.status, 200);
  // The start answers null at once and the transfer continues in the background, which is why the
  // status has to be polled.
  EXPECT_EQ(started.body, "null");

  nlohmann::json done = poll_until_done(host);
  // The server was told to serve 69,930,001 bytes, so a finished download reports that figure for
  // both counts and a fraction of 1.0. The keys appear in sorted order, as nlohmann::json dumps
  // them.
  EXPECT_EQ(done.dump(),
            R"({"active":false,"downloadedBytes":69930001,"error":null,"fraction":1.0,)"
            R"("totalBytes":69930001})");
  // The finished file has the .bin name and exactly the served size, and no .part file remains
  // beside it.
  EXPECT_EQ(fs::file_size(dir / "models" / "ggml-tiny.en.bin"), 69'930'001u);
  EXPECT_FALSE(fs::exists(dir / "models" / "ggml-tiny.en.part"));

  auto listed = host.invoke("models");
  // Tiny is now installed, yet its approxBytes stays at the listed 77,700,000 rather than the size
  // actually downloaded.
  EXPECT_EQ(
      listed.body,
      R"([{"size":"tiny","label":"Fast","blurb":"75 MB · quickest beep, misses mumbling",)"
      R"("installed":true,"approxBytes":77700000},)"
      R"({"size":"base","label":"Balanced","blurb":"150 MB · the right choice for most machines",)"
      R"("installed":false,"approxBytes":147950000},)"
      R"({"size":"small","label":"Accurate","blurb":"490 MB · best in noise, wants a few cores",)"
      R"("installed":false,"approxBytes":487600000}])");

  // The size may also be given as an object with the variant as its key. The answer is the updated
  // model list.
  auto deleted = host.invoke("delete_model", R"({"size":{"tiny":null}})");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.json()[0]["installed"], false);
  EXPECT_FALSE(fs::exists(dir / "models" / "ggml-tiny.en.bin"));
}

TEST(ModelE2e, FailureTextReachesThePage) {
  ModelServer server;
  ASSERT_TRUE(server.started());
  TempDir dir;
  Devhost host(dir.path(), server_args(server, "status=404"));
  ASSERT_TRUE(host.started());
  // The test sound server has a microphone.
  EXPECT_EQ(host.invoke("readiness").body,
            R"({"modelInstalled":false,"model":"base","hasMicrophone":true})");
  ASSERT_EQ(host.invoke("start_model_download", R"({"size":"base"})").status, 200);
  nlohmann::json done = poll_until_done(host);
  // The server's 404 becomes this text. totalBytes equals base's approxBytes from the listing, and
  // a later poll still reports the same finished status.
  EXPECT_EQ(done["error"], "Could not reach the model server to download the speech model");
  EXPECT_EQ(done["totalBytes"], 147'950'000u);
  EXPECT_EQ(host.invoke("download_status").json(), done);
}

TEST(ModelE2e, SecondStartIsRefusedWhileOneRuns) {
  ModelServer server;
  ASSERT_TRUE(server.started());
  TempDir dir;
  // The stalled transfer ends with the process.
  Devhost host(dir.path(), server_args(server, "bytes=69930001,stall=1000"));
  ASSERT_TRUE(host.started());
  ASSERT_EQ(host.invoke("start_model_download", R"({"size":"tiny"})").status, 200);
  // The stall keeps the first download active, so a second start is refused with 400, even for
  // another size.
  auto refused = host.invoke("start_model_download", R"({"size":"small"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json(), "A download is already running.");
  EXPECT_EQ(host.invoke("download_status").json()["active"], true);
}

// A data folder on a 40 MiB file system, and tiny (69.9 MB) downloaded into
// it: the disk fills, the download fails, and the space it took is given back
// before the page hears of the failure, so the next record is stored.
TEST(ModelE2e, DownloadThatFillsTheDiskGivesTheSpaceBackForTheNextRecord) {
  ModelServer server;
  ASSERT_TRUE(server.started());
  PulseServer sound;
  TempDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  test::write_file(dir / "script.json", test::slip_script(10));
  std::vector<std::string> args = server_args(server, "bytes=69930001");
  args.insert(args.end(), {"--recognition-script", (dir / "script.json").string()});
  // The launcher runs the host with its data folder on a 40 MiB file system under disk. seen_by
  // gives the path through which the test reaches that folder as the host sees it.
  Devhost host(disk / "data", args, {"PULSE_SERVER=" + sound.address()},
               test::small_file_system_launcher(disk, 40));
  ASSERT_TRUE(host.started()) << "the devhost on a small file system: " << host.stderr_text();
  const fs::path data = test::seen_by(host.pid(), disk / "data");
  const fs::path partial = data / "models" / "ggml-tiny.en.part";
  // The session's model costs no space: the scripted recogniser does not read it.
  test::install_sparse_model(data);
  const std::uint64_t total = test::free_bytes(data);
  // 40u << 20 is 41,943,040 bytes. Free space between 39 and 40 MiB shows that the folder really
  // is on the small file system.
  ASSERT_LE(total, 40u << 20) << "the data folder is not on the small file system";
  ASSERT_GT(total, 39u << 20);

  ASSERT_EQ(host.invoke("start_model_download", R"({"size":"tiny"})").status, 200);
  std::uint64_t least_free = total;
  nlohmann::json done;
  wait_until(
      [&] {
        // Free space is sampled at every poll only for the printed figures; the low point is not
        // asserted.
        least_free = std::min(least_free, test::free_bytes(data));
        done = host.invoke("download_status").json();
        return !done["active"].get<bool>();
      },
      120s, "the download to end");
  const std::uint64_t free_after = test::free_bytes(data);
  std::cout << "[figures] 40 MiB disk: free " << total << " bytes before the download, least "
            << least_free << " while it ran, " << free_after << " after it failed ("
            << done["downloadedBytes"] << " bytes downloaded); partial file left: "
            << (fs::exists(partial) ? std::to_string(fs::file_size(partial)) + " bytes" : "none")
            << "\n";
  EXPECT_EQ(done["error"], "Could not write the model file");
  // Using symlink_status means even a dangling link named .part would count as left behind. Free
  // space back at its starting value shows that every block of the partial file was released.
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
  EXPECT_FALSE(fs::exists(data / "models" / "ggml-tiny.en.bin"));
  EXPECT_EQ(free_after, total);

  // A session with a slip is stored however short it is.
  auto started = host.invoke("start_session", R"({"name":"after the download"})");
  ASSERT_EQ(started.status, 200) << started.body;
  // The scripted recogniser counts one slip in this sentence, stored under shit. The wait allows
  // up to 60 s for the snapshot total to reach 1.
  sound.say("oh shoot, it is cold out here today");
  wait_until([&] { return host.invoke("session_snapshot").json()["total"] == 1; }, 60s,
             "the slip to be counted");
  auto stopped = host.invoke("stop_session");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  // No save error on stderr, plus one stored session with the name it started under, shows that
  // the space given back was enough for stats.json.
  EXPECT_EQ(host.stderr_text().find("Could not save"), std::string::npos) << host.stderr_text();
  nlohmann::json stats = nlohmann::json::parse(test::read_file(data / "stats.json"));
  ASSERT_EQ(stats["sessions"].size(), 1u);
  EXPECT_EQ(stats["sessions"][0]["name"], "after the download");
  EXPECT_EQ(stats["sessions"][0]["counts"], (nlohmann::json{{"shit", 1}}));
}

// A download running when the program is stopped leaves no partial file, and
// one an earlier copy left (killed, or the machine went down) is removed when
// the next copy starts on the folder.
TEST(ModelE2e, NoPartialFileOutlivesTheProgram) {
  ModelServer server;
  ASSERT_TRUE(server.started());
  TempDir dir;
  const fs::path partial = dir / "models" / "ggml-tiny.en.part";
  {
    // With stall=1000000 the transfer holds once a megabyte is written, so the .part file exists
    // when stop is called. A clean stop, with exit 0, must delete it.
    Devhost host(dir.path(), server_args(server, "bytes=69930001,stall=1000000"));
    ASSERT_TRUE(host.started());
    ASSERT_EQ(host.invoke("start_model_download", R"({"size":"tiny"})").status, 200);
    wait_until(
        [&] { return host.invoke("download_status").json()["downloadedBytes"] == 1'000'000; }, 60s,
        "the first megabyte to be written");
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_EQ(host.stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
  }
  // A megabyte of filler plays the .part file a killed copy would leave. The next host removes it
  // at start-up, with no download active.
  test::write_file(partial, std::string(1'000'000, 'x'));
  Devhost host(dir.path());
  ASSERT_TRUE(host.started());
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
  EXPECT_EQ(host.invoke("download_status").json()["active"], false);
}

TEST(ModelE2e, SizeArgumentErrors) {
  TempDir dir;
  Devhost host(dir.path());
  ASSERT_TRUE(host.started());
  struct Case {
    const char* command;
    const char* body;
    const char* text;
  };
  // Each case sends a bad size argument and expects 400 with the exact message: a missing key, an
  // unknown variant, or null where an enum is required.
  const Case cases[] = {
      {"delete_model", "{}",
       "invalid args `size` for command `delete_model`: command delete_model missing required "
       "key size"},
      {"start_model_download", R"({"size":"huge"})",
       "invalid args `size` for command `start_model_download`: unknown variant `huge`, expected "
       "one of `tiny`, `base`, `small`"},
      {"start_model_download", R"({"size":null})",
       "invalid args `size` for command `start_model_download`: invalid type: null, expected "
       "value of enum ModelId"},
  };
  for (const Case& c : cases) {
    auto answer = host.invoke(c.command, c.body);
    EXPECT_EQ(answer.status, 400) << c.command << " " << c.body;
    EXPECT_EQ(answer.json(), c.text) << c.command << " " << c.body;
  }
  // None of the cases created the models folder or started a download.
  EXPECT_FALSE(fs::exists(dir / "models"));
  EXPECT_EQ(host.invoke("download_status").json()["active"], false);
}

}  // namespace
}  // namespace qb
