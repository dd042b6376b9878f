// The record commands and the history report through the real devhost, over
// a stats.json written before it starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/devhost.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::Devhost;
using test::read_file;
using test::TempDir;
using test::write_file;

// Three sessions that share one history: an object record, a positional array record, and a second
// object that reuses the array's id with fractional seconds and no "ended". Their offsets (+01:00
// and Z) differ from each other, which lets the tests see how date-times are written back.
constexpr const char* kStats = R"({
  "version": 2,
  "sessions": [
    {"id": "20250310-080000", "name": "Monday", "started": "2025-03-10T08:00:00+01:00",
     "ended": "2025-03-10T08:30:00+01:00", "listened_secs": 1800,
     "counts": {"damn": 2, "hell": 1}, "slip_offsets": [65, 65, 1210]},
    ["20250312-090000", "Wednesday", "2025-03-12T08:00:00Z", null, 3660, {"damn": 1}, [30]],
    {"id": "20250312-090000", "name": "Twin", "started": "2025-03-12T09:00:00.5+01:00",
     "listened_secs": 59}
  ]
})";

// Each test gets a fresh temporary directory, with stats.json written before the devhost starts,
// so the host loads this data at startup.
class StatsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "stats.json", kStats);
    // No extra arguments. TZ=Europe/Berlin puts the local zone at +01:00 on these March dates, the
    // offset the rewritten date-times are checked against.
    host_ = std::make_unique<Devhost>(dir_.path(), std::vector<std::string>{},
                                      std::vector<std::string>{"TZ=Europe/Berlin"});
    // ASSERT inside SetUp ends the test before its body runs if the host failed to start, and
    // shows the host's stderr.
    ASSERT_TRUE(host_->started()) << host_->stderr_text();
  }

  // The range is pasted into the JSON text without escaping, so callers pass only plain words. The
  // status check does not stop the test, so later expectations still run.
  nlohmann::json history(const char* range) {
    auto answer = host_->invoke("history", std::string(R"({"range": ")") + range + "\"}");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
  }

  TempDir dir_;
  std::unique_ptr<Devhost> host_;
};

TEST_F(StatsEndToEnd, HistoryRenameDeleteAndClear) {
  nlohmann::json all = history("all-time");
  EXPECT_EQ(all["range"], "all-time");
  // 4 is the sum of the "counts" values: 2+1 for Monday plus 1 for Wednesday. Twin has no counts.
  EXPECT_EQ(all["totalSlips"], 4);
  EXPECT_EQ(all["sessionsCount"], 3);
  // (1800+3660+59)/60 = 5519/60, which integer division truncates to 91 whole minutes.
  EXPECT_EQ(all["listenedMins"], (1800 + 3660 + 59) / 60);
  // The 10 March day sums Monday's counts (3 slips), and its 1800 listened seconds give 30
  // minutes.
  EXPECT_EQ(all["days"][0], nlohmann::json::parse(
                                R"({"date":"2025-03-10","initial":"M","slips":3,"listenedMins":30,)"
                                R"("isToday":false})"));
  // damn adds up across sessions to 2+1=3, so it leads hell's 1.
  EXPECT_EQ(
      all["topWords"],
      nlohmann::json::parse(R"([{"censored":"d***","count":3},{"censored":"h***","count":1}])"));
  ASSERT_EQ(all["recent"].size(), 3u);
  // Newest first: Twin starts at 09:00:00.5+01:00, half a second after Wednesday's 08:00:00Z,
  // which is 09:00:00+01:00.
  EXPECT_EQ(all["recent"][0]["name"], "Twin");
  // Wednesday's 3660 seconds are 1 hour and 60 seconds.
  EXPECT_EQ(all["recent"][1]["duration"], "1 hr 1 min");
  EXPECT_EQ(all["bestStreak"], "60 MIN");
  EXPECT_EQ(history("today")["range"], "today");
  EXPECT_EQ(history("week")["days"].size(), 7u);
  // The week and month views give a fixed number of days (7 and 30), even though the data has only
  // two days with sessions.
  EXPECT_EQ(history("month")["days"].size(), 30u);

  // The first of two sessions with one id is renamed, trimmed.
  auto renamed =
      host_->invoke("rename_session", R"({"id": "20250312-090000", "name": "  Standup\t"})");
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body, "null");
  all = history("all-time");
  EXPECT_EQ(all["recent"][0]["name"], "Twin");
  // Only recent[1], the array record that comes first in the file, takes the new name. Twin keeps
  // its own name.
  EXPECT_EQ(all["recent"][1]["name"], "Standup");
  std::string file = read_file(dir_ / "stats.json");
  EXPECT_NE(file.find(R"("name": "Standup")"), std::string::npos) << file;
  // Every date-time is written back in the local zone.
  EXPECT_NE(file.find(R"("started": "2025-03-12T09:00:00+01:00")"), std::string::npos) << file;
  // The half second is written with three fraction digits, as .500.
  EXPECT_NE(file.find(R"("started": "2025-03-12T09:00:00.500+01:00")"), std::string::npos) << file;

  auto empty_name = host_->invoke("rename_session", R"({"id": "20250310-080000", "name": " "})");
  // A name of whitespace alone trims to nothing and is refused with 400.
  EXPECT_EQ(empty_name.status, 400);
  EXPECT_EQ(empty_name.json(), "Give it some kind of name.");
  auto gone = host_->invoke("rename_session", R"({"id": "nope", "name": "x"})");
  EXPECT_EQ(gone.json(), "That session is gone.");

  auto deleted = host_->invoke("delete_session", R"({"id": "20250312-090000"})");
  EXPECT_EQ(deleted.body, "null");
  all = history("all-time");
  // Deleting the shared id removes both records that carry it, so the count drops from 3 to 1.
  EXPECT_EQ(all["sessionsCount"], 1);
  EXPECT_EQ(all["recent"][0]["name"], "Monday");

  auto cleared = host_->invoke("clear_all_stats");
  EXPECT_EQ(cleared.body, "null");
  EXPECT_EQ(history("all-time")["sessionsCount"], 0);
  // The cleared file keeps version 2 and is written with two-space indentation.
  EXPECT_EQ(read_file(dir_ / "stats.json"), "{\n  \"version\": 2,\n  \"sessions\": []\n}");
}

