// The model commands on a real AppState, downloading from the local HTTPS server.
#include "lib/model_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/setup.h"
#include "platform/curl_http_client.h"
#include "support/model_server.h"
#include "support/sparse_model.h"
#include "support/temp_dir.h"
#include "support/test_setup.h"
#include "support/wait.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ModelServer;
using test::TempDir;

using test::write_sparse_file;

class ModelCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = setup_app(test::test_setup_options(dir_.path()));
    ASSERT_TRUE(made);
    state_ = std::move(*made);
  }
  void TearDown() override {
    // The download thread is detached; it must not outlive the folder.
    if (state_) wait_until_idle();
  }

  // Points the state at the local server; the stall bound is cut to 5 s, long
  // enough that a loaded machine's slow handshake is no stall.
  void use_server(const ModelServer& server, const std::string& options) {
    // Both the base URL and the HTTP client are replaced, so later starts fetch from the local
    // server and trust its CA file.
    state_->model_base_url = server.base_url(options);
    state_->model_http = make_curl_http_client(
        {.ca_file = server.ca_file(), .stall_limit = std::chrono::milliseconds(5000)});
  }

  // Polls until no download is active, for up to 60 s, then returns the final status so a test can
  // read its error.
  DownloadStatus wait_until_idle() {
    test::wait_until([&] { return !download_status(*state_).active; }, std::chrono::seconds(60),
                     "the download to end");
    return download_status(*state_);
  }

  std::string status_json() { return download_status_json(download_status(*state_)); }

  TempDir dir_;
  std::unique_ptr<AppState> state_;
};

// Before any download the status is all zeros with a null error, and readiness reports the default
// base model.
TEST_F(ModelCommandsTest, FreshStateAnswersEmptyStatusAndNothingInstalled) {
  EXPECT_EQ(status_json(),
            R"({"active":false,"fraction":0.0,"downloadedBytes":0,"totalBytes":0,"error":null})");
  for (const ModelInfo& row : models(*state_)) EXPECT_FALSE(row.installed);
  EXPECT_EQ(readiness_json(readiness(*state_, false)),
            R"({"modelInstalled":false,"model":"base","hasMicrophone":false})");
}

TEST_F(ModelCommandsTest, ReadinessFollowsTheSettingsModel) {
  // A sparse file of this size makes the tiny model count as installed. Readiness still says false
  // while the settings name base.
  write_sparse_file(model_path(dir_.path(), ModelId::kTiny), 69'930'001);
  EXPECT_EQ(readiness_json(readiness(*state_, true)),
            R"({"modelInstalled":false,"model":"base","hasMicrophone":true})");
  state_->settings->value.model = ModelId::kTiny;
  EXPECT_EQ(readiness_json(readiness(*state_, true)),
            R"({"modelInstalled":true,"model":"tiny","hasMicrophone":true})");
}

