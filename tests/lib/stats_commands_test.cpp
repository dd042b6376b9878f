/*
 * Checks delete_session, rename_session, clear_all_stats and history against an AppState whose
 * store holds three sessions, saved to stats.json in a temporary data folder under the
 * Europe/Berlin time zone. Two of the sessions share one id, which separates "every session with
 * the id" from "the first one with it". Each command changes the store in memory and then saves
 * it. A folder in place of the temporary file shows that a failed save keeps the change in memory
 * and leaves the file on disk as it was.
 */
#include "lib/stats_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stats/session_builder.h"
#include "stats/store_file.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::at;
using test::read_file;
using test::ScopedTimeZone;
using test::session_at;
using test::TempDir;

// The cells the record commands use, over a real data folder whose
// stats.json holds `sessions`.
class StatsCommands : public ::testing::Test {
 protected:
  // Builds the store by hand, saves it once and keeps the written bytes in saved_, so tests can
  // tell whether a later save rewrote the file.
  StatsCommands() {
    state_.data_dir = dir_.path();
    state_.settings = std::make_shared<RwLocked<Settings>>();
    state_.store = std::make_shared<Locked<Store>>();
    state_.store->value.version = 3;
    Session a = session_at("2025-03-14T09:00:00+01:00", 600, {{"damn", 2}}, {10, 20});
    a.id = "20250314-090000";
    // 02:30+02:00 and 02:30+01:00 on 2024-10-27 are the same Berlin wall-clock time, an hour apart
    // in real time. That is why both sessions carry the id 20241027-023000.
    Session twin = session_at("2024-10-27T02:30:00+02:00", 60);
    twin.id = "20241027-023000";
    twin.name = "first";
    // The clocks went back: a second start at the same local time.
    Session twin_again = session_at("2024-10-27T02:30:00+01:00", 60);
    twin_again.id = "20241027-023000";
    twin_again.name = "second";
    state_.store->value.sessions = {a, twin, twin_again};
    // EXPECT rather than ASSERT, since a constructor cannot return early on failure.
    EXPECT_TRUE(save_store(dir_.path(), state_.store->value));
    saved_ = read_file(stats_path());
  }

  fs::path stats_path() const { return dir_ / "stats.json"; }
  const std::vector<Session>& sessions() const { return state_.store->value.sessions; }
  // A folder in place of the temporary file makes every save fail.
  void block_saving() { fs::create_directories(dir_ / "stats.json.tmp"); }

  // Fixing the zone makes local times and the "today" range in history resolve the same way on any
  // machine.
  ScopedTimeZone zone_{"Europe/Berlin"};
  TempDir dir_;
  AppState state_;
  std::string saved_;
};

TEST_F(StatsCommands, DeleteRemovesEverySessionWithTheId) {
  ASSERT_TRUE(delete_session(state_, "20241027-023000"));
  ASSERT_EQ(sessions().size(), 1u);
  EXPECT_EQ(sessions()[0].id, "20250314-090000");
  EXPECT_EQ(load_store(dir_.path()), state_.store->value);
}

// The file is removed first, so its byte-for-byte return proves that a save happened even though
// the id, one digit short, matched nothing.
TEST_F(StatsCommands, DeleteOfAnUnknownIdRewritesTheFileUnchanged) {
  fs::remove(stats_path());
  ASSERT_TRUE(delete_session(state_, "20250314-09000"));
  EXPECT_EQ(sessions().size(), 3u);
  EXPECT_EQ(read_file(stats_path()), saved_);
}

// Only the sessions go; version 3 from the constructor is written back.
TEST_F(StatsCommands, ClearKeepsTheVersion) {
  ASSERT_TRUE(clear_all_stats(state_));
  EXPECT_TRUE(sessions().empty());
  EXPECT_EQ(read_file(stats_path()), "{\n  \"version\": 3,\n  \"sessions\": []\n}");
}

