// download_model against the real local HTTPS server and libcurl.
#include "model/download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "model/catalogue.h"
#include "model/download_rules.h"
#include "platform/curl_http_client.h"
#include "support/model_server.h"
#include "support/sparse_model.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ModelServer;
using test::TempDir;

constexpr std::chrono::milliseconds kStallLimit{5000};
constexpr const char* kUnreachable =
    "Could not reach the model server to download the speech model";
constexpr const char* kInterrupted = "The model download was interrupted";

struct Outcome {
  std::optional<std::string> error;
  std::uint64_t downloaded;
  std::uint64_t total;
};

class DownloadTest : public ::testing::Test {
 protected:
  // One server (and certificate authority) for the whole suite.
  static void SetUpTestSuite() { server_ = std::make_unique<ModelServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_->started()); }

  // Runs the thread body to its end on this thread.
  Outcome download(ModelId model, const std::string& options,
                   std::shared_ptr<HttpClient> client = nullptr) {
    if (!client) {
      // Long enough that a loaded machine's slow handshake is no stall.
      client = make_curl_http_client({.ca_file = server_->ca_file(), .stall_limit = kStallLimit});
    }
    // As an accepted start leaves them.
    cells_.downloading->store(true);
    cells_.error->value.reset();
    download_model(dir_.path(), cells_, {client, server_->base_url(options)}, model);
    EXPECT_FALSE(cells_.downloading->load());
    return {cells_.error->value, cells_.progress->downloaded.load(), cells_.progress->total.load()};
  }

  fs::path model(ModelId id) const { return model_path(dir_.path(), id); }
  fs::path partial(ModelId id) const { return partial_path(dir_.path(), id); }

  static std::uint64_t size_of(const fs::path& path) { return fs::file_size(path); }

  // Spot checks of the pattern the server sends, first and last bytes included.
  static void expect_served_content(const fs::path& path) {
    std::uint64_t size = size_of(path);
    std::ifstream in(path, std::ios::binary);
    for (std::uint64_t offset :
         {std::uint64_t{0}, std::uint64_t{262'143}, std::uint64_t{262'144}, size / 2, size - 1}) {
      in.seekg(static_cast<std::streamoff>(offset));
      char byte = 0;
      in.read(&byte, 1);
      EXPECT_EQ(byte, test::served_byte(offset)) << "offset " << offset;
    }
  }

  static std::unique_ptr<ModelServer> server_;
  TempDir dir_;
  DownloadCells cells_{std::make_shared<DownloadProgress>(), std::make_shared<std::atomic<bool>>(),
                       std::make_shared<DownloadError>()};
};

std::unique_ptr<ModelServer> DownloadTest::server_;

TEST_F(DownloadTest, AcceptsExactlyTheMinimumAndRenamesIntoPlace) {
  Outcome outcome = download(ModelId::kTiny, "bytes=69930000");
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(outcome.downloaded, 69'930'000u);
  EXPECT_EQ(outcome.total, 69'930'000u);
  ASSERT_TRUE(fs::exists(model(ModelId::kTiny)));
  EXPECT_EQ(size_of(model(ModelId::kTiny)), 69'930'000u);
  EXPECT_FALSE(fs::exists(partial(ModelId::kTiny)));
  expect_served_content(model(ModelId::kTiny));
  // Kept, yet not counted as installed: that wants one byte more.
  EXPECT_FALSE(is_installed(ModelId::kTiny, dir_.path()));
}

TEST_F(DownloadTest, OneByteBelowTheMinimumFinishedEarlyAndLeavesNoPartial) {
  Outcome outcome = download(ModelId::kTiny, "bytes=69929999");
  EXPECT_EQ(outcome.error,
            "The model download finished early (69929999 bytes). Check your connection and try "
            "again.");
  EXPECT_EQ(outcome.downloaded, 69'929'999u);
  EXPECT_FALSE(fs::exists(partial(ModelId::kTiny)));
  EXPECT_FALSE(fs::exists(model(ModelId::kTiny)));
}

TEST_F(DownloadTest, ContentLengthSetsTheTotalOnlyWhenItIsANumber) {
  struct Case {
    const char* options;
    std::uint64_t total;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      // The stated size wins over the catalogue's, "+" and all.
      {"bytes=77700000,length=+77700000", 77'700'000,
       "The model download finished early (77700000 bytes). Check your connection and try "
       "again."},
      // Not a number: the catalogue size stays. libcurl still reads the
      // leading digits as the body's length and sees the body end too soon.
      {"bytes=1000,length=77700000x", 147'950'000, kInterrupted},
      // libcurl refuses a negative length outright.
      {"bytes=1000,length=-5", 147'950'000, kUnreachable},
      {"bytes=1000,length=none", 147'950'000,
       "The model download finished early (1000 bytes). Check your connection and try again."},
  };
  for (const Case& c : cases) {
    Outcome outcome = download(ModelId::kBase, c.options);
    EXPECT_EQ(outcome.total, c.total) << c.options;
    EXPECT_EQ(outcome.error, c.error) << c.options;
  }
}

