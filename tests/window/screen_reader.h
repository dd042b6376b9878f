// What a screen reader is told of the window: tests/window/atspi_listener.py on
// the accessibility bus, each event it hears one JSON object.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "window/session_bus.h"

namespace qb::test {

class ScreenReader {
 public:
  // Starts listening and waits, up to `timeout`, until the window's web
  // document answers on the bus: from then on the page sends its events.
  ScreenReader(const AccessibilityBus& bus, const std::filesystem::path& dir,
               std::chrono::milliseconds timeout);

  // Every event heard so far, oldest first.
  std::vector<nlohmann::json> events() const;
  // Waits for an event after the first `from` that `matches`, and gives its
  // place in events(); throws WaitTimedOut, naming `what` and listing what
  // was heard, after `timeout`.
  std::size_t wait_for(std::size_t from, const std::function<bool(const nlohmann::json&)>& matches,
                       std::chrono::milliseconds timeout, const std::string& what) const;

 private:
  std::vector<nlohmann::json> lines() const;

  std::unique_ptr<ChildProcess> listener_;
};

// An event that tells a screen reader `text` from a live region: an accessible
// object holding the text added to the region.
bool tells(const nlohmann::json& event, const std::string& text);

}  // namespace qb::test
