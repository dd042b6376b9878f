/*
 * Checks WebProcessEnds, which is given the time of each web process end and reports whether the
 * ends keep happening. In these cases it reports true once three ends fall within one minute, a
 * span of exactly sixty seconds included, and false otherwise. Each case feeds its ends in order,
 * at offsets from one steady-clock start.
 */
#include "host/web_process_ends.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace qb {
namespace {

using namespace std::chrono_literals;

struct End {
  std::chrono::milliseconds after_start;
  bool keeps_ending;
};

struct EndsCase {
  const char* name;
  std::vector<End> ends;
};

// Lets the test framework print a case by its name instead of its raw bytes.
void PrintTo(const EndsCase& ends, std::ostream* out) {
  *out << ends.name;
}

class WebProcessEndsTest : public ::testing::TestWithParam<EndsCase> {};

TEST_P(WebProcessEndsTest, GivesUpAtTheThirdEndWithinAMinute) {
  WebProcessEnds ends;
  const Instant start = SteadyClock().now();
  // Each end's offset is printed with a failing check, since one case holds several ends.
  for (const End& end : GetParam().ends) {
    EXPECT_EQ(ends.keeps_ending(start + end.after_start), end.keeps_ending)
        << "the end " << end.after_start.count() << " ms after the start";
  }
}

// At 60 s + 1 ms the first end is more than a minute old, so only two ends count. In the
// spread-out case the end at 0 has dropped out by 105 s, which leaves 50, 100 and 105 within 55 s.
INSTANTIATE_TEST_SUITE_P(
    Ends, WebProcessEndsTest,
    ::testing::Values(
        EndsCase{"OneEnd", {{0ms, false}}}, EndsCase{"TwoEndsAtOnce", {{0ms, false}, {0ms, false}}},
        EndsCase{"ThreeEndsInTwoSeconds", {{0ms, false}, {1s, false}, {2s, true}}},
        EndsCase{"TheThirdAMinuteAfterTheFirst", {{0ms, false}, {30s, false}, {60s, true}}},
        EndsCase{"TheThirdJustOverAMinuteAfterTheFirst",
                 {{0ms, false}, {1s, false}, {60s + 1ms, false}}},
        // A quiet minute forgets the first end; the next two ends make three
        // with the ones just before them.
        EndsCase{"TwoEndsThenAQuietMinute",
                 {{0ms, false}, {1s, false}, {62s, false}, {63s, false}, {64s, true}}},
        EndsCase{"EndsSpreadOutUntilThreeFallInAMinute",
                 {{0ms, false}, {50s, false}, {100s, false}, {105s, true}}}),
    [](const ::testing::TestParamInfo<EndsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
