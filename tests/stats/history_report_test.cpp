/*
 * Tests build_history_report, which turns session records, a range, a censor style and the current
 * local time into rows per day or per hour, totals, top censored phrases, recent sessions, a
 * cleanest hour and a best streak. It also tests history_report_json and reading a range with
 * read_enum_value. The fixture sets the zone to Europe/Berlin and "now" to Friday 2025-03-14
 * 16:20, so every expected date and hour rests on those two values. Each test fills sessions_ and
 * calls report(), which always passes the same now_.
 */
#include "stats/history_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "stats/session_builder.h"

namespace qb {
namespace {

using test::at;
using test::ScopedTimeZone;
using test::session_at;

// Friday 2025-03-14, 16:20 in Berlin.
class HistoryReportTest : public ::testing::Test {
 protected:
  // Only the range and censor style vary between calls; the default kInitial keeps each word's
  // first letter and stars the rest, as "d***" shows below.
  HistoryReport report(HistoryRange range, CensorStyle style = CensorStyle::kInitial) {
    return build_history_report(sessions_, range, style, now_);
  }
  // For kToday the rows are hours, so this returns labels such as "9 AM" rather than dates.
  std::vector<std::string> dates(const HistoryReport& r) {
    std::vector<std::string> out;
    for (const auto& day : r.days) out.push_back(day.date);
    return out;
  }

