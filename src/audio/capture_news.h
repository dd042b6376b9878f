// What a running capture tells its session when its input goes away and
// when it is back: the session's record counts only the time it could hear.
#pragma once

#include <string>
#include <variant>

#include "base/monotonic_clock.h"

namespace qb {

// The input was lost at `at` (the stream failed or was killed, the server went
// away, or the server moved it to a monitor); the capture opens one again.
struct CaptureLost {
  Instant at;
  std::string cause;
};
// An input is captured again since `at`.
struct CaptureBack {
  Instant at;
};
// No input could be opened again in time after the loss at `lost_at`; the
// capture has stopped trying.
struct CaptureGaveUp {
  Instant lost_at;
  std::string cause;
};

using CaptureNews = std::variant<CaptureLost, CaptureBack, CaptureGaveUp>;

}  // namespace qb
