/*
 * Checks the text helpers for history rows: day words counted back from today, durations in hours
 * and minutes, 12-hour spans and labels, and English day initials.
 */
#include "stats/history_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qb {
namespace {

// Dates two to six days back give a weekday name. Seven days back, any later date, and dates in
// another year give day and short month.
TEST(HistoryText, WhenCountsDaysBackFromToday) {
  const LocalDate today = date_from_civil(2025, 3, 14);  // a Friday
  struct Case {
    unsigned month, day;
    const char* text;
  };
  const Case cases[] = {
      {3, 14, "Today"}, {3, 13, "Yesterday"}, {3, 12, "Wed"},  {3, 8, "Sat"},
      {3, 7, "7 Mar"},  {3, 15, "15 Mar"},    {1, 1, "1 Jan"}, {2, 28, "28 Feb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(when_text(date_from_civil(2025, c.month, c.day), today), c.text);
  }
  EXPECT_EQ(when_text(date_from_civil(2024, 12, 31), today), "31 Dec");
}

// Seconds are dropped and minutes are left out when zero. The largest 64-bit count gives
// 5124095576030431 hr, which is kMost / 3600.
TEST(HistoryText, DurationInMinutesAndHours) {
  struct Case {
    std::uint64_t secs;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 min"},          {59, "0 min"},
      {600, "10 min"},       {3599, "59 min"},
      {3600, "1 hr"},        {3659, "1 hr"},
      {7200, "2 hr"},        {3660, "1 hr 1 min"},
      {7199, "1 hr 59 min"}, {18446744073709551615u, "5124095576030431 hr"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_text(c.secs), c.text) << c.secs;
}

// Hour 23 ends at 12 AM. AM or PM is written once when both ends share it, and twice when they
// differ (11 AM–12 PM).
TEST(HistoryText, HourSpansAndLabels) {
  struct Case {
    unsigned hour;
    const char* span;
    const char* label;
    const char* initial;
  };
  const Case cases[] = {
      {0, "12\u20131 AM", "12 AM", "12a"},      {9, "9\u201310 AM", "9 AM", "9a"},
      {11, "11 AM\u201312 PM", "11 AM", "11a"}, {12, "12\u20131 PM", "12 PM", "12p"},
      {14, "2\u20133 PM", "2 PM", "2p"},        {23, "11 PM\u201312 AM", "11 PM", "11p"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hour_span_text(c.hour), c.span);
    EXPECT_EQ(hour_label(c.hour), c.label);
    EXPECT_EQ(hour_initial(c.hour), c.initial);
  }
}

TEST(HistoryText, DayInitialsAreEnglishWhateverTheLocale) {
  std::string initials;
  for (unsigned day = 10; day <= 16; ++day) initials += day_initial(date_from_civil(2025, 3, day));
  EXPECT_EQ(initials, "MTWTFSS");
}

}  // namespace
}  // namespace qb
