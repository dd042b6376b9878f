// D-Bus as a desktop session has it, for one test: a session bus of its own,
// and on it, when asked for, the accessibility bus through which screen readers
// read the window.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace qb::test {

class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& dir);
  ~SessionBus();

  const std::string& address() const { return address_; }
  // DBUS_SESSION_BUS_ADDRESS=..., for a program that is to use it.
  std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

 private:
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

// The session bus with at-spi-bus-launcher owning org.a11y.Bus on it. Going
// away, it stops every process that was started on this bus (the launcher,
// the accessibility bus it starts, the registry that bus starts), not only its
// own children: the last two are not.
class AccessibilityBus {
 public:
  explicit AccessibilityBus(const std::filesystem::path& dir);
  ~AccessibilityBus();

  std::string env() const { return session_.env(); }

 private:
  void stop_everything_on_the_bus();

  std::filesystem::path dir_;
  SessionBus session_;
  std::unique_ptr<ChildProcess> launcher_;
};

// The processes whose environment names the session bus `address`.
std::vector<int> processes_on_bus(const std::string& address);

}  // namespace qb::test
