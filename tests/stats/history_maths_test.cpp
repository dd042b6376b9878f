#include "stats/history_maths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <vector>

#include "stats/session_builder.h"

namespace qb {
namespace {

using test::at;
using test::deaf_session_at;
using test::ScopedTimeZone;
using test::session_at;
using test::six_drop_outs;

constexpr std::uint64_t kHour = 3600;
constexpr std::uint64_t kDay = 86400;

// Only the hours named hold seconds.
std::array<std::uint64_t, 24> secs_in(std::map<unsigned, std::uint64_t> hours) {
  std::array<std::uint64_t, 24> secs{};
  for (auto [hour, value] : hours) secs[hour] = value;
  return secs;
}

TEST(HourBuckets, SpreadsListenedTimeOverLocalHoursAcrossOffsetChanges) {
  struct Case {
    const char* zone;
    const char* started;
    std::uint64_t listened_secs;
    std::map<unsigned, std::uint64_t> hours;
  };
  const Case cases[] = {
      {"Europe/Berlin", "2025-03-14T09:10:00+01:00", 1800, {{9, 1800}}},
      {"Europe/Berlin", "2025-03-14T09:10:00+01:00", 0, {}},
      {"Europe/Berlin", "2025-03-13T23:30:00+01:00", 3600, {{23, 1800}, {0, 1800}}},
      {"Europe/Berlin", "2025-03-14T09:59:59.900+01:00", 2, {{9, 1}, {10, 1}}},
      // Clocks go forward at 02:00: the hour from 2 to 3 is never seen.
      {"Europe/Berlin", "2025-03-30T01:30:00+01:00", 7200, {{1, 1800}, {3, 3600}, {4, 1800}}},
      // Clocks go back at 03:00: the hour from 2 to 3 comes twice.
      {"Europe/Berlin", "2025-10-26T01:30:00+02:00", 10800, {{1, 1800}, {2, 7200}, {3, 1800}}},
      {"America/New_York", "2025-03-09T01:30:00-05:00", 3600, {{1, 1800}, {3, 1800}}},
      {"America/New_York", "2025-11-02T01:30:00-04:00", 5400, {{1, 5400}}},
      // Lord Howe puts its clocks back by half an hour at 02:00, to 01:30.
      {"Australia/Lord_Howe", "2025-04-06T01:15:00+11:00", 7200, {{1, 4500}, {2, 2700}}},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    Session session = session_at(c.started, c.listened_secs);
    EXPECT_EQ(hour_buckets(std::span(&session, 1)).secs, secs_in(c.hours))
        << c.zone << " " << c.started;
  }
}

std::uint64_t booked_secs(const HourBuckets& buckets) {
  std::uint64_t booked = 0;
  for (std::uint64_t secs : buckets.secs) booked += secs;
  return booked;
}

// Listened time is laid out from the start around the deaf spans; slips stay
// on the hour of their offset from the start.
TEST(HourBuckets, DeafSpansHoldNoListenedTimeAndSlipsStayWhereTheyWereSaid) {
  struct Case {
    const char* what;
    const char* started;
    std::uint64_t listened_secs;
    std::vector<std::uint32_t> offsets;
    std::vector<DeafSpan> deaf;
    std::map<unsigned, std::uint64_t> hours;
    std::map<unsigned, std::uint32_t> slips;
  };
  const Case cases[] = {
      {"a drop-out across the hour",
       "2025-03-14T09:50:00+01:00",
       1200,
       {},
       {{300, 1200}},
       {{9, 300}, {10, 900}},
       {}},
      {"a whole hour without the microphone",
       "2025-03-14T08:30:00+01:00",
       3600,
       {100, 5500},
       {{1800, 5400}},
       {{8, 1800}, {10, 1800}},
       {{8, 1}, {10, 1}}},
      {"lost from the start", "2025-03-14T09:59:55+01:00", 20, {}, {{0, 10}}, {{10, 20}}, {}},
      {"six drop-outs over the hour",
       "2025-03-14T10:59:30+01:00",
       11,
       {2, 64},
       six_drop_outs(),
       {{10, 5}, {11, 6}},
       {{10, 1}, {11, 1}}},
      // 01:50 winter time to 03:30 summer time: 40 minutes of clock.
      {"a drop-out over the clock change",
       "2025-03-30T01:30:00+01:00",
       3600,
       {},
       {{1200, 3600}},
       {{1, 1200}, {3, 1800}, {4, 600}},
       {}},
      // Not from this program, but readable: what the spans leave over is
      // heard after the last one.
      {"a span past the end",
       "2025-03-14T09:00:00+01:00",
       100,
       {},
       {{50, 7200}},
       {{9, 50}, {11, 50}},
       {}},
  };
  ScopedTimeZone zone("Europe/Berlin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session = deaf_session_at(c.started, c.listened_secs, c.offsets, c.deaf);
    HourBuckets buckets = hour_buckets(std::span(&session, 1));
    EXPECT_EQ(buckets.secs, secs_in(c.hours));
    EXPECT_EQ(booked_secs(buckets), c.listened_secs);
    std::array<std::uint32_t, 24> slips{};
    for (auto [hour, count] : c.slips) slips[hour] = count;
    EXPECT_EQ(buckets.slips, slips);
  }
}

TEST(HourBuckets, HostileDeafSpansCostLittle) {
  ScopedTimeZone zone("Europe/Berlin");
  // A thousand spans 46 days apart, then the rest of a hostile listened time:
  // every second is booked, in bounded steps.
  Session session =
      session_at("2025-03-14T09:00:00+01:00", std::numeric_limits<std::uint64_t>::max());
  for (std::uint32_t i = 1; i <= 1000; ++i) {
    session.deaf_spans.push_back({i * 4'000'000u, i * 4'000'000u + 1});
  }
  HourBuckets buckets = hour_buckets(std::span(&session, 1));
  unsigned __int128 booked = 0;
  for (std::uint64_t secs : buckets.secs) booked += secs;
  EXPECT_EQ(booked, session.listened_secs);
}

TEST(HourBuckets, LongSessionOverAClockChangeIsBookedExactly) {
  ScopedTimeZone zone("Europe/Berlin");
  // Forty days from midnight on 1 March: 2 AM is skipped once on 30 March,
  // and the session ends at 01:00 summer time on 10 April.
  Session session = session_at("2025-03-01T00:00:00+01:00", 40 * kDay);
  std::array<std::uint64_t, 24> expected;
  expected.fill(40 * kHour);
  expected[2] = 39 * kHour;
  expected[0] = 41 * kHour;
  EXPECT_EQ(hour_buckets(std::span(&session, 1)).secs, expected);
}

TEST(HourBuckets, HostileListenedTimeCostsLittleAndBooksEverySecond) {
  ScopedTimeZone zone("Europe/Berlin");
  constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
  const Session sessions[] = {
      session_at("2025-03-29T23:00:00+01:00", kMost),
      session_at("9999-12-31T23:59:59-23:59", kMost),
      session_at("2025-03-29T23:00:00+01:00", kMost - 1),
  };
  for (const Session& session : sessions) {
    HourBuckets buckets = hour_buckets(std::span(&session, 1));
    unsigned __int128 booked = 0;
    for (std::uint64_t secs : buckets.secs) booked += secs;
    EXPECT_EQ(booked, session.listened_secs) << date_time_text(session.started);
  }
  // Several such records add up to the largest count, never wrap.
  HourBuckets all = hour_buckets(sessions);
  for (int i = 0; i < 30; ++i) {
    HourBuckets more = hour_buckets(sessions);
    for (unsigned h = 0; h < 24; ++h) all.secs[h] = add_saturating(all.secs[h], more.secs[h]);
  }
  for (std::uint64_t secs : all.secs) EXPECT_EQ(secs, kMost);
}

TEST(HourBuckets, SlipsFallOnTheLocalHourOfTheirInstant) {
  ScopedTimeZone zone("America/New_York");
  // From 01:30 daylight time: 01:30 EDT, 01:00 EST (after the clocks went
  // back) and 02:00 EST.
  Session session = session_at("2025-11-02T01:30:00-04:00", 9000, {{"damn", 3}}, {0, 1800, 5400});
  Session evening = session_at("2025-11-03T23:59:00-05:00", 120, {{"hell", 1}}, {60});
  const Session sessions[] = {session, evening};
  HourBuckets buckets = hour_buckets(sessions);
  std::array<std::uint32_t, 24> slips{};
  slips[1] = 2;
  slips[2] = 1;
  slips[0] = 1;
  EXPECT_EQ(buckets.slips, slips);
}

TEST(LongestCleanStretch, TakesTheLongestGapBeforeBetweenOrAfterSlips) {
  struct Case {
    std::vector<std::uint32_t> offsets;
    std::uint64_t listened_secs;
    std::uint64_t stretch;
  };
  const Case cases[] = {
      {{}, 59, 59},
      {{}, 0, 0},
      {{65, 65, 1210}, 1432, 1145},
      {{1210, 65, 65}, 1432, 1145},
      {{300}, 400, 300},
      {{100}, 900, 800},
      {{500}, 100, 100},  // a slip past the listened time stands at its end
      {{0, 0}, 0, 0},
      {{4294967295u},
       std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max() - 4294967295u},
  };
  for (const Case& c : cases) {
    Session session;
    session.slip_offsets = c.offsets;
    session.listened_secs = c.listened_secs;
    EXPECT_EQ(longest_clean_stretch(session), c.stretch);
  }
}

// The best streak is listened time: never more than listened_secs, and a
// drop-out between two slips does not lengthen it.
TEST(LongestCleanStretch, CountsOnlyListenedTimeAroundDeafSpans) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> offsets;
    std::uint64_t listened_secs;
    std::vector<DeafSpan> deaf;
    std::uint64_t stretch;
  };
  const Case cases[] = {
      // 2 s, then 1 + 5 x 1 + 2 s between the slips, then 1 s.
      {"six drop-outs", {2, 64}, 11, six_drop_outs(), 8},
      // The same record as the version before kept it, without its spans.
      {"six drop-outs, spans unknown", {2, 64}, 11, {}, 9},
      {"a streak over a drop-out", {10, 200}, 150, {{50, 150}}, 90},
      {"the stretch after the last slip", {10, 90}, 150, {{50, 80}}, 90},
      {"a slip counted while deaf", {60}, 80, {{50, 100}}, 50},
      {"slips on both edges of a span", {50, 100, 100}, 80, {{50, 100}}, 50},
      {"no slip", {}, 11, six_drop_outs(), 11},
      {"a slip after everything", {4'000'000'000u}, 30, {{10, 20}}, 30},
      {"lost from the start", {15}, 30, {{0, 10}}, 25},
  };
  for (const Case& c : cases) {
    Session session;
    session.slip_offsets = c.offsets;
    session.listened_secs = c.listened_secs;
    session.deaf_spans = c.deaf;
    EXPECT_EQ(longest_clean_stretch(session), c.stretch) << c.what;
    EXPECT_LE(longest_clean_stretch(session), c.listened_secs) << c.what;
  }
}

TEST(VsYesterday, ComparesTheSlipsOfLocalDays) {
  ScopedTimeZone zone("Europe/Berlin");
  Store store;
  store.sessions = {
      session_at("2025-03-14T09:00:00+01:00", 60, {{"damn", 2}, {"hell", 3}}),
      session_at("2025-03-13T08:00:00+01:00", 60, {{"damn", 8}}),
      // 23:30 UTC on the 13th is already the 14th in Berlin.
      session_at("2025-03-13T23:30:00Z", 60, {{"shit", 1}}),
      session_at("2025-03-12T12:00:00+01:00", 60, {{"damn", 100}}),
  };
  LocalDateTime now = at("2025-03-14T16:20:00+01:00");
  EXPECT_EQ(slips_on_day(store.sessions, local_date(now)), 6u);
  EXPECT_EQ(vs_yesterday(store, now), 6 - 8);
  EXPECT_EQ(vs_yesterday(store, at("2025-03-15T00:10:00+01:00")), -6);
  EXPECT_EQ(vs_yesterday(store, at("2025-03-13T10:00:00+01:00")), 8 - 100);
  EXPECT_EQ(vs_yesterday(Store{}, now), 0);
  store.sessions.erase(store.sessions.begin() + 1);
  EXPECT_EQ(vs_yesterday(store, now), 6);
}

}  // namespace
}  // namespace qb
