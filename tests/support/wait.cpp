/*
 * Polls a condition with a sleep that doubles from 1 ms up to a 20 ms cap, and throws WaitTimedOut
 * once the deadline has passed.
 */
#include "support/wait.h"

#include <algorithm>
#include <thread>

namespace qb::test {

void wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                const std::string& what) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  auto pause = 1ms;
  while (!condition()) {
    // The time is checked only after the condition fails. A condition that first holds just after
    // the deadline, at the check following the last sleep, still passes.
    if (std::chrono::steady_clock::now() > give_up) {
      throw WaitTimedOut("waited " + std::to_string(deadline.count()) + " ms for " + what +
                         "; it did not happen");
    }
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8 and 16 ms, then 20 ms each.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace qb::test
