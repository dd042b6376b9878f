/*
 * Adds counts and durations with saturation instead of wrapping, and sums a session's phrase
 * counts that way.
 */
#include "stats/session.h"

#include <limits>

namespace qb {

std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
  // Unsigned addition wraps, so a sum below `a` shows a wrap: the maximum plus 1 gives 0, which is
  // returned as the maximum.
  std::uint32_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint32_t session_total(const Session& session) {
  std::uint32_t total = 0;
  for (const auto& [phrase, count] : session.counts) total = add_saturating(total, count);
  return total;
}

}  // namespace qb
