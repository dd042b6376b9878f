/*
 * Starts a private dbus-daemon on a socket in the test's folder and, on top of it,
 * at-spi-bus-launcher; each constructor waits until its socket file appears. AccessibilityBus
 * constructs its SessionBus member before the launcher, so the launcher can be given the session
 * address through env(). Teardown finds processes by the DBUS_SESSION_BUS_ADDRESS entry in their
 * /proc environment rather than by parentage. It sends them SIGTERM and moves to SIGKILL if they
 * outlast the wait. The session daemon is stopped last, by session_'s destructor, after
 * AccessibilityBus's destructor body has run.
 */
#include "window/session_bus.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string_view>

#include "support/process_table.h"
#include "support/wait.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a loaded machine is slow to start and stop the buses.
constexpr auto kBusWait = 60s;

}  // namespace

SessionBus::SessionBus(const fs::path& dir) {
  // The socket file doubles as the readiness signal: the daemon counts as up once it has created
  // it.
  const fs::path socket = dir / "session-bus";
  address_ = "unix:path=" + socket.string();
  // --nofork keeps dbus-daemon as this ChildProcess itself, so stop() reaches the daemon;
  // --nopidfile writes no pid file.
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=" + address_},
      EnvironmentChange{}, dir / "dbus-daemon");
  wait_until([&] { return fs::exists(socket); }, kBusWait, "dbus-daemon's socket");
}

SessionBus::~SessionBus() {
  if (daemon_) daemon_->stop(kBusWait);
}

std::vector<int> processes_on_bus(const std::string& address) {
  const std::string entry = "DBUS_SESSION_BUS_ADDRESS=" + address;
  std::vector<int> found;
  for (const ProcessEntry& process : running_processes()) {
    // The test process itself is skipped, so the teardown never signals itself.
    if (process.pid == ::getpid()) continue;
    // A process that has exited, or whose environ cannot be read, yields an empty string and so
    // never matches.
    std::ifstream file("/proc/" + std::to_string(process.pid) + "/environ");
    const std::string environment((std::istreambuf_iterator<char>(file)), {});
    // environ is a run of NUL-terminated VAR=value entries. Each entry is compared whole, so an
    // address that is a prefix of another does not match.
    for (std::size_t at = 0; at < environment.size();) {
      std::size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      if (std::string_view(environment).substr(at, end - at) == entry) {
        found.push_back(process.pid);
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

AccessibilityBus::AccessibilityBus(const fs::path& dir) : dir_(dir), session_(dir) {
  // Its own runtime folder keeps the accessibility bus's socket apart from any
  // other test's, and without a display it leaves the X server's root window
  // alone: the bus is found through the session bus only.
  fs::create_directories(dir / "runtime");
  // Mode 0700: only the owner can reach the runtime folder.
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  launcher_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
      EnvironmentChange{.set = {env(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string()},
                        .unset = {"DISPLAY", "WAYLAND_DISPLAY"}},
      dir / "at-spi-bus-launcher");
  // The socket is looked for at runtime/at-spi/bus, inside the XDG_RUNTIME_DIR given to the
  // launcher.
  wait_until(
      [&] {
        // A launcher that exits early ends the wait at once, with its stderr.
        if (!launcher_->running()) {
          throw std::runtime_error("at-spi-bus-launcher ended: " + launcher_->stderr_text());
        }
        return fs::exists(dir / "runtime" / "at-spi" / "bus");
      },
      kBusWait, "the accessibility bus's socket");
}

AccessibilityBus::~AccessibilityBus() {
  // The launcher is stopped first; then everything else still naming the session bus is stopped.
  launcher_->stop(kBusWait);
  stop_everything_on_the_bus();
}

void AccessibilityBus::stop_everything_on_the_bus() {
  const std::string address = session_.address();
  // Every match gets SIGTERM first. The wait then rescans, so a process that appears after the
  // first scan is also waited for.
  for (int pid : processes_on_bus(address)) ::kill(pid, SIGTERM);
  try {
    wait_until([&] { return processes_on_bus(address).empty(); }, kBusWait,
               "the processes on the test's session bus to end");
  } catch (const WaitTimedOut&) {
    // Whatever is still left after kBusWait is killed, with no further wait.
    for (int pid : processes_on_bus(address)) ::kill(pid, SIGKILL);
  }
}

}  // namespace qb::test
