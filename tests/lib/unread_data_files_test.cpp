// A data file that start-up could not read is kept aside by its first save,
// however well it reads by then; one that was not there is simply written.
// A flaky disk or a network home folder fails a read now and then, and no
// file system does so on request, so this test binary puts its own open,
// read, fstat, stat and lstat in front of the C library's (each passes
// straight through) and, while a FirstCallFails is armed, fails the first
// call of one kind on one file with EIO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/pump.h"
#include "lib/settings_commands.h"
#include "lib/setup.h"
#include "lib/word_commands.h"
#include "matcher/overlay_file.h"
#include "stats/local_date_time.h"
#include "support/next_definition.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/test_setup.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

enum class Call { kOpen, kRead, kStatus };

class FirstCallFails {
 public:
  FirstCallFails(const fs::path& file, Call call);
  ~FirstCallFails();
  FirstCallFails(const FirstCallFails&) = delete;
  FirstCallFails& operator=(const FirstCallFails&) = delete;

  bool failed() const { return failed_.load(); }
  // Whether this call, on `path` as the caller names it or as the kernel
  // tells an open descriptor's, is the one to fail.
  bool take(Call call, std::string_view path);
  bool take(Call call, int fd);

 private:
  std::string given_;
  std::string canonical_;
  Call call_;
  std::atomic<bool> failed_{false};
};

std::atomic<FirstCallFails*> armed{nullptr};

FirstCallFails::FirstCallFails(const fs::path& file, Call call)
    : given_(file.string()), canonical_(fs::canonical(file).string()), call_(call) {
  armed.store(this);
}

FirstCallFails::~FirstCallFails() {
  armed.store(nullptr);
}

bool FirstCallFails::take(Call call, std::string_view path) {
  if (call != call_ || failed_.load() || (path != given_ && path != canonical_)) return false;
  bool expected = false;
  return failed_.compare_exchange_strong(expected, true);
}

bool FirstCallFails::take(Call call, int fd) {
  if (call != call_ || failed_.load()) return false;
  // readlink itself is not wrapped, so this cannot come back here.
  char target[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), target, sizeof(target));
  return length > 0 && take(call, std::string_view(target, static_cast<std::size_t>(length)));
}

bool fails(Call call, auto file) {
  FirstCallFails* fault = armed.load();
  if (!fault || !fault->take(call, file)) return false;
  errno = EIO;
  return true;
}

}  // namespace
}  // namespace qb

extern "C" int open(const char* path, int flags, ...) {
  static auto* const real = qb::test::next_definition<int(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, mode_t);
    va_end(rest);
  }
  if (qb::fails(qb::Call::kOpen, std::string_view(path))) return -1;
  return real(path, flags, mode);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  static auto* const real = qb::test::next_definition<ssize_t(int, void*, size_t)>("read");
  if (qb::fails(qb::Call::kRead, fd)) return -1;
  return real(fd, buffer, size);
}

extern "C" int fstat(int fd, struct stat* info) noexcept {
  static auto* const real = qb::test::next_definition<int(int, struct stat*)>("fstat");
  if (qb::fails(qb::Call::kStatus, fd)) return -1;
  return real(fd, info);
}

extern "C" int stat(const char* path, struct stat* info) noexcept {
  static auto* const real = qb::test::next_definition<int(const char*, struct stat*)>("stat");
  if (qb::fails(qb::Call::kStatus, std::string_view(path))) return -1;
  return real(path, info);
}

extern "C" int lstat(const char* path, struct stat* info) noexcept {
  static auto* const real = qb::test::next_definition<int(const char*, struct stat*)>("lstat");
  if (qb::fails(qb::Call::kStatus, std::string_view(path))) return -1;
  return real(path, info);
}

