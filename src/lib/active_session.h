// The running listening session kept in AppState's session slot.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "audio/capture.h"
#include "base/cells.h"
#include "base/monotonic_clock.h"
#include "stats/session.h"

namespace qb {

struct ActiveSession {
  std::optional<Capture> capture;
  Instant start;
  std::shared_ptr<Locked<Session>> live;
  std::shared_ptr<std::atomic<bool>> transcriber_stop;
  std::thread transcriber;
  std::thread pump;

  ActiveSession() = default;
  ActiveSession(ActiveSession&&) noexcept = default;
  // Assigning over running threads would end the process; the slot is only
  // ever emplaced and reset.
  ActiveSession& operator=(ActiveSession&&) = delete;
  // Stops what still runs, in the order capture, transcriber, pump.
  ~ActiveSession() { shut_down(); }

  void shut_down() {
    capture.reset();
    if (transcriber_stop) transcriber_stop->store(true);
    if (transcriber.joinable()) transcriber.join();
    if (pump.joinable()) pump.join();
  }
};

}  // namespace qb
