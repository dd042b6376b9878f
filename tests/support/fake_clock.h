// A monotonic clock that moves only when a test advances it; safe to read
// from another thread while the test moves it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/monotonic_clock.h"

namespace qb::testing_support {

class FakeClock final : public MonotonicClock {
 public:
  Instant now() const override {
    Instant at(std::chrono::nanoseconds(nanos_.load()));
    ++reads_;  // after the read: a counted reader has seen the time before any later advance
    return at;
  }
  void advance(std::chrono::nanoseconds by) { nanos_ += by.count(); }
  // How often now() has been read.
  std::uint64_t reads() const { return reads_.load(); }

 private:
  mutable std::atomic<std::uint64_t> reads_{0};
  // An arbitrary origin well after the epoch, so "before the start" can be expressed.
  std::atomic<std::int64_t> nanos_{1'000'000'000'000};
};

}  // namespace qb::testing_support