// Trimming removes ASCII whitespace, U+3000 and U+00A0 from both ends. The em space U+2003 inside
// a name is kept, as the second rename shows.
TEST_F(StatsCommands, RenameTrimsAndRenamesOnlyTheFirstWithTheId) {
  ASSERT_TRUE(rename_session(state_, "20241027-023000", " \t\u3000Standup\u00a0\n "));
  EXPECT_EQ(sessions()[1].name, "Standup");
  EXPECT_EQ(sessions()[2].name, "second");
  EXPECT_EQ(load_store(dir_.path()).sessions[1].name, "Standup");
  ASSERT_TRUE(rename_session(state_, "20250314-090000", "Stand\u2003up"));
  EXPECT_EQ(sessions()[0].name, "Stand\u2003up");
}

// With the file removed, any write during these cases would make it reappear, which the check
// after the loop catches.
TEST_F(StatsCommands, RenameRefusesAnEmptyNameAndAnUnknownId) {
  fs::remove(stats_path());
  struct Case {
    const char* id;
    const char* name;
    const char* error;
  };
  // The blank-name check comes before the id lookup: "gone" with a blank name gets the name error,
  // not "That session is gone."
  const Case cases[] = {
      {"20250314-090000", "   ", "Give it some kind of name."},
      {"20250314-090000", "", "Give it some kind of name."},
      {"20250314-090000", "\u2028\t\u3000", "Give it some kind of name."},
      {"gone", "   ", "Give it some kind of name."},
      {"gone", "Standup", "That session is gone."},
  };
  for (const Case& c : cases) {
    auto renamed = rename_session(state_, c.id, c.name);
    ASSERT_FALSE(renamed) << c.name;
    EXPECT_EQ(renamed.error().outermost(), c.error);
  }
  EXPECT_FALSE(fs::exists(stats_path())) << "nothing is written";
  // This is the name session_at gave it, so none of the refused renames touched memory.
  EXPECT_EQ(sessions()[0].name, "session 2025-03-14T09:00:00+01:00");
}

// The changes build up in memory across the three failures: the delete leaves one session and the
// clear leaves none, while the file keeps saved_.
TEST_F(StatsCommands, FailedSaveKeepsTheChangeInMemoryAndTheFileAsItWas) {
  block_saving();
  const std::string expected = "Could not write " + (dir_ / "stats.json.tmp").string();

  auto renamed = rename_session(state_, "20250314-090000", "Renamed");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().outermost(), expected);
  EXPECT_EQ(sessions()[0].name, "Renamed");

  auto deleted = delete_session(state_, "20241027-023000");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().outermost(), expected);
  EXPECT_EQ(sessions().size(), 1u);

  auto cleared = clear_all_stats(state_);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().outermost(), expected);
  EXPECT_TRUE(sessions().empty());

  EXPECT_EQ(read_file(stats_path()), saved_);
  // The next successful save writes what memory holds.
  fs::remove(dir_ / "stats.json.tmp");
  // Deleting "none" changes nothing, yet its save writes the cleared store left in memory.
  ASSERT_TRUE(delete_session(state_, "none"));
  EXPECT_EQ(read_file(stats_path()), "{\n  \"version\": 3,\n  \"sessions\": []\n}");
}

// At 16:20 on 2025-03-14, "today" holds only session a, with "damn" counted twice. The default
// censor style draws it as d***, and kVowels as d*mn.
TEST_F(StatsCommands, HistoryDrawsTopWordsInTheSettingsCensorStyle) {
  LocalDateTime now = at("2025-03-14T16:20:00+01:00");
  EXPECT_EQ(history(state_, HistoryRange::kToday, now).top_words,
            (std::vector<TopEntry>{{"d***", 2}}));
  state_.settings->value.censor = CensorStyle::kVowels;
  HistoryReport report = history(state_, HistoryRange::kToday, now);
  EXPECT_EQ(report.top_words, (std::vector<TopEntry>{{"d*mn", 2}}));
  EXPECT_EQ(report.sessions_count, 1u);
  EXPECT_EQ(history(state_, HistoryRange::kAllTime, now).sessions_count, 3u);
}

}  // namespace
}  // namespace qb
