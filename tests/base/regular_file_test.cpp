// Opening what the user or the disk put at a path: only a regular file opens,
// and nothing else (a pipe with no writer, a device, a socket) blocks.
#include "base/regular_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/file_io.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

std::string error_of(const fs::path& path) {
  auto bytes = read_regular_file(path);
  return bytes ? "read" : bytes.error().outermost();
}

// A listening Unix socket at `path`, closed with this.
class SocketFile {
 public:
  explicit SocketFile(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
             ::listen(fd_, 1) == 0;
  }
  ~SocketFile() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(ReadRegularFile, ReadsTheWholeFile) {
  test::TempDir dir;
  std::string text(100'000, 'x');
  text += "end";
  test::write_file(dir / "a.json", text);
  auto bytes = read_regular_file(dir / "a.json");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, text);
  test::write_file(dir / "empty", "");
  EXPECT_EQ(read_regular_file(dir / "empty").value_or("?"), "");
}

TEST(ReadRegularFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  SocketFile socket(dir / "socket");
  ASSERT_TRUE(socket.bound());
  // Each of these would block an ordinary open or read for ever (or, for
  // /dev/zero, read without end).
  EXPECT_EQ(error_of(dir / "pipe"), "Not a regular file");
  EXPECT_EQ(error_of(dir / "socket"), "Not a regular file");
  EXPECT_EQ(error_of("/dev/zero"), "Not a regular file");
  EXPECT_EQ(error_of("/dev/null"), "Not a regular file");
  EXPECT_EQ(error_of(dir.path()), os_error_text(EISDIR));
  EXPECT_EQ(error_of(dir / "missing"), os_error_text(ENOENT));
}

TEST(RegularFile, TellsAFailedOpenFromAnotherKindOfFile) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  RegularFile missing = RegularFile::open(dir / "missing");
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.open_failed());
  EXPECT_TRUE(missing.missing());
  RegularFile pipe = RegularFile::open(dir / "pipe");
  EXPECT_FALSE(pipe.ok());
  EXPECT_FALSE(pipe.open_failed());
  EXPECT_FALSE(pipe.missing());
  test::write_file(dir / "file", "12345");
  RegularFile file = RegularFile::open(dir / "file");
  EXPECT_TRUE(file.ok());
  EXPECT_EQ(file.size(), 5);
}

// Only a name with nothing at all behind it counts as missing: whatever else
// gives no bytes may be all that is left of the user's file.
TEST(ReadDataFile, TellsAMissingFileFromOneThatGivesNoBytes) {
  struct Case {
    const char* name;
    const char* bytes;  // null: none
    bool missing;
  };
  const Case cases[] = {
      {"file.json", "{}", false},      {"empty.json", "", false},
      {"missing.json", nullptr, true}, {"dangling.json", nullptr, false},
      {"pipe.json", nullptr, false},   {"folder.json", nullptr, false},
      {"socket.json", nullptr, false},
  };
  test::TempDir dir;
  test::write_file(dir / "file.json", "{}");
  test::write_file(dir / "empty.json", "");
  fs::create_symlink(dir / "gone.json", dir / "dangling.json");
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0644), 0);
  fs::create_directories(dir / "folder.json" / "inside");
  SocketFile socket(dir / "socket.json");
  ASSERT_TRUE(socket.bound());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFileBytes file = read_data_file(dir / c.name);
    ASSERT_EQ(file.bytes.has_value(), c.bytes != nullptr);
    if (c.bytes) {
      EXPECT_EQ(*file.bytes, c.bytes);
    }
    EXPECT_EQ(file.missing, c.missing);
  }
}

// Held open for reading, so that an open for writing does not fail for want of a reader.
TEST(KeepAside, NamesCopiesDamagedThenNumbered) {
  test::TempDir dir;
  const fs::path file = dir / "stats.json";
  const char* expected[] = {"stats.json.damaged", "stats.json.damaged-2", "stats.json.damaged-3"};
  for (int i = 0; i < 3; ++i) {
    // Each save writes a new file and renames it over the old one.
    test::write_file(dir / "new", "copy " + std::to_string(i));
    fs::rename(dir / "new", file);
    ASSERT_TRUE(keep_aside(file));
    EXPECT_EQ(test::read_file(dir / expected[i]), "copy " + std::to_string(i)) << expected[i];
    // The original stays until the caller's rename replaces it.
    EXPECT_EQ(test::read_file(file), "copy " + std::to_string(i));
  }
  // Every earlier copy is still as it was: nothing was replaced.
  EXPECT_EQ(test::read_file(dir / "stats.json.damaged"), "copy 0");
  EXPECT_EQ(test::read_file(dir / "stats.json.damaged-2"), "copy 1");
}

TEST(KeepAside, SkipsNamesThatAreTakenByAnything) {
  test::TempDir dir;
  test::write_file(dir / "wordlist.json", "mine");
  fs::create_directory(dir / "wordlist.json.damaged");
  test::write_file(dir / "wordlist.json.damaged-2", "older copy");
  ASSERT_TRUE(keep_aside(dir / "wordlist.json"));
  EXPECT_EQ(test::read_file(dir / "wordlist.json.damaged-3"), "mine");
  EXPECT_EQ(test::read_file(dir / "wordlist.json.damaged-2"), "older copy");
}

TEST(KeepAside, KeepsAPipeAndMovesAFolderAndIgnoresAMissingFile) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0644), 0);
  ASSERT_TRUE(keep_aside(dir / "settings.json"));
  struct stat info {};
  ASSERT_EQ(::lstat((dir / "settings.json.damaged").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  fs::create_directories(dir / "stats.json" / "inside");
  ASSERT_TRUE(keep_aside(dir / "stats.json"));
  EXPECT_TRUE(fs::is_directory(dir / "stats.json.damaged" / "inside"));
  EXPECT_FALSE(fs::exists(dir / "stats.json"));

  EXPECT_TRUE(keep_aside(dir / "missing.json"));
  EXPECT_FALSE(fs::exists(dir / "missing.json.damaged"));
}

}  // namespace
}  // namespace qb