TEST_F(DownloadTest, RequestFailuresAllReadAsUnreachable) {
  struct Case {
    const char* options;
    std::shared_ptr<HttpClient> client;
  };
  const Case cases[] = {
      {"status=404", nullptr},
      {"status=500", nullptr},
      {"bytes=10,redirects=6", nullptr},
      // The test authority is not among the system's roots.
      {"bytes=10", make_curl_http_client({})},
  };
  for (const Case& c : cases) {
    cells_.progress->downloaded.store(5);
    Outcome outcome = download(ModelId::kTiny, c.options, c.client);
    EXPECT_EQ(outcome.error, kUnreachable) << c.options;
    EXPECT_EQ(outcome.downloaded, 0u) << c.options;
    EXPECT_EQ(outcome.total, 77'700'000u) << c.options;
    EXPECT_FALSE(fs::exists(partial(ModelId::kTiny))) << c.options;
  }
  // Five redirects are still followed.
  EXPECT_EQ(download(ModelId::kTiny, "bytes=10,redirects=5").error,
            "The model download finished early (10 bytes). Check your connection and try again.");
}

TEST_F(DownloadTest, BodyCutShortLeavesNoPartialAndTheNextDownloadStartsAfresh) {
  Outcome outcome = download(ModelId::kTiny, "bytes=69930001,cut=1000000");
  EXPECT_EQ(outcome.error, kInterrupted);
  EXPECT_EQ(outcome.downloaded, 1'000'000u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial(ModelId::kTiny))));
  EXPECT_FALSE(fs::exists(model(ModelId::kTiny)));

  // What an older copy left at the partial name is emptied, not appended to.
  fs::create_directories(dir_ / "models");
  test::write_file(partial(ModelId::kTiny), std::string(1'000'000, 'x'));
  outcome = download(ModelId::kTiny, "bytes=69930001");
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(size_of(model(ModelId::kTiny)), 69'930'001u);
  EXPECT_FALSE(fs::exists(partial(ModelId::kTiny)));
  expect_served_content(model(ModelId::kTiny));
  EXPECT_TRUE(is_installed(ModelId::kTiny, dir_.path()));
}

TEST_F(DownloadTest, StalledTransferIsAbortedAsInterrupted) {
  auto started = std::chrono::steady_clock::now();
  Outcome outcome = download(ModelId::kTiny, "bytes=69930001,stall=300000");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outcome.error, kInterrupted);
  EXPECT_EQ(outcome.downloaded, 300'000u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial(ModelId::kTiny))));
  // Not before the bound, and not hanging for ever either.
  EXPECT_GE(took, kStallLimit);
  EXPECT_LT(took, std::chrono::seconds(60));
}

TEST_F(DownloadTest, InstalledModelIsNotFetchedAgain) {
  test::write_sparse_file(model(ModelId::kBase), 133'155'001);
  cells_.progress->downloaded.store(11);
  cells_.progress->total.store(22);
  std::size_t requests = server_->request_count();

  Outcome outcome = download(ModelId::kBase, "bytes=10");
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(outcome.downloaded, 11u);
  EXPECT_EQ(outcome.total, 22u);
  EXPECT_EQ(server_->request_count(), requests);
  EXPECT_EQ(size_of(model(ModelId::kBase)), 133'155'001u);
}

TEST_F(DownloadTest, FileSystemFailuresNameTheirStep) {
  const fs::path models = dir_ / "models";
  {
    // A regular file where the models folder belongs.
    test::write_file(models, "");
    std::size_t requests = server_->request_count();
    EXPECT_EQ(download(ModelId::kTiny, "bytes=10").error, "Could not create " + models.string());
    EXPECT_EQ(server_->request_count(), requests);
    fs::remove(models);
  }
  {
    // A folder where the partial file belongs.
    fs::create_directories(partial(ModelId::kTiny));
    EXPECT_EQ(download(ModelId::kTiny, "bytes=10").error,
              "Could not write to " + partial(ModelId::kTiny).string());
    fs::remove(partial(ModelId::kTiny));
  }
  {
    // Writes past the file size limit fail as a full disk does.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 100'000;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::optional<std::string> error = download(ModelId::kTiny, "bytes=1000000").error;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(error, "Could not write the model file");
    // Only whole chunks count, and none past the limit was whole.
    EXPECT_LE(cells_.progress->downloaded.load(), 100'000u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial(ModelId::kTiny))));
  }
  {
    // A folder with something in it cannot be renamed over.
    fs::create_directories(model(ModelId::kTiny) / "inside");
    EXPECT_EQ(download(ModelId::kTiny, "bytes=69930000").error,
              "Could not finish installing the model");
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial(ModelId::kTiny))));
    EXPECT_TRUE(fs::exists(model(ModelId::kTiny) / "inside"));
  }
}