TEST_F(StatsEndToEnd, ArgumentsAreCheckedBeforeAnythingRuns) {
  struct Case {
    const char* command;
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"history", "{}",
       "invalid args `range` for command `history`: command history missing required key range"},
      {"history", R"({"range": "year"})",
       "invalid args `range` for command `history`: unknown variant `year`, expected one of "
       "`today`, `week`, `month`, `all-time`"},
      {"delete_session", R"({"id": 5})",
       "invalid args `id` for command `delete_session`: invalid type: integer `5`, expected a "
       "string"},
      {"rename_session", R"({"name": "x"})",
       "invalid args `id` for command `rename_session`: command rename_session missing required "
       "key id"},
      {"rename_session", R"({"id": "x"})",
       "invalid args `name` for command `rename_session`: command rename_session missing "
       "required key name"},
  };
  for (const Case& c : cases) {
    auto answer = host_->invoke(c.command, c.body);
    EXPECT_EQ(answer.status, 400) << c.command << " " << c.body;
    EXPECT_EQ(answer.json(), c.error);
  }
  // The range is also accepted in object form, with the variant as the key.
  EXPECT_EQ(host_->invoke("history", R"({"range": {"week": null}})").status, 200);
  // Neither the refused commands nor the history reads rewrote the file; it is still the exact
  // text from SetUp.
  EXPECT_EQ(read_file(dir_ / "stats.json"), kStats) << "nothing was saved";
}

TEST_F(StatsEndToEnd, FailedSaveIsReportedAndTheFileKept) {
  // A directory at the temporary path makes the save's write fail before stats.json is touched.
  fs::create_directories(dir_ / "stats.json.tmp");
  auto answer = host_->invoke("clear_all_stats");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.json(), "Could not write " + (dir_ / "stats.json.tmp").string());
  EXPECT_EQ(read_file(dir_ / "stats.json"), kStats);
  // The change stays in memory.
  EXPECT_EQ(history("all-time")["sessionsCount"], 0);
}

TEST(StatsEndToEndStart, DamagedFileStartsEmptyAndIsKeptAtTheFirstSave) {
  TempDir dir;
  // Cutting the text at 200 characters leaves JSON that cannot be parsed.
  const std::string damaged = std::string(kStats).substr(0, 200);
  write_file(dir / "stats.json", damaged);
  Devhost host(dir.path(), {}, {"TZ=Europe/Berlin"});
  ASSERT_TRUE(host.started()) << host.stderr_text();
  auto answer = host.invoke("history", R"({"range": "all-time"})");
  EXPECT_EQ(answer.json()["sessionsCount"], 0);
  EXPECT_EQ(host.stderr_text(), "") << "damage is silent";
  // Starting up does not rewrite or move the unreadable file.
  EXPECT_EQ(read_file(dir / "stats.json"), damaged);

  EXPECT_EQ(host.invoke("clear_all_stats").body, "null");
  // The first save moves the unreadable text to stats.json.damaged and writes a fresh file with
  // version 0, not the 2 the intact data had.
  EXPECT_EQ(read_file(dir / "stats.json.damaged"), damaged);
  EXPECT_EQ(read_file(dir / "stats.json"), "{\n  \"version\": 0,\n  \"sessions\": []\n}");
}

}  // namespace
}  // namespace qb