TEST_F(ModelCommandsTest, DeleteRemovesTheModelFileOnly) {
  const fs::path tiny = model_path(dir_.path(), ModelId::kTiny);
  const fs::path partial = partial_path(dir_.path(), ModelId::kTiny);
  write_sparse_file(tiny, 69'930'001);
  // The partial download beside the model file must survive the delete.
  write_sparse_file(partial, 10);

  auto rows = delete_model(*state_, ModelId::kTiny, false);
  ASSERT_TRUE(rows);
  EXPECT_FALSE((*rows)[0].installed);
  EXPECT_FALSE(fs::exists(tiny));
  EXPECT_TRUE(fs::exists(partial));

  // Not installed (and, for base, no file at all): the unchanged list.
  auto again = delete_model(*state_, ModelId::kTiny, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(serialize_models(*again), serialize_models(models(*state_)));
  ASSERT_TRUE(delete_model(*state_, ModelId::kBase, false));
}

TEST_F(ModelCommandsTest, DeleteRefusesTheRunningSessionsModel) {
  const fs::path base = model_path(dir_.path(), ModelId::kBase);
  const fs::path tiny = model_path(dir_.path(), ModelId::kTiny);
  write_sparse_file(base, 133'155'001);
  write_sparse_file(tiny, 69'930'001);

  // The third argument says a session is running. Base is the settings model, so deleting it is
  // refused and its file stays.
  auto refused = delete_model(*state_, ModelId::kBase, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outermost(), "That model is in use by the running session.");
  EXPECT_TRUE(fs::exists(base));
  // Another model may go while the session runs, and this one once it stopped.
  ASSERT_TRUE(delete_model(*state_, ModelId::kTiny, true));
  EXPECT_FALSE(fs::exists(tiny));
  ASSERT_TRUE(delete_model(*state_, ModelId::kBase, false));
  EXPECT_FALSE(fs::exists(base));
}

TEST_F(ModelCommandsTest, DeleteFailureNamesThePath) {
  // A folder with content at the model path cannot be removed like a file.
  const fs::path small = model_path(dir_.path(), ModelId::kSmall);
  // A non-empty directory at the model path makes the removal fail, and the error names that path.
  fs::create_directories(small / "inside");
  auto failed = delete_model(*state_, ModelId::kSmall, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().outermost(), "Could not delete " + small.string());
  EXPECT_TRUE(fs::exists(small / "inside"));
}

TEST_F(ModelCommandsTest, SecondStartWhileOneRunsIsRefusedAndChangesNothing) {
  ModelServer server;
  ASSERT_TRUE(server.started());
  // The server sends 500000 of 69930001 bytes and then holds the connection. This keeps the
  // download active long enough to try second starts.
  use_server(server, "bytes=69930001,stall=500000");
  ASSERT_TRUE(start_model_download(*state_, ModelId::kTiny));
  test::wait_until([&] { return download_status(*state_).downloaded_bytes >= 500'000; },
                   std::chrono::seconds(20), "the stalled transfer's first 500000 bytes");
  std::string during = status_json();
  // The fraction is downloaded over total: 500000 / 69930001 ≈ 0.007150007.
  EXPECT_EQ(during, R"({"active":true,"fraction":0.007150007,"downloadedBytes":500000,)"
                    R"("totalBytes":69930001,"error":null})");

  // A start is refused for the same model and for a different one alike.
  for (ModelId other : {ModelId::kTiny, ModelId::kSmall}) {
    auto refused = start_model_download(*state_, other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().outermost(), "A download is already running.");
  }
  EXPECT_EQ(status_json(), during);
  // Only one request reached the server, so the refused starts opened no connection and left the
  // status as it was.
  EXPECT_EQ(server.request_count(), 1u);

  DownloadStatus ended = wait_until_idle();
  // The stalled transfer never completes, so the download ends with the interrupted error.
  EXPECT_EQ(ended.error, "The model download was interrupted");
}

TEST_F(ModelCommandsTest, ErrorStaysUntilTheNextAcceptedStart) {
  ModelServer server;
  ASSERT_TRUE(server.started());
  use_server(server, "status=404");
  ASSERT_TRUE(start_model_download(*state_, ModelId::kBase));
  DownloadStatus failed = wait_until_idle();
  // A 404 is reported as the server being unreachable. That error stays in the status after the
  // download thread has ended.
  EXPECT_EQ(failed.error, "Could not reach the model server to download the speech model");
  EXPECT_EQ(download_status_json(download_status(*state_)), download_status_json(failed));

  // The next accepted start empties the cell at once, before its thread runs.
  use_server(server, "bytes=1000,stall=1000");
  ASSERT_TRUE(start_model_download(*state_, ModelId::kBase));
  EXPECT_EQ(download_status(*state_).error, std::nullopt);
  wait_until_idle();
}

TEST_F(ModelCommandsTest, LongerBodyThanExpectedKeepsTheFractionAtOne) {
  ModelServer server;
  ASSERT_TRUE(server.started());
  // No Content-Length: the catalogue's 77,700,000 stays the expected size.
  use_server(server, "bytes=77800000,length=none");
  ASSERT_TRUE(start_model_download(*state_, ModelId::kTiny));
  wait_until_idle();
  // 77800000 bytes against the expected 77700000 would give a fraction above one. The fraction is
  // held at 1.0 while downloadedBytes shows the true count.
  EXPECT_EQ(status_json(), R"({"active":false,"fraction":1.0,"downloadedBytes":77800000,)"
                           R"("totalBytes":77700000,"error":null})");
  EXPECT_TRUE(is_installed(ModelId::kTiny, dir_.path()));
}

TEST_F(ModelCommandsTest, InstalledModelStartsNoTransfer) {
  ModelServer server;
  ASSERT_TRUE(server.started());
  use_server(server, "bytes=10");
  write_sparse_file(model_path(dir_.path(), ModelId::kSmall), 438'840'001);
  // For an installed model the start succeeds at once, with no request and an untouched status.
  ASSERT_TRUE(start_model_download(*state_, ModelId::kSmall));
  EXPECT_EQ(wait_until_idle().error, std::nullopt);
  EXPECT_EQ(status_json(),
            R"({"active":false,"fraction":0.0,"downloadedBytes":0,"totalBytes":0,"error":null})");
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace qb
