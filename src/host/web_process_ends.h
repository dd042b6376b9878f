// The ends of the page's web process, to tell a crash that a reload mends from
// a page that keeps stopping, which is given up rather than reloaded for ever.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

#include "base/monotonic_clock.h"

namespace qb {

class WebProcessEnds {
 public:
  // Three ends with no more than a minute from the first to the third.
  static constexpr std::size_t kEnds = 3;
  static constexpr std::chrono::seconds kWithin{60};

  // Notes an end at `at` (times only grow); true when it is the last of kEnds
  // within kWithin.
  bool keeps_ending(Instant at);

 private:
  std::deque<Instant> latest_;  // the last kEnds at most, oldest first
};

}  // namespace qb