  // Members are built in declaration order, so the Berlin zone is in place before at() reads now_,
  // and it stays in place for the whole test.
  ScopedTimeZone zone_{"Europe/Berlin"};
  LocalDateTime now_ = at("2025-03-14T16:20:00+01:00");
  // gtest builds a fresh fixture for each test, so every test starts with no sessions.
  std::vector<Session> sessions_;
};

// With no sessions, kToday has no listened hour and so no rows, while kAllTime falls back to today
// alone.
TEST_F(HistoryReportTest, EmptyStoreGivesTheRangeWithZeros) {
  struct Case {
    HistoryRange range;
    std::size_t days;
    const char* first;
  };
  // The week runs Monday 10 to Sunday 16 March; the month is 13 February (16 days) plus 1 to 14
  // March (14 days), 30 rows in all.
  const Case cases[] = {{HistoryRange::kToday, 0, ""},
                        {HistoryRange::kWeek, 7, "2025-03-10"},
                        {HistoryRange::kMonth, 30, "2025-02-13"},
                        {HistoryRange::kAllTime, 1, "2025-03-14"}};
  for (const Case& c : cases) {
    HistoryReport r = report(c.range);
    ASSERT_EQ(r.days.size(), c.days) << word(c.range);
    if (c.days > 0) {
      EXPECT_EQ(r.days.front().date, c.first);
    }
    EXPECT_EQ(r.total_slips, 0u);
    EXPECT_TRUE(r.top_words.empty());
    EXPECT_TRUE(r.recent.empty());
    EXPECT_FALSE(r.cleanest_hour);
    EXPECT_FALSE(r.best_streak);
    EXPECT_EQ(r.listened_mins, 0u);
    EXPECT_EQ(r.sessions_count, 0u);
    for (const auto& day : r.days) {
      EXPECT_EQ(day.slips, 0u);
      // is_today is true only on the row dated 2025-03-14.
      EXPECT_EQ(day.is_today, day.date == "2025-03-14");
    }
  }
}

// The 9 March session lies before this week's Monday, so its 9 slips and 600 s appear nowhere. The
// 15 March one lands on Saturday.
TEST_F(HistoryReportTest, WeekRunsMondayToSundayAndCountsEachSessionOnItsStartDay) {
  sessions_ = {
      session_at("2025-03-09T20:00:00+01:00", 600, {{"damn", 9}}),  // last week's Sunday
      session_at("2025-03-10T08:00:00+01:00", 1800, {{"damn", 2}}),
      session_at("2025-03-14T09:00:00+01:00", 150, {{"hell", 1}, {"damn", 2}}),
      session_at("2025-03-14T12:00:00+01:00", 90, {{"hell", 1}}),
      // A clock set back: a start after today still counts.
      session_at("2025-03-15T10:00:00+01:00", 120, {{"shit", 4}}),
  };
  HistoryReport r = report(HistoryRange::kWeek);
  ASSERT_EQ(r.days.size(), 7u);
  std::string initials;
  for (const auto& day : r.days) initials += day.initial;
  // Rows start on Monday, whatever the current day is.
  EXPECT_EQ(initials, "MTWTFSS");
  EXPECT_EQ(r.days[0].date, "2025-03-10");
  EXPECT_EQ(r.days[6].date, "2025-03-16");
  EXPECT_EQ(r.days[0], (HistoryDay{"2025-03-10", "M", 2, 30, false}));
  // Friday adds the two sessions that start that day: 1 + 2 + 1 = 4 slips and (150 + 90) / 60 = 4
  // minutes.
  EXPECT_EQ(r.days[4], (HistoryDay{"2025-03-14", "F", 4, 4, true}));
  EXPECT_EQ(r.days[5], (HistoryDay{"2025-03-15", "S", 4, 2, false}));
  EXPECT_EQ(r.days[6], (HistoryDay{"2025-03-16", "S", 0, 0, false}));
  // Totals are 2 + 4 + 4 = 10 slips from four sessions, and 2160 s gives 36 minutes.
  EXPECT_EQ(r.total_slips, 10u);
  EXPECT_EQ(r.sessions_count, 4u);
  EXPECT_EQ(r.listened_mins, (1800 + 150 + 90 + 120) / 60u);
}

// 12 February 23:59:59 is one second before the first row and counts nowhere. 13 February 00:00 is
// the first second that counts.
TEST_F(HistoryReportTest, MonthCoversThirtyDaysEndingToday) {
  sessions_ = {
      session_at("2025-02-12T23:59:59+01:00", 60, {{"damn", 5}}),
      session_at("2025-02-13T00:00:00+01:00", 60, {{"damn", 1}}),
      // Yesterday 23:30 to today 00:30 counts wholly on yesterday.
      session_at("2025-03-13T23:30:00+01:00", 3600, {{"hell", 2}}),
  };
  HistoryReport r = report(HistoryRange::kMonth);
  ASSERT_EQ(r.days.size(), 30u);
  EXPECT_EQ(r.days.front(), (HistoryDay{"2025-02-13", "T", 1, 1, false}));
  // The whole 3600 s of the session counts on the day it starts, even though half of it runs into
  // today.
  EXPECT_EQ(r.days[28], (HistoryDay{"2025-03-13", "T", 2, 60, false}));
  EXPECT_EQ(r.days.back(), (HistoryDay{"2025-03-14", "F", 0, 0, true}));
  EXPECT_EQ(r.total_slips, 3u);
  // Its hours split over 11 PM and midnight, both long enough to rate.
  EXPECT_EQ(r.cleanest_hour, "12\u20131 AM");
}

// The sessions are given out of order; the first row is the earliest start, not the first one in
// the list.
TEST_F(HistoryReportTest, AllTimeListsEveryDayFromTheFirstSession) {
  sessions_ = {
      session_at("2024-01-01T10:00:00+01:00", 60, {{"damn", 1}}),
      session_at("2022-03-14T10:00:00+01:00", 60, {{"damn", 1}}),
  };
  HistoryReport r = report(HistoryRange::kAllTime);
  // 2022-03-14 to 2025-03-14 is 365 + 366 + 365 = 1096 days apart, and both ends count, so there
  // are 1097 rows.
  ASSERT_EQ(r.days.size(), 1097u);  // 2022-03-14 to 2025-03-14
  EXPECT_EQ(r.days.front().date, "2022-03-14");
  EXPECT_EQ(r.days.front().slips, 1u);
  EXPECT_EQ(r.days[1].slips, 0u);
  EXPECT_EQ(r.days.back(), (HistoryDay{"2025-03-14", "F", 0, 0, true}));
  EXPECT_EQ(r.sessions_count, 2u);

  sessions_.push_back(session_at("2025-03-20T10:00:00+01:00", 60));
  // A start after today moves the last row to that date: six more days give 1103 rows.
  r = report(HistoryRange::kAllTime);
  EXPECT_EQ(r.days.back().date, "2025-03-20");
  EXPECT_EQ(r.days.size(), 1103u);
}

// Rows run from the first hour with listened time up to the current hour. The session that started
// yesterday adds nothing, even though it runs past midnight.
TEST_F(HistoryReportTest, TodayShowsHoursFromTheFirstListenedOneToNow) {
  sessions_ = {
      session_at("2025-03-14T09:10:00+01:00", 1800, {{"damn", 2}}, {100, 1000}),
      session_at("2025-03-13T23:30:00+01:00", 3600, {{"hell", 7}}),  // started yesterday
  };
  HistoryReport r = report(HistoryRange::kToday);
  std::vector<std::string> labels = {"9 AM", "10 AM", "11 AM", "12 PM",
                                     "1 PM", "2 PM",  "3 PM",  "4 PM"};
  EXPECT_EQ(dates(r), labels);
  // Slip offsets 100 and 1000 from 09:10 fall at 09:11:40 and 09:26:40, both in 9 AM, and 09:10 to
  // 09:40 gives 30 minutes.
  EXPECT_EQ(r.days.front(), (HistoryDay{"9 AM", "9a", 2, 30, false}));
  EXPECT_EQ(r.days[3], (HistoryDay{"12 PM", "12p", 0, 0, false}));
  EXPECT_EQ(r.days.back(), (HistoryDay{"4 PM", "4p", 0, 0, true}));
  EXPECT_EQ(r.total_slips, 2u);
  EXPECT_EQ(r.sessions_count, 1u);

  // Hours past the current one stay when a session reaches them.
  sessions_.push_back(session_at("2025-03-14T22:00:00+01:00", 4000));
  EXPECT_EQ(report(HistoryRange::kToday).days.back().date, "11 PM");
}

// Sessions with zero listened seconds add no hour, yet their counts still add 1 + 2 = 3 to
// total_slips.
TEST_F(HistoryReportTest, TodayWithoutListenedTimeHasNoHoursButCountsSlips) {
  sessions_ = {session_at("2025-03-14T10:00:00+01:00", 0, {{"damn", 1}}, {0}),
               session_at("2025-03-14T11:00:00+01:00", 0, {{"hell", 2}}, {0, 0})};
  HistoryReport r = report(HistoryRange::kToday);
  EXPECT_TRUE(r.days.empty());
  EXPECT_EQ(r.total_slips, 3u);
  EXPECT_FALSE(r.cleanest_hour);
  EXPECT_FALSE(r.best_streak);
}

// Hours are compared by slips per listened second, and an hour needs at least 600 s to be rated. 9
// AM (2 in 3600 s) ties with 2 PM (1 in 1800 s), and the earlier hour wins.
TEST_F(HistoryReportTest, CleanestHourNeedsTenMinutesAndTheEarliestTieWins) {
  sessions_ = {
      session_at("2025-03-14T07:00:00+01:00", 599),                          // never rated
      session_at("2025-03-14T09:00:00+01:00", 3600, {{"damn", 2}}, {5, 6}),  // 2 per hour
      session_at("2025-03-14T14:00:00+01:00", 1800, {{"damn", 1}}, {60}),    // 2 per hour
      session_at("2025-03-14T15:00:00+01:00", 3600, {{"damn", 3}}, {1, 2, 3}),
  };
  EXPECT_EQ(report(HistoryRange::kToday).cleanest_hour, "9\u201310 AM");
  // Exactly 600 s with no slip is enough to rate, and a rate of zero beats 9 AM.
  sessions_.push_back(session_at("2025-03-14T11:30:00+01:00", 600));
  EXPECT_EQ(report(HistoryRange::kToday).cleanest_hour, "11 AM\u201312 PM");
}

// The streak is the longest clean stretch in whole minutes, rounded down, and is shown only from
// 60 s. Offsets {30, 70} in 100 s leave gaps of 30, 40 and 30 s, so no streak.
TEST_F(HistoryReportTest, BestStreakInWholeMinutesFromSixtySeconds) {
  struct Case {
    std::uint64_t listened_secs;
    std::vector<std::uint32_t> offsets;
    std::optional<std::string> streak;
  };
  const Case cases[] = {
      {1432, {65, 65, 1210}, "19 MIN"},
      {59, {}, std::nullopt},
      {60, {}, "1 MIN"},
      {7260, {}, "121 MIN"},
      {100, {30, 70}, std::nullopt},
  };
  for (const Case& c : cases) {
    sessions_ = {session_at("2025-03-14T10:00:00+01:00", c.listened_secs, {}, c.offsets)};
    EXPECT_EQ(report(HistoryRange::kWeek).best_streak, c.streak) << c.listened_secs;
  }
  // The best single gap across sessions wins, and gaps are not added together: 1400 s after the
  // slip at 100 gives 23 minutes, against 200 s in the other session.
  sessions_ = {session_at("2025-03-14T10:00:00+01:00", 200),
               session_at("2025-03-14T11:00:00+01:00", 1500, {}, {100})};
  EXPECT_EQ(report(HistoryRange::kWeek).best_streak, "23 MIN");
}

// Half an hour heard from 09:20 to 10:20 with the microphone gone from 09:30
// to 10:00: each hour holds what it heard, the streak is listened time.
TEST_F(HistoryReportTest, DeafTimeIsInNoHourAndNoStreak) {
  // The deaf span runs from 09:30 to 10:00. The 600 s before it fill 9 AM, and the other 1200 s
  // are heard from 10:00 to 10:20.
  sessions_ = {test::deaf_session_at("2025-03-14T09:20:00+01:00", 1800, {60, 3500}, {{600, 2400}})};
  HistoryReport r = report(HistoryRange::kToday);
  ASSERT_GE(r.days.size(), 2u);
  EXPECT_EQ(r.days[0], (HistoryDay{"9 AM", "9a", 1, 10, false}));
  EXPECT_EQ(r.days[1], (HistoryDay{"10 AM", "10a", 1, 20, false}));
  // 9:21 to 10:18 by the clock, 27 minutes of it listened.
  EXPECT_EQ(r.best_streak, "27 MIN");
  // listened_mins and the recent row's duration come from listened seconds, not from clock time.
  EXPECT_EQ(r.listened_mins, 30u);
  EXPECT_EQ(r.recent[0].duration, "30 min");

  // Six 9 s drop-outs: 11 s listened, the slips a minute apart by the clock.
  sessions_ = {
      test::deaf_session_at("2025-03-14T10:59:30+01:00", 11, {2, 64}, test::six_drop_outs())};
  // The clean stretch is 8 s, under a minute, so there is no streak. The slips at 10:59:32 and
  // 11:00:34 split across two hours, with 5 s and 6 s heard, which rounds down to 0 minutes each.
  r = report(HistoryRange::kToday);
  EXPECT_FALSE(r.best_streak);
  EXPECT_EQ(r.recent[0].duration, "0 min");
  ASSERT_GE(r.days.size(), 2u);
  EXPECT_EQ(r.days[0], (HistoryDay{"10 AM", "10a", 1, 0, false}));
  EXPECT_EQ(r.days[1], (HistoryDay{"11 AM", "11a", 1, 0, false}));
}

// Counts are summed per phrase across sessions (damn 1 + 2 = 3) and sorted by count, highest
// first, then by phrase. The list holds six entries here, so crap ends it and piss and shit drop
// out.
TEST_F(HistoryReportTest, TopWordsByCountThenPhraseCensoredInTheStyle) {
  sessions_ = {
      session_at("2025-03-14T10:00:00+01:00", 60,
                 {{"hell", 3}, {"damn", 1}, {"shit", 1}, {"crap", 1}, {"piss", 1}}),
      session_at("2025-03-13T10:00:00+01:00", 60,
                 {{"damn", 2}, {"son of a bitch", 4}, {"arse", 1}, {"bloody", 1}}),
  };
  HistoryReport r = report(HistoryRange::kWeek);
  std::vector<TopEntry> expected = {{"s** o* a b****", 4}, {"d***", 3},   {"h***", 3},
                                    {"a***", 1},           {"b*****", 1}, {"c***", 1}};
  EXPECT_EQ(r.top_words, expected);
  // kVowels stars only the vowels and keeps the other letters.
  r = report(HistoryRange::kWeek, CensorStyle::kVowels);
  EXPECT_EQ(r.top_words[0].censored, "s*n *f * b*tch");
  EXPECT_EQ(r.top_words[1].censored, "d*mn");
}

// Two sessions share a start; they keep their input order, and the oldest, 5 March, falls off the
// eight.
TEST_F(HistoryReportTest, RecentHoldsTheEightNewestByStartNewestFirst) {
  const char* starts[] = {
      "2025-03-05T10:00:00+01:00", "2025-03-14T08:00:00+01:00", "2025-03-13T08:00:00+01:00",
      "2025-03-12T08:00:00+01:00", "2025-03-08T08:00:00+01:00", "2025-03-07T08:00:00+01:00",
      "2025-03-15T08:00:00+01:00", "2025-03-11T08:00:00+01:00", "2025-03-11T08:00:00+01:00",
  };
  for (const char* start : starts) sessions_.push_back(session_at(start, 3660, {{"damn", 1}}));
  sessions_[7].id = "first of two";
  sessions_[8].id = "second of two";
  HistoryReport r = report(HistoryRange::kAllTime);
  EXPECT_EQ(r.sessions_count, 9u);
  std::vector<std::string> ids, whens;
  for (const auto& row : r.recent) {
    ids.push_back(row.id);
    whens.push_back(row.when);
    EXPECT_EQ(row.duration, "1 hr 1 min");
    EXPECT_EQ(row.slips, 1u);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "2025-03-15T08:00:00+01:00", "2025-03-14T08:00:00+01:00",
                     "2025-03-13T08:00:00+01:00", "2025-03-12T08:00:00+01:00", "first of two",
                     "second of two", "2025-03-08T08:00:00+01:00", "2025-03-07T08:00:00+01:00"}));
  // The future 15 March and 7 March (a week back) are written as dates; the days between them use
  // Today, Yesterday or a weekday name.
  EXPECT_EQ(whens, (std::vector<std::string>{"15 Mar", "Today", "Yesterday", "Wed", "Tue", "Tue",
                                             "Sat", "7 Mar"}));
  EXPECT_EQ(r.recent[0].name, "session 2025-03-15T08:00:00+01:00");
}

