// What a running capture tells its session when its input goes away and
// when it is back: the session's record counts only the time it could hear.
#pragma once

#include <string>
#include <variant>

#include "base/monotonic_clock.h"

namespace qb {

// The input was lost (the stream failed or was killed, the server went away,
// moved it to a monitor or suspended it, or no block came for a while); `at`
// is its last block, so quiet before the loss is seen counts as deaf too. The
// capture opens one again.
struct CaptureLost {
  Instant at;
  std::string cause;
};
// An input is captured again since `at`, its first block.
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
