// A save must reach the disk in the order that survives a power cut: the new
// file written and synced, the old one kept aside when asked, the rename, and
// then the folder synced. No file system shows that order afterwards, so this
// test binary puts its own fsync, link and rename in front of the C library's
// (each passes straight through) and, while a CallLog is open, notes every call
// on a path inside the log's folder.
#include "base/save_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "support/next_definition.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

class CallLog {
 public:
  explicit CallLog(const fs::path& folder);
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // Makes the fsync of the folder itself fail with `error_number`.
  void fail_folder_sync(int error_number) { folder_sync_error_ = error_number; }
  // Makes the fsync of every file in the folder fail with `error_number`.
  void fail_file_sync(int error_number) { file_sync_error_ = error_number; }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // A file as "name: content" (its content when synced), the folder as ".".
  void note_fsync(int fd, int& injected_error);
  void note(const std::string& what, const char* from, const char* to);

 private:
  // The path relative to `folder`, or empty when outside it.
  static std::string inside(const fs::path& path, const fs::path& folder);

  fs::path folder_;     // as the test names it, as rename and link see it
  fs::path canonical_;  // as /proc/self/fd tells it
  int folder_sync_error_ = 0;
  int file_sync_error_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

std::atomic<CallLog*> open_log{nullptr};

CallLog::CallLog(const fs::path& folder)
    : folder_(folder.lexically_normal()), canonical_(fs::canonical(folder)) {
  open_log.store(this);
}

CallLog::~CallLog() {
  open_log.store(nullptr);
}

std::string CallLog::inside(const fs::path& path, const fs::path& folder) {
  fs::path relative = path.lexically_relative(folder);
  if (relative.empty() || *relative.begin() == "..") return {};
  return relative.string();
}

void CallLog::note_fsync(int fd, int& injected_error) {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  std::string name = inside(path, canonical_);
  if (ec || name.empty()) return;
  std::string entry = name;
  if (name == ".") {
    injected_error = folder_sync_error_;
  } else {
    injected_error = file_sync_error_;
    // Opened for writing only: its content is read through its name.
    std::string content = test::read_file(path);
    entry += ": " + content;
  }
  std::lock_guard lock(mutex_);
  calls_.push_back("fsync " + entry);
}

void CallLog::note(const std::string& what, const char* from, const char* to) {
  std::string source = inside(fs::absolute(from).lexically_normal(), folder_);
  std::string target = inside(fs::absolute(to).lexically_normal(), folder_);
  if (source.empty() && target.empty()) return;
  std::lock_guard lock(mutex_);
  calls_.push_back(what + " " + source + " -> " + target);
}

}  // namespace
}  // namespace qb

extern "C" int fsync(int fd) {
  static auto* const real = qb::test::next_definition<int(int)>("fsync");
  int injected_error = 0;
  if (qb::CallLog* log = qb::open_log.load()) log->note_fsync(fd, injected_error);
  if (injected_error != 0) {
    errno = injected_error;
    return -1;
  }
  return real(fd);
}

extern "C" int link(const char* from, const char* to) noexcept {
  static auto* const real = qb::test::next_definition<int(const char*, const char*)>("link");
  int result = real(from, to);
  if (qb::CallLog* log = qb::open_log.load(); log && result == 0) log->note("link", from, to);
  return result;
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static auto* const real = qb::test::next_definition<int(const char*, const char*)>("rename");
  int result = real(from, to);
  if (qb::CallLog* log = qb::open_log.load(); log && result == 0) log->note("rename", from, to);
  return result;
}

