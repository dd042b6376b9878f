// The monotonic clock that times a session's threads (utterance pacing and
// silence, slip offsets, the beep cool-down), behind a seam so that tests can
// set the time by hand.
#pragma once

#include <chrono>
#include <cstdint>

namespace qb {

using Instant = std::chrono::steady_clock::time_point;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual Instant now() const = 0;
};

class SteadyClock final : public MonotonicClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

// Whole seconds from `start` to `now`, 0 when `now` does not lie after `start`.
inline std::uint64_t whole_seconds_between(Instant start, Instant now) {
  if (now <= start) {
    return 0;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
}

}  // namespace qb