namespace qb {
namespace {

// Stores one finished session with a slip, as a listening session's pump does.
void store_a_session(AppState& state, const std::string& id) {
  test::RecordingHost host;
  auto [worker, events] = make_channel<WorkerEvent>();
  PumpContext context;
  context.app = &host;
  context.events = std::move(events);
  context.data_dir = state.data_dir;
  context.start = context.clock->now();
  context.live = std::make_shared<Locked<Session>>();
  context.live->value.id = id;
  context.live->value.name = "Walk";
  context.live->value.started = local_now();
  context.settings = state.settings;
  context.beep = state.beep;
  context.store = state.store;
  context.word_state = state.word_state;
  std::thread pump(pump_thread, std::move(context));
  worker.send(SlipHeard{Match{"damn", "d***", 0, 4, Tier::kMild}, 1});
  worker.reset();
  pump.join();
}

// One data file: what the user had, how start-up's reading of it shows, and
// the command that first saves it.
struct DataFile {
  const char* name;
  const char* users_bytes;
  bool (*read_nothing)(AppState& state);
  // Saves the `n`th change (1, 2, ...); true when the command succeeded.
  bool (*save)(AppState& state, int n);
  // Whether the file holds the first `n` saves and nothing of the user's.
  bool (*holds_saves)(const std::string& bytes, int n);
};

const DataFile kSettingsFile{
    "settings.json", R"({"volume": 0.25, "model": "small", "censor": "vowels"})",
    [](AppState& state) { return get_settings(state) == normalize_settings(Settings{}); },
    [](AppState& state, int n) {
      Settings incoming;
      incoming.beep_cooldown_ms = 1000 + static_cast<std::uint64_t>(n);
      return save_settings(state, nullptr, incoming).has_value();
    },
    [](const std::string& bytes, int n) {
      Settings expected;
      expected.beep_cooldown_ms = 1000 + static_cast<std::uint64_t>(n);
      return bytes == settings_file_text(expected);
    }};

const DataFile kWordListFile{
    "wordlist.json",
    R"({"added": [{"phrase": "numpty", "tier": "mild", "infix": true}], "allowed": ["heck"]})",
    [](AppState& state) { return clone_overlay(state) == Overlay{}; },
    [](AppState& state, int n) {
      return add_word(state, n == 1 ? "tosspot" : "plonker", Tier::kMild).has_value();
    },
    [](const std::string& bytes, int n) {
      auto overlay = parse_overlay_file(bytes);
      if (!overlay || !overlay->allowed.empty()) return false;
      std::vector<std::string> phrases;
      for (const Entry& entry : overlay->added) phrases.push_back(entry.phrase);
      return phrases == (n == 1 ? std::vector<std::string>{"tosspot"}
                                : std::vector<std::string>{"tosspot", "plonker"});
    }};

const DataFile kStatsFile{
    "stats.json",
    R"({"version": 1, "sessions": [
      {"id": "20250314-150712", "name": "Standup", "started": "2025-03-14T15:07:12+01:00",
       "ended": "2025-03-14T15:37:12+01:00", "listened_secs": 1800, "counts": {"damn": 2}},
      {"id": "20250315-090000", "name": "Call", "started": "2025-03-15T09:00:00+01:00",
       "ended": null, "listened_secs": 60}]})",
    [](AppState& state) {
      std::lock_guard lock(state.store->mutex);
      return state.store->value.sessions.empty();
    },
    [](AppState& state, int n) {
      store_a_session(state, "session-" + std::to_string(n));
      return true;
    },
    [](const std::string& bytes, int n) {
      json stats = json::parse(bytes, nullptr, false);
      if (stats.is_discarded() || stats["sessions"].size() != static_cast<std::size_t>(n)) {
        return false;
      }
      for (int i = 0; i < n; ++i) {
        if (stats["sessions"][i]["id"] != "session-" + std::to_string(i + 1)) return false;
      }
      return true;
    }};

void PrintTo(const DataFile& file, std::ostream* out) {
  *out << file.name;
}

// What start-up meets at the file's name.
struct AtStart {
  const char* name;
  enum class Bytes { kUsers, kCutOff, kNone } bytes;
  std::optional<Call> failing_call;
};

void PrintTo(const AtStart& at_start, std::ostream* out) {
  *out << at_start.name;
}

const AtStart kAtStart[] = {
    {"OpenFails", AtStart::Bytes::kUsers, Call::kOpen},
    {"ReadFails", AtStart::Bytes::kUsers, Call::kRead},
    {"StatusFails", AtStart::Bytes::kUsers, Call::kStatus},
    {"Damaged", AtStart::Bytes::kCutOff, std::nullopt},
    {"Missing", AtStart::Bytes::kNone, std::nullopt},
};

class UnreadDataFile : public ::testing::TestWithParam<std::tuple<DataFile, AtStart>> {
 protected:
  test::TempDir dir_;
};

TEST_P(UnreadDataFile, TheFirstSaveKeepsWhatStartUpCouldNotRead) {
  const auto& [file, at_start] = GetParam();
  const bool missing = at_start.bytes == AtStart::Bytes::kNone;
  const fs::path path = dir_ / file.name;
  const fs::path kept = dir_ / (std::string(file.name) + ".damaged");
  // The failing calls leave the user's file whole on disk.
  const std::string before = at_start.bytes == AtStart::Bytes::kCutOff
                                 ? std::string(file.users_bytes).substr(0, 30)
                                 : std::string(file.users_bytes);
  if (!missing) test::write_file(path, before);

  Result<std::unique_ptr<AppState>> made;
  if (at_start.failing_call) {
    FirstCallFails fault(path, *at_start.failing_call);
    made = setup_app(test::test_setup_options(dir_.path()));
    EXPECT_TRUE(fault.failed()) << "start-up never made the call that fails";
  } else {
    made = setup_app(test::test_setup_options(dir_.path()));
  }
  ASSERT_TRUE(made) << made.error().outermost();
  AppState& state = **made;
  EXPECT_TRUE(file.read_nothing(state)) << "start-up gives what a fresh folder has";
  if (!missing) {
    EXPECT_EQ(test::read_file(path), before) << "start-up leaves the file alone";
  }

  ASSERT_TRUE(file.save(state, 1));
  EXPECT_TRUE(file.holds_saves(test::read_file(path), 1)) << test::read_file(path);
  if (missing) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(kept)));
  } else {
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(test::read_file(kept), before);
  }

  // Kept once: the next save replaces the file as any save does.
  ASSERT_TRUE(file.save(state, 2));
  EXPECT_TRUE(file.holds_saves(test::read_file(path), 2)) << test::read_file(path);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / (std::string(file.name) + ".damaged-2"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / (std::string(file.name) + ".tmp"))));
}

INSTANTIATE_TEST_SUITE_P(StartUpThenSave, UnreadDataFile,
                         ::testing::Combine(::testing::Values(kSettingsFile, kWordListFile,
                                                              kStatsFile),
                                            ::testing::ValuesIn(kAtStart)),
                         [](const ::testing::TestParamInfo<std::tuple<DataFile, AtStart>>& info) {
                           std::string file = std::get<0>(info.param).name;
                           file = file.substr(0, file.find('.'));
                           file[0] =
                               static_cast<char>(std::toupper(static_cast<unsigned char>(file[0])));
                           return file + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace qb