TEST_F(DownloadTest, PartialNameIsMadeNewWhateverStandsThere) {
  const fs::path target = dir_ / "elsewhere.bin";
  test::write_file(target, "the user's own file");
  // A link to a file of the user's: the body goes into a new file of its own
  // and the installed model is that file, not the link.
  fs::create_directories(dir_ / "models");
  fs::create_symlink(target, partial(ModelId::kTiny));
  Outcome outcome = download(ModelId::kTiny, "bytes=69930001");
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(test::read_file(target), "the user's own file");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(model(ModelId::kTiny))));
  EXPECT_EQ(size_of(model(ModelId::kTiny)), 69'930'001u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial(ModelId::kTiny))));
  expect_served_content(model(ModelId::kTiny));
  fs::remove(model(ModelId::kTiny));

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      // Every write to /dev/full would fail with "no space left".
      {"a link to /dev/full", [](const fs::path& at) { fs::create_symlink("/dev/full", at); }},
      {"a link to nothing", [&](const fs::path& at) { fs::create_symlink(dir_ / "none", at); }},
      // A pipe, even one with a reader, would never be a model file.
      {"a named pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant(partial(ModelId::kTiny));
    // The pipe's reader; the links need none.
    int reader = fs::is_fifo(partial(ModelId::kTiny))
                     ? ::open(partial(ModelId::kTiny).c_str(), O_RDONLY | O_NONBLOCK)
                     : -1;
    EXPECT_EQ(download(ModelId::kTiny, "bytes=10").error,
              "The model download finished early (10 bytes). Check your connection and try "
              "again.");
    if (reader >= 0) ::close(reader);
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial(ModelId::kTiny))));
  }
  EXPECT_FALSE(fs::exists(dir_ / "none"));
}

TEST_F(DownloadTest, BodyPastTwiceTheCatalogueSizeEndsAndLeavesNoPartial) {
  // The server sends until the client leaves: close-delimited, then chunked.
  for (const char* options : {"endless,length=none", "endless,chunked"}) {
    SCOPED_TRACE(options);
    Outcome outcome = download(ModelId::kTiny, options);
    EXPECT_EQ(outcome.error, "The download is far larger than the model should be");
    // Nothing beyond the limit was written, and nothing is left of it.
    EXPECT_LE(outcome.downloaded, 155'400'000u);
    EXPECT_GT(outcome.downloaded, 155'400'000u - kDownloadChunkBytes);
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial(ModelId::kTiny))));
    EXPECT_FALSE(fs::exists(model(ModelId::kTiny)));
  }
  // A chunked body that ends is a model like any other.
  Outcome outcome = download(ModelId::kTiny, "bytes=69930001,chunked");
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(size_of(model(ModelId::kTiny)), 69'930'001u);
  expect_served_content(model(ModelId::kTiny));
}

// A transport whose body ends by taking the partial file away, so that asking
// its size fails: no real server can make that happen.
class VanishingBodyClient final : public HttpClient {
 public:
  explicit VanishingBodyClient(fs::path partial) : partial_(std::move(partial)) {}
  Result<std::unique_ptr<HttpResponse>> get(const std::string&) override {
    struct Response final : HttpResponse {
      fs::path partial;
      bool sent = false;
      std::optional<std::string> header(std::string_view) const override { return "4"; }
      Result<std::size_t> read(std::span<char> buffer) override {
        if (!sent) {
          sent = true;
          std::fill_n(buffer.begin(), 4, 'x');
          return std::size_t{4};
        }
        fs::remove(partial);
        return std::size_t{0};
      }
    };
    auto response = std::make_unique<Response>();
    response->partial = partial_;
    return std::unique_ptr<HttpResponse>(std::move(response));
  }

 private:
  fs::path partial_;
};

TEST_F(DownloadTest, UnreadablePartialSizeReportsTheSystemText) {
  Outcome outcome = download(ModelId::kTiny, "bytes=4",
                             std::make_shared<VanishingBodyClient>(partial(ModelId::kTiny)));
  EXPECT_EQ(outcome.error, "No such file or directory (os error 2)");
  EXPECT_EQ(outcome.downloaded, 4u);
  EXPECT_EQ(outcome.total, 4u);
}

TEST_F(DownloadTest, RemovingPartialFilesLeavesEverythingElse) {
  fs::create_directories(dir_ / "models");
  for (ModelId id : kAllModels) test::write_file(partial(id), "part");
  test::write_sparse_file(model(ModelId::kBase), 133'155'001);
  test::write_file(dir_ / "models" / "notes.part", "the user's own");
  remove_partial_files(dir_.path());
  for (ModelId id : kAllModels) EXPECT_FALSE(fs::exists(partial(id)));
  EXPECT_TRUE(is_installed(ModelId::kBase, dir_.path()));
  EXPECT_EQ(test::read_file(dir_ / "models" / "notes.part"), "the user's own");

  // A folder at the name is not a partial file; no models folder is no failure.
  fs::create_directories(partial(ModelId::kTiny) / "inside");
  remove_partial_files(dir_.path());
  EXPECT_TRUE(fs::exists(partial(ModelId::kTiny) / "inside"));
  remove_partial_files(dir_ / "none");
  EXPECT_FALSE(fs::exists(dir_ / "none"));
}

}  // namespace
}  // namespace qb
