// The model commands through the real development host, downloading from the
// local HTTPS server with --model-base-url and --ca-file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/devhost.h"
#include "support/model_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::Devhost;
using test::ModelServer;
using test::TempDir;
using test::wait_until;

std::vector<std::string> server_args(const ModelServer& server, const std::string& options) {
  return {"--model-base-url", server.base_url(options), "--ca-file", server.ca_file().string()};
}

// Polls download_status, as the page does, until it is no longer active.
nlohmann::json poll_until_done(const Devhost& host) {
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
  EXPECT_EQ(started.body, "null");

  nlohmann::json done = poll_until_done(host);
  EXPECT_EQ(done.dump(),
            R"({"active":false,"downloadedBytes":69930001,"error":null,"fraction":1.0,)"
            R"("totalBytes":69930001})");
  EXPECT_EQ(fs::file_size(dir / "models" / "ggml-tiny.en.bin"), 69'930'001u);
  EXPECT_FALSE(fs::exists(dir / "models" / "ggml-tiny.en.part"));

  auto listed = host.invoke("models");
  EXPECT_EQ(
      listed.body,
      R"([{"size":"tiny","label":"Fast","blurb":"75 MB · quickest beep, misses mumbling",)"
      R"("installed":true,"approxBytes":77700000},)"
      R"({"size":"base","label":"Balanced","blurb":"150 MB · the right choice for most machines",)"
      R"("installed":false,"approxBytes":147950000},)"
      R"({"size":"small","label":"Accurate","blurb":"490 MB · best in noise, wants a few cores",)"
      R"("installed":false,"approxBytes":487600000}])");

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
  auto refused = host.invoke("start_model_download", R"({"size":"small"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json(), "A download is already running.");
  EXPECT_EQ(host.invoke("download_status").json()["active"], true);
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
  EXPECT_FALSE(fs::exists(dir / "models"));
  EXPECT_EQ(host.invoke("download_status").json()["active"], false);
}

}  // namespace
}  // namespace qb
