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
  const std::vector<Case> cases = {{0, 0, false}, {0, 29, false}, {0, 30, true},
                                   {1, 2, true},  {1, 0, true},   {0, 3600, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(keep_session_record(c.total, c.listened_secs), c.kept)
        << c.total << " slips, " << c.listened_secs << " s";
  }
}

TEST(BeepCooldown, SilentSlipsNeitherBeepNorMoveTheLastBeep) {
  struct Case {
    std::uint64_t cooldown_ms;
    std::vector<std::chrono::milliseconds> slips_at;
    std::vector<bool> beeps;
  };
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
