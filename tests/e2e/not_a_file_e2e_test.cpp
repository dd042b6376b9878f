// A named pipe where a data file or the custom sound should be: the host
// comes up at once with the defaults, keeps the pipe aside on the first save,
// and refuses a pipe or a device as the custom sound without stalling.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/devhost.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool is_pipe(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

struct DataFileCase {
  const char* name;
  const char* file;
  const char* read_command;  // answers from what was read at start-up
  const char* read_arguments;
  const char* save_command;  // the first save that replaces the file
  const char* save_arguments;
};

class PipeAsDataFile : public ::testing::TestWithParam<DataFileCase> {};

TEST_P(PipeAsDataFile, StartsWithTheDefaultsAndKeepsThePipeAside) {
  const DataFileCase& c = GetParam();
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0644), 0);
  test::Devhost host(dir.path());
  ASSERT_TRUE(host.started()) << host.stderr_text();

  // What a fresh data folder answers.
  test::TempDir fresh;
  test::Devhost fresh_host(fresh.path());
  ASSERT_TRUE(fresh_host.started()) << fresh_host.stderr_text();
  auto read = host.invoke(c.read_command, c.read_arguments);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.body, fresh_host.invoke(c.read_command, c.read_arguments).body);

  auto saved = host.invoke(c.save_command, c.save_arguments);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(fs::is_regular_file(dir / c.file));
  EXPECT_TRUE(is_pipe(dir / (std::string(c.file) + ".damaged")));
}

INSTANTIATE_TEST_SUITE_P(
    NotAFileE2e, PipeAsDataFile,
    ::testing::Values(DataFileCase{"Settings", "settings.json", "get_settings", "{}",
                                   "save_settings", R"({"incoming": {"volume": 0.5}})"},
                      DataFileCase{"WordList", "wordlist.json", "word_list", "{}", "add_word",
                                   R"({"phrase": "numpty", "tier": "mild"})"},
                      DataFileCase{"Stats", "stats.json", "history", R"({"range": "all-time"})",
                                   "clear_all_stats", "{}"}),
    [](const ::testing::TestParamInfo<DataFileCase>& info) { return info.param.name; });

TEST(NotAFileE2e, PipeOrDeviceAsTheCustomSoundIsRefusedWithoutStalling) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
  test::Devhost host(dir.path());
  ASSERT_TRUE(host.started()) << host.stderr_text();
  for (const fs::path& path : {dir / "pipe.wav", fs::path("/dev/zero"), fs::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    auto refused = host.invoke("set_custom_sound", json{{"path", path.string()}}.dump());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json(), "That file isn't a sound Quibbet can read: Not a regular file");
    // The next command is served: nothing waits on the pipe.
    auto settings = host.invoke("get_settings");
    EXPECT_EQ(settings.status, 200);
    EXPECT_EQ(settings.json()["customSound"], nullptr);
  }
}

TEST(NotAFileE2e, PipeAsTheSavedCustomSoundDoesNotStallStartUp) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
  test::write_file(dir / "settings.json",
                   json{{"sound", "custom"}, {"customSound", (dir / "pipe.wav").string()}}.dump());
  test::Devhost host(dir.path());
  ASSERT_TRUE(host.started()) << host.stderr_text();
  EXPECT_EQ(host.invoke("get_settings").json()["sound"], "custom");
  EXPECT_NE(host.stderr_text().find("Not a regular file"), std::string::npos) << host.stderr_text();
}

}  // namespace
}  // namespace qb
