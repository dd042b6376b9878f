// Assertions on recorded sound.
#pragma once

#include <gtest/gtest.h>

namespace qb::test {

// Whether a sound heard for `heard` seconds (pauses not counted) is the one
// made `made` seconds long. A busy sound server drops what a playback sends
// late after it ran dry, so what is heard is never longer than what was made
// (but for `slack` at its fading ends) and may be shorter, by up to a quarter.
inline ::testing::AssertionResult heard_as_long_as_made(double heard, double made,
                                                        double slack = 0.01) {
  if (heard <= made + slack && heard >= made * 0.75) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "heard for " << heard << " s, made " << made << " s long (at most " << slack
         << " s longer and a quarter shorter)";
}

}  // namespace qb::test
