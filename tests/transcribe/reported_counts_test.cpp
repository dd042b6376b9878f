#include "transcribe/reported_counts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace qb {
namespace {

using Phrases = std::vector<std::string_view>;
using News = std::vector<std::uint64_t>;

TEST(ReportedCounts, ReportsOnlyOccurrencesBeyondEarlierPassesOfTheUtterance) {
  struct Pass {
    Phrases phrases;
    News expected;
  };
  // One utterance, recognised again and again as it grows.
  const std::vector<Pass> passes = {
      {{"damn", "damn"}, {1, 1}},                        // twice, nothing reported yet
      {{"damn", "damn"}, {0, 0}},                        // the same two again
      {{"damn", "hell", "damn", "damn"}, {0, 1, 0, 1}},  // a third damn and a new hell
      {{"hell"}, {0}},                                   // fewer than before: nothing
      {{}, {}},
      {{"hell", "hell"}, {0, 1}},
  };
  ReportedCounts reported;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    EXPECT_EQ(reported.new_occurrences(passes[i].phrases), passes[i].expected) << "pass " << i;
  }
}

TEST(ReportedCounts, NextUtteranceReportsAfresh) {
  ReportedCounts reported;
  EXPECT_EQ(reported.new_occurrences(Phrases{"damn", "damn"}), (News{1, 1}));
  reported.clear();
  EXPECT_EQ(reported.new_occurrences(Phrases{"damn", "damn"}), (News{1, 1}));
}

TEST(ReportedCounts, PhrasesAreComparedExactly) {
  ReportedCounts reported;
  EXPECT_EQ(reported.new_occurrences(Phrases{"damn"}), (News{1}));
  EXPECT_EQ(reported.new_occurrences(Phrases{"Damn", "damn it", "damn"}), (News{1, 1, 0}));
}

}  // namespace
}  // namespace qb
