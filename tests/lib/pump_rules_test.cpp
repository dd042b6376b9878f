/*
 * Exercises the session pump's pure rules against a fake clock. It covers how slips are counted
 * and timed, when a session record is kept, and how input-loss news turns into whole-second deaf
 * spans and listened time. It also covers how the beep cooldown decides which slips beep. Each
 * rule is a free function or a small stateful type fed explicit instants, so most tests are tables
 * of inputs and expected results.
 */
#include "lib/pump_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "stats/session.h"
#include "support/fake_clock.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;

TEST(SlipCounting, AMessageCountsMaxOfNAndOne) {
  EXPECT_EQ(slip_repeats(0), 1u);
  EXPECT_EQ(slip_repeats(1), 1u);
  EXPECT_EQ(slip_repeats(3), 3u);
}

TEST(SlipCounting, CountsPhrasesAndOneOffsetPerCountedSlip) {
  Session session;
  auto& counts = session.counts;
  auto& offsets = session.slip_offsets;
  // Each call adds max(n, 1) to the phrase's count and appends its offset that many times. The sum
  // of the counts therefore always equals the length of the offset list.
  count_slip(counts, offsets, "damn", 1, 4);
  count_slip(counts, offsets, "damn", 1, 9);
  EXPECT_EQ(counts, (std::map<std::string, std::uint32_t>{{"damn", 2}}));
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{4, 9}));
  EXPECT_EQ(session_total(session), 2u);

  count_slip(counts, offsets, "hell", 0, 12);  // no new occurrence reported: counts once
  count_slip(counts, offsets, "heck", 3, 15);  // three at once: three equal offsets
  EXPECT_EQ(counts, (std::map<std::string, std::uint32_t>{{"damn", 2}, {"heck", 3}, {"hell", 1}}));
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{4, 9, 12, 15, 15, 15}));
  EXPECT_EQ(session_total(session), 6u);
}

TEST(SlipOffset, WholeSecondsSinceTheStartAndZeroBeforeIt) {
  FakeClock clock;
  const Instant start = clock.now();
  EXPECT_EQ(slip_offset_secs(start, start), 0u);
  // Offsets are floored to whole seconds, and an instant before the start gives 0.
  EXPECT_EQ(slip_offset_secs(start, start - 3s), 0u);
  EXPECT_EQ(slip_offset_secs(start, start + 4999ms), 4u);
  EXPECT_EQ(slip_offset_secs(start, start + 9s), 9u);
}

TEST(KeepSessionRecord, KeptWithASlipOrThirtyWholeSeconds) {
  struct Case {
    std::uint32_t total;
    std::uint64_t listened_secs;
    bool kept;
  };
  // A record is kept when there was at least one slip or at least 30 whole seconds of listening,
  // so 29 s with no slip is dropped.
  const std::vector<Case> cases = {{0, 0, false}, {0, 29, false}, {0, 30, true},
                                   {1, 2, true},  {1, 0, true},   {0, 3600, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(keep_session_record(c.total, c.listened_secs), c.kept)
        << c.total << " slips, " << c.listened_secs << " s";
  }
}

// The record's deaf spans and listened seconds from the capture's news, the
// session running from 0 s to `end`.
TEST(DeafSpans, RecordWhereTheInputWasLostInWholeSecondsFromTheStart) {
  struct News {
    bool lost;
    std::chrono::milliseconds at;
  };
  struct Case {
    const char* what;
    std::vector<News> news;
    std::chrono::milliseconds end;
    std::vector<DeafSpan> spans;
    std::uint64_t listened;
  };
  const Case cases[] = {
      {"never lost", {}, 50s, {}, 50},
      // Rounded down as slip offsets are: 3.7 s to 12.7 s is [3, 12].
      {"lost and back", {{true, 3700ms}, {false, 12700ms}}, 20s, {{3, 12}}, 11},
      {"still lost at the end", {{true, 5s}}, 50s, {{5, 50}}, 5},
      {"a loss before the start", {{true, -4s}, {false, 6s}}, 10s, {{0, 6}}, 4},
      {"a return after the end", {{true, 8s}, {false, 30s}}, 10s, {{8, 10}}, 8},
      {"a short loss within one second", {{true, 4100ms}, {false, 4900ms}}, 10s, {}, 9},
      // Touching once rounded: one span.
      {"two losses in one second",
       {{true, 2s}, {false, 5200ms}, {true, 5800ms}, {false, 9s}},
       10s,
       {{2, 9}},
       3},
      {"a second loss and back news without a loss",
       {{true, 2s}, {true, 3s}, {false, 4s}, {false, 6s}},
       10s,
       {{2, 4}},
       8},
      // A loss told as from before the last return starts at that return.
      {"a loss reaching back",
       {{true, 2s}, {false, 6s}, {true, 5s}, {false, 8s}},
       10s,
       {{2, 8}},
       4},
      {"six 9 s drop-outs",
       {{true, 3s},
        {false, 12s},
        {true, 13s},
        {false, 22s},
        {true, 23s},
        {false, 32s},
        {true, 33s},
        {false, 42s},
        {true, 43s},
        {false, 52s},
        {true, 53s},
        {false, 62s}},
       65s,
       {{3, 12}, {13, 22}, {23, 32}, {33, 42}, {43, 52}, {53, 62}},
       11},
  };
  // Spans are clipped to the session and floored like slip offsets; spans that touch once rounded
  // merge, and zero-length ones vanish. Listened seconds come from the unrounded lost time
  // instead. In the short-loss case 10 s minus 0.8 s is 9.2, floored to 9, even though no span is
  // recorded.
  for (const Case& c : cases) {
    FakeClock clock;
    const Instant start = clock.now();
    DeafSpans deaf;
    // News is applied in the listed order. A repeated loss, or a return while not lost, is
    // ignored, and a loss dated before the last return starts at that return.
    for (const News& n : c.news) n.lost ? deaf.lost(start + n.at) : deaf.back(start + n.at);
    EXPECT_EQ(deaf.record_spans(start, start + c.end), c.spans) << c.what;
    EXPECT_EQ(deaf.listened_secs(start, start + c.end), c.listened) << c.what;
  }
}

TEST(BeepCooldown, SilentSlipsNeitherBeepNorMoveTheLastBeep) {
  struct Case {
    std::uint64_t cooldown_ms;
    std::vector<std::chrono::milliseconds> slips_at;
    std::vector<bool> beeps;
  };
  // Only a beep moves the last-beep instant. With 1500 ms, the silent slip at 1000 ms leaves it at
  // 0, so 1600 ms beeps. A slip beeps once the full cooldown has passed, as 700 ms after 0 shows,
  // and a zero cooldown beeps every time.
  const std::vector<Case> cases = {
      {1500, {0ms, 1000ms, 1600ms}, {true, false, true}},
      {700, {0ms, 699ms, 700ms, 1000ms, 1400ms}, {true, false, true, false, true}},
      {0, {0ms, 0ms, 1ms}, {true, true, true}},
      {5000, {0ms, 4999ms, 9998ms}, {true, false, true}},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    const Instant start = clock.now();
    BeepCooldown cooldown;
    std::vector<bool> beeps;
    for (auto at : c.slips_at) beeps.push_back(cooldown.beep_due(start + at, c.cooldown_ms));
    EXPECT_EQ(beeps, c.beeps) << c.cooldown_ms << " ms";
  }
}

}  // namespace
}  // namespace qb
