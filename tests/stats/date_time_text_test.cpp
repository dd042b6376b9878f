/*
 * Checks the RFC 3339 writer and reader for LocalDateTime, a value of seconds since 1970 in UTC,
 * nanoseconds and an offset in seconds, along with the day-count calendar helpers. ScopedTimeZone
 * sets the process's zone for one test. A parsed value takes its offset from that zone at its
 * instant, not from the text, which is why the reading and round-trip cases come back in the
 * zone's offset.
 */
#include "stats/date_time_text.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "stats/time_zone.h"

namespace qb {
namespace {

using test::at;
using test::ScopedTimeZone;

TEST(DateTimeText, WritesFractionDigitsAndOffsetForms) {
  struct Case {
    LocalDateTime t;
    const char* text;
  };
  // 2025-03-14T14:07:12Z
  constexpr std::int64_t kUtc = 1741961232;
  // Fraction digits are trimmed in groups of three: 250000000 ns gives ".250", 250100000 gives
  // ".250100", and 1 needs all nine digits.
  const Case cases[] = {
      {{kUtc, 482913700, 3600}, "2025-03-14T15:07:12.482913700+01:00"},
      {{kUtc, 250000000, -5 * 3600}, "2025-03-14T09:07:12.250-05:00"},
      {{kUtc, 250100000, -5 * 3600}, "2025-03-14T09:07:12.250100-05:00"},
      {{kUtc, 1, 0}, "2025-03-14T14:07:12.000000001Z"},
      {{kUtc, 0, 5 * 3600 + 1800}, "2025-03-14T19:37:12+05:30"},
      {{kUtc, 0, 0}, "2025-03-14T14:07:12Z"},
      // Offsets with seconds (local mean time) are written to the nearest
      // minute, and the clock with them, so the text keeps the instant.
      {{kUtc, 0, -(4 * 3600 + 56 * 60 + 2)}, "2025-03-14T09:11:12-04:56"},
      {{kUtc, 0, 53 * 60 + 28}, "2025-03-14T15:00:12+00:53"},
      {{kUtc, 0, 29}, "2025-03-14T14:07:12Z"},
      // Years outside 0 to 9999 carry a sign.
      {{-62167219200 - 1800, 0, 0}, "-0001-12-31T23:30:00Z"},
      {{253402300800, 0, 3600}, "+10000-01-01T01:00:00+01:00"},
      {{-62167219200, 0, 0}, "0000-01-01T00:00:00Z"},
  };
  // A zero offset is written as "Z", never "+00:00". The 29-second offset rounds to zero and comes
  // out as "Z" too.
  for (const Case& c : cases) EXPECT_EQ(date_time_text(c.t), c.text);
}

TEST(DateTimeText, ReadsEveryRfc3339FormIntoTheLocalZone) {
  ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    const char* text;
    const char* written;
  };
  // The "T" may also be a lowercase "t" or a space, and "Z" may be lowercase. The leap second
  // 23:59:60 reads as the next second. Fraction digits past the ninth are cut off, not rounded, so
  // .000000001999… stays 1 ns.
  const Case cases[] = {
      {"2025-03-14T10:00:00+09:00", "2025-03-14T02:00:00+01:00"},
      {"2025-03-14t10:00:00Z", "2025-03-14T11:00:00+01:00"},
      {"2025-03-14 10:00:00z", "2025-03-14T11:00:00+01:00"},
      {"2025-07-01T10:00:00-05:30", "2025-07-01T17:30:00+02:00"},
      {"2025-03-14T10:00:00.5Z", "2025-03-14T11:00:00.500+01:00"},
      {"2025-03-14T10:00:00.1234567891234Z", "2025-03-14T11:00:00.123456789+01:00"},
      {"2025-03-14T10:00:00.000000001999999999999999999999999999999Z",
       "2025-03-14T11:00:00.000000001+01:00"},
      {"2016-12-31T23:59:60Z", "2017-01-01T01:00:00+01:00"},
      {"2024-02-29T12:00:00Z", "2024-02-29T13:00:00+01:00"},
      // What the writer gives for instants just outside four-digit years.
      {"+10000-01-01T01:00:00+01:00", "+10000-01-01T01:00:00+01:00"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_date_time(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(date_time_text(*parsed), c.written) << c.text;
  }
}

TEST(DateTimeText, RefusesWhatIsNotAnRfc3339DateTime) {
  // The seconds field allows 60, for the leap second, but not 61. An offset needs its colon, with
  // hours under 24 and minutes under 60. Surrounding spaces are refused, and so is a "." with no
  // digits after it.
  const char* cases[] = {
      "",
      "2025-03-14",
      "2025-03-14T10:00:00",  // no offset
      "2025-03-14T10:00Z",    // no seconds
      "2025-03-14X10:00:00Z",
      "2025-3-14T10:00:00Z",
      "25-03-14T10:00:00Z",
      "2025-02-29T10:00:00Z",  // not a leap year
      "2025-13-01T10:00:00Z",
      "2025-00-01T10:00:00Z",
      "2025-04-31T10:00:00Z",
      "2025-03-14T24:00:00Z",
      "2025-03-14T10:60:00Z",
      "2025-03-14T10:00:61Z",
      "2025-03-14T10:00:00.Z",
      "2025-03-14T10:00:00+0100",
      "2025-03-14T10:00:00+24:00",
      "2025-03-14T10:00:00+01:60",
      "2025-03-14T10:00:00Z ",
      " 2025-03-14T10:00:00Z",
      "2025-03-14T10:00:00ZZ",
      "+2025000-03-14T10:00:00Z",  // beyond what the writer ever gives
      "-1000-03-14T10:00:00Z",
      "\xEF\xBC\x92"
      "025-03-14T10:00:00Z",  // a full-width digit
  };
  for (const char* text : cases) EXPECT_FALSE(parse_date_time(text)) << text;
}

TEST(DateTimeText, TakesTheOffsetThatAppliedAtEachInstant) {
  ScopedTimeZone zone("America/New_York");
  // 2025-03-09 02:00 EST jumps to 03:00 EDT; 2025-11-02 02:00 EDT back to 01:00 EST.
  EXPECT_EQ(at("2025-03-09T06:59:59Z").offset_secs, -5 * 3600);
  EXPECT_EQ(at("2025-03-09T07:00:00Z").offset_secs, -4 * 3600);
  EXPECT_EQ(date_time_text(at("2025-03-09T07:00:00Z")), "2025-03-09T03:00:00-04:00");
  // On 2025-11-02 the wall clock reads 01:xx twice. 05:59:59Z is 01:59:59 EDT, and one second
  // later 06:00:00Z is 01:00:00 EST, so only the offset tells them apart.
  EXPECT_EQ(date_time_text(at("2025-11-02T05:59:59Z")), "2025-11-02T01:59:59-04:00");
  EXPECT_EQ(date_time_text(at("2025-11-02T06:00:00Z")), "2025-11-02T01:00:00-05:00");
}

TEST(DateTimeText, TextReadsBackAsTheSameValue) {
  ScopedTimeZone zone("America/New_York");
  // 1850 lies in New York's local mean time, an offset of -4:56:02.
  for (const char* text : {"2025-03-14T15:07:12.482913700+01:00", "1850-06-01T12:00:00Z",
                           "9999-12-31T23:59:59-23:59", "0000-01-01T00:00:00+23:59"}) {
    // The 1850 value has an offset of -4:56:02. Its text shows -04:56 with the clock shifted to
    // keep the instant, and reading it back takes the full offset from the zone again. The extreme
    // offsets put the other two instants in UTC years 10000 and -1.
    LocalDateTime first = at(text);
    auto again = parse_date_time(date_time_text(first));
    ASSERT_TRUE(again) << text << " -> " << date_time_text(first);
    EXPECT_EQ(*again, first) << text;
  }
}

TEST(LocalDateTime, NowCarriesTheZonesOffset) {
  ScopedTimeZone zone("Asia/Kolkata");
  // Kolkata has no daylight saving time, so the offset does not depend on the day the test runs.
  EXPECT_EQ(local_now().offset_secs, 5 * 3600 + 1800);
}

TEST(LocalDateTime, CalendarArithmeticMatchesTheCivilCalendar) {
  struct Case {
    std::int64_t year;
    unsigned month, day;
    std::int64_t days;
    const char* weekday;
  };
  // Days count from 1970-01-01 as 0. Year 0 exists, so -0001-12-31 is day -719529, one day before
  // 0000-01-01 at -719528.
  const Case cases[] = {
      {1970, 1, 1, 0, "Thu"},       {2025, 3, 14, 20161, "Fri"}, {2000, 2, 29, 11016, "Tue"},
      {1969, 12, 31, -1, "Wed"},    {0, 1, 1, -719528, "Sat"},   {10000, 1, 1, 2932897, "Sat"},
      {-1, 12, 31, -719529, "Fri"},
  };
  for (const Case& c : cases) {
    LocalDate date = date_from_civil(c.year, c.month, c.day);
    EXPECT_EQ(date.days, c.days) << c.year << "-" << c.month << "-" << c.day;
    CivilDate back = civil_from_date(date);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
    EXPECT_EQ(weekday_abbreviation(date), c.weekday);
  }
  EXPECT_EQ(iso_date_text(date_from_civil(2025, 3, 14)), "2025-03-14");
  EXPECT_EQ(iso_date_text(date_from_civil(-1, 12, 31)), "-0001-12-31");
}

}  // namespace
}  // namespace qb