namespace qb {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

constexpr SaveTexts kTexts{.name_the_folder = true, .failed_replace = "Could not save the data"};

TEST(SaveFile, WritesAndSyncsTheFileThenRenamesThenSyncsTheFolder) {
  TempDir dir;
  write_file(dir / "data.json", "old");
  CallLog log(dir.path());
  bool keep_old = false;
  ASSERT_TRUE(save_file(dir.path(), "data.json", "new", keep_old, kTexts));
  EXPECT_EQ(log.calls(),
            (std::vector<std::string>{"fsync data.json.tmp: new",
                                      "rename data.json.tmp -> data.json", "fsync ."}));
  EXPECT_EQ(read_file(dir / "data.json"), "new");
  EXPECT_FALSE(fs::exists(dir / "data.json.tmp"));
  EXPECT_FALSE(fs::exists(dir / "data.json.damaged"));
}

TEST(SaveFile, KeepsTheOldFileAsideBeforeTheRenameAndOnlyOnce) {
  TempDir dir;
  write_file(dir / "data.json", "unreadable");
  CallLog log(dir.path());
  bool keep_old = true;
  ASSERT_TRUE(save_file(dir.path(), "data.json", "new", keep_old, kTexts));
  EXPECT_EQ(log.calls(), (std::vector<std::string>{
                             "fsync data.json.tmp: new", "link data.json -> data.json.damaged",
                             "rename data.json.tmp -> data.json", "fsync ."}));
  EXPECT_FALSE(keep_old);
  EXPECT_EQ(read_file(dir / "data.json.damaged"), "unreadable");
  EXPECT_EQ(read_file(dir / "data.json"), "new");

  ASSERT_TRUE(save_file(dir.path(), "data.json", "newer", keep_old, kTexts));
  EXPECT_FALSE(fs::exists(dir / "data.json.damaged-2"));
  EXPECT_EQ(read_file(dir / "data.json.damaged"), "unreadable");
}

TEST(SaveFile, CreatesTheMissingFolders) {
  TempDir dir;
  const fs::path folder = dir / "a" / "b";
  bool keep_old = true;  // nothing there to keep
  ASSERT_TRUE(save_file(folder, "data.json", "{}", keep_old, kTexts));
  EXPECT_EQ(read_file(folder / "data.json"), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "the file alone, no temporary file and no kept copy";
}

TEST(SaveFile, EachFailedStepSaysWhatFailed) {
  struct Case {
    const char* what;
    SaveTexts texts;
    bool keep_old;
    // Prepares `dir`, where data.json holds "old"; returns the folder to save into.
    fs::path (*prepare)(const TempDir& dir, CallLog& log);
    // The expected error chain, innermost first; "<folder>" stands for the folder's path.
    std::vector<std::string> chain;
    // What data.json holds afterwards; null: not a file.
    const char* file_after;
    // What data.json.tmp holds afterwards; null: not a file. A file written
    // whole stays when only its rename failed; a part-written one never does.
    const char* tmp_after = nullptr;
  };
  const std::string eio = os_error_text(EIO);
  const std::string enotdir = os_error_text(ENOTDIR);
  const std::string eisdir = os_error_text(EISDIR);
  auto under_the_file = [](const TempDir& dir, CallLog&) { return dir / "data.json" / "sub"; };
  auto failing_folder_sync = [](const TempDir& dir, CallLog& log) {
    log.fail_folder_sync(EIO);
    return dir.path();
  };
  const Case cases[] = {
      {"folder under a regular file, named",
       kTexts,
       true,
       under_the_file,
       {enotdir, "Could not create <folder>"},
       "old"},
      {"folder under a regular file, the OS text alone",
       {},
       true,
       under_the_file,
       {enotdir},
       "old"},
      {"folder in place of the temporary file",
       kTexts,
       true,
       [](const TempDir& dir, CallLog&) {
         fs::create_directory(dir / "data.json.tmp");
         return dir.path();
       },
       {eisdir, "Could not write <folder>/data.json.tmp"},
       "old"},
      {"the new file does not reach the disk",
       kTexts,
       true,
       [](const TempDir& dir, CallLog& log) {
         log.fail_file_sync(EIO);
         return dir.path();
       },
       {eio, "Could not write <folder>/data.json.tmp"},
       "old"},
      {"non-empty folder in place of the file",
       kTexts,
       false,
       [](const TempDir& dir, CallLog&) {
         fs::remove(dir / "data.json");
         fs::create_directories(dir / "data.json" / "inside");
         return dir.path();
       },
       {eisdir, "Could not save the data"},
       nullptr,
       "new"},
      // The new file is in place but may not survive a power cut: that is told.
      {"the folder does not sync",
       kTexts,
       false,
       failing_folder_sync,
       {eio, "Could not save the data"},
       "new"},
      {"the folder does not sync, the OS text alone", {}, true, failing_folder_sync, {eio}, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "data.json", "old");
    CallLog log(dir.path());
    fs::path folder = c.prepare(dir, log);
    bool keep_old = c.keep_old;
    auto saved = save_file(folder, "data.json", "new", keep_old, c.texts);
    ASSERT_FALSE(saved);
    std::vector<std::string> chain = c.chain;
    for (std::string& text : chain) {
      if (auto at = text.find("<folder>"); at != std::string::npos) {
        text.replace(at, 8, folder.string());
      }
    }
    EXPECT_EQ(saved.error().chain(), chain);
    if (c.tmp_after) {
      EXPECT_EQ(read_file(folder / "data.json.tmp"), c.tmp_after);
    } else {
      EXPECT_FALSE(fs::is_regular_file(folder / "data.json.tmp"));
    }
    if (c.file_after) {
      EXPECT_EQ(read_file(dir / "data.json"), c.file_after);
    }
    // Asked to keep the old file: it is kept once the save got that far, and
    // the flag tells the next save whether that still has to be done.
    bool kept = fs::exists(dir / "data.json.damaged");
    EXPECT_EQ(kept, c.keep_old && c.file_after && std::string(c.file_after) == "new");
    EXPECT_EQ(keep_old, c.keep_old && !kept);
    if (kept) {
      EXPECT_EQ(read_file(dir / "data.json.damaged"), "old");
    }
  }
}

// Whatever a save cut short left at <name>.tmp, the next save writes a new file
// of its own there: nothing is written through a link, nor waits on a pipe.
TEST(SaveFile, AStaleTemporaryFileIsReplacedNeverWrittenThrough) {
  struct Case {
    const char* what;
    void (*leave)(const fs::path& tmp, const fs::path& outside);
  };
  const Case cases[] = {
      {"link to a file outside",
       [](const fs::path& tmp, const fs::path& outside) { fs::create_symlink(outside, tmp); }},
      {"link to nothing",
       [](const fs::path& tmp, const fs::path& outside) {
         fs::create_symlink(outside.parent_path() / "gone", tmp);
       }},
      {"longer regular file",
       [](const fs::path& tmp, const fs::path&) { write_file(tmp, std::string(4096, 'x')); }},
      {"pipe",
       [](const fs::path& tmp, const fs::path&) { ASSERT_EQ(::mkfifo(tmp.c_str(), 0644), 0); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir elsewhere;
    const fs::path outside = elsewhere / "precious.json";
    write_file(outside, "precious");
    write_file(dir / "data.json", "old");
    c.leave(dir / "data.json.tmp", outside);
    bool keep_old = false;
    ASSERT_TRUE(save_file(dir.path(), "data.json", "new", keep_old, kTexts));
    EXPECT_EQ(read_file(outside), "precious");
    EXPECT_EQ(fs::symlink_status(dir / "data.json").type(), fs::file_type::regular);
    EXPECT_EQ(read_file(dir / "data.json"), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "data.json.tmp")));
    EXPECT_EQ(fs::symlink_status(outside).type(), fs::file_type::regular);
  }
}

}  // namespace
}  // namespace qb
