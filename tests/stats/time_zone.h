// Runs a test in a named time zone of the system database, and builds
// instants from their RFC 3339 text.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "stats/date_time_text.h"

namespace qb::test {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The instant of an RFC 3339 text, in the current local zone.
inline LocalDateTime at(const std::string& text) {
  auto parsed = parse_date_time(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(LocalDateTime{});
}

}  // namespace qb::test
