// Waiting in tests: every wait has a deadline, and when the deadline passes it
// says what it waited for.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace qb::test {

// GoogleTest reports an escaped exception as the test's failure, with its text.
class WaitTimedOut : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Calls `condition` until it holds; throws WaitTimedOut, naming `what`, when
// `deadline` passes first. The first checks follow each other within a
// millisecond, later ones up to 20 ms apart, so a quick condition is seen at
// once and a costly one (a screenshot, an HTTP call) does not run back to back.
void wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                const std::string& what);

}  // namespace qb::test