// The day of a start follows the zone in force when the report is built: 03:00 +01:00 is 22:00 on
// the 13th in New York.
TEST_F(HistoryReportTest, DaysFollowTheLocalZoneOfEachStart) {
  // The same instant is the 14th in Berlin and the 13th in New York.
  sessions_ = {session_at("2025-03-14T03:00:00+01:00", 60, {{"damn", 1}})};
  EXPECT_EQ(report(HistoryRange::kToday).total_slips, 1u);
  {
    ScopedTimeZone ny("America/New_York");
    std::vector<Session> sessions = {session_at("2025-03-14T03:00:00+01:00", 60, {{"damn", 1}})};
    LocalDateTime now = at("2025-03-14T12:00:00-04:00");
    EXPECT_EQ(build_history_report(sessions, HistoryRange::kToday, CensorStyle::kInitial, now)
                  .total_slips,
              0u);
    // In the New York week, days[3] is Thursday the 13th, which holds that slip.
    EXPECT_EQ(build_history_report(sessions, HistoryRange::kWeek, CensorStyle::kInitial, now)
                  .days[3]
                  .slips,
              1u);
  }
}

// Two sessions of kMost seconds each still give listened_mins kMost / 60, and the damn counts
// 4294967295 + 1 stay at 4294967295, so totals stop at the largest value rather than wrapping.
TEST_F(HistoryReportTest, HostileListenedTimeStillGivesAReport) {
  constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
  sessions_ = {session_at("2025-03-14T09:00:00+01:00", kMost, {{"damn", 4294967295u}}, {5}),
               session_at("2025-03-14T10:00:00+01:00", kMost, {{"damn", 1}, {"hell", 7}})};
  HistoryReport r = report(HistoryRange::kToday);
  EXPECT_EQ(r.listened_mins, kMost / 60);
  EXPECT_EQ(r.total_slips, 4294967295u);
  EXPECT_EQ(r.best_streak, std::to_string(kMost / 60) + " MIN");
  // Listened time this large fills every hour, so the rows start at 12 AM. Hour 9, with one slip,
  // loses to the clean hour 0.
  EXPECT_EQ(r.days.size(), 24u);
  EXPECT_EQ(r.cleanest_hour, "12\u20131 AM");
  EXPECT_EQ(r.top_words, (std::vector<TopEntry>{{"d***", 4294967295u}, {"h***", 7}}));
}

// Keys appear in a fixed order with no spaces, and quotes in names are escaped. The 4 PM row holds
// only 300 s, too little to rate, so 3 PM is the cleanest hour.
TEST_F(HistoryReportTest, WritesCompactJsonInKeyOrder) {
  sessions_ = {session_at("2025-03-14T15:40:00+01:00", 1500, {{"damn", 1}}, {100})};
  sessions_[0].id = "20250314-154000";
  sessions_[0].name = "Stand \"up\"";
  EXPECT_EQ(history_report_json(report(HistoryRange::kToday)),
            R"({"range":"today","totalSlips":1,"days":[)"
            R"({"date":"3 PM","initial":"3p","slips":1,"listenedMins":20,"isToday":false},)"
            R"({"date":"4 PM","initial":"4p","slips":0,"listenedMins":5,"isToday":true}],)"
            R"("topWords":[{"censored":"d***","count":1}],)"
            R"("recent":[{"id":"20250314-154000","name":"Stand \"up\"","slips":1,)"
            R"("when":"Today","duration":"25 min"}],)"
            R"("cleanestHour":"3)"
            "\u2013"
            R"(4 PM","bestStreak":"23 MIN","listenedMins":25,"sessionsCount":1})");
  sessions_.clear();
  // An empty report writes cleanestHour and bestStreak as null and empty lists as [].
  EXPECT_EQ(history_report_json(report(HistoryRange::kAllTime)),
            R"({"range":"all-time","totalSlips":0,"days":[)"
            R"({"date":"2025-03-14","initial":"F","slips":0,"listenedMins":0,"isToday":true}],)"
            R"("topWords":[],"recent":[],"cleanestHour":null,"bestStreak":null,)"
            R"("listenedMins":0,"sessionsCount":0})");
}

// The range is read from the exact lowercase word, or from an object with one member named by that
// word and holding null. Case changes, underscores, spaces, numbers, null, a non-null member and
// two members are all refused.
TEST(HistoryRangeArg, ReadsTheExactWordOrItsObjectForm) {
  using json::Value;
  EXPECT_EQ(read_enum_value<HistoryRange>(Value("all-time")).value(), HistoryRange::kAllTime);
  EXPECT_EQ(read_enum_value<HistoryRange>(Value::parse(R"({"week": null})")).value(),
            HistoryRange::kWeek);
  for (const char* bad : {R"("Today")", R"("all_time")", R"("alltime")", R"(" week")", "null", "2",
                          R"({"week": 1})", R"({"week": null, "month": null})"}) {
    EXPECT_FALSE(read_enum_value<HistoryRange>(Value::parse(bad))) << bad;
  }
  auto unknown = read_enum_value<HistoryRange>(Value("year"));
  ASSERT_FALSE(unknown);
  // The error's outermost message lists the four words in the order today, week, month, all-time.
  EXPECT_EQ(unknown.error().outermost(),
            "unknown variant `year`, expected one of `today`, `week`, `month`, `all-time`");
}

}  // namespace
}  // namespace qb
