#include "window/x_session.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <vector>

#include "support/command_output.h"
#include "support/wait.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

int field(const std::string& text, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(label + R"(:\s*(-?\d+))"))) return -1;
  return std::stoi(match[1]);
}

// A program of the session ended before it was ready.
struct ProgramEnded : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How often openbox is started on one server before the start counts as failed.
constexpr int kWindowManagerStarts = 5;

// Long enough for a clean exit under load; a server that takes longer is killed.
constexpr auto kStopWait = 10s;

std::string tail_of(std::string text) {
  constexpr std::size_t kShown = 2000;
  if (text.size() > kShown) text = "..." + text.substr(text.size() - kShown);
  return text.empty() ? "(nothing)" : text;
}

std::string program_report(const std::string& name, ChildProcess& program) {
  const std::string pid = std::to_string(program.pid());
  std::string state = program.running() ? "still running"
                                        : "ended with status " + std::to_string(program.wait(0ms));
  return name + " (pid " + pid + ") " + state +
         "; its output: " + tail_of(program.stdout_text() + program.stderr_text());
}

}  // namespace

// Generous: on a machine with every core busy, openbox alone has taken over
// 30 s to take the screen.
constexpr auto kStartWait = 120s;

XSession::XSession() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    outer_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  // A start that fails is tried once more, from nothing, with the first failure's
  // report on standard error: on a loaded machine one run in many lost openbox
  // before it took the screen, without a trace of why, and the tests that need
  // the session never ran. Two failures in a row are the test's failure.
  try {
    start();
  } catch (const std::exception& first) {
    const std::string first_report = first.what();
    stop_programs();
    try {
      start();
    } catch (const std::exception& second) {
      stop_programs();
      restore_outer_display();
      throw std::runtime_error(std::string(second.what()) +
                               "; the start before it failed too: " + first_report);
    }
    std::cerr << "[x-session] the first start failed, the second one came up: " << first_report
              << "\n";
  }
}

void XSession::start() {
  display_.clear();
  last_root_check_.clear();
  auto number_file = dir_ / "display";
  std::filesystem::remove(number_file);
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"sh", "-c",
                               "exec Xvfb -displayfd 3 -screen 0 " + std::to_string(kScreenWidth) +
                                   "x" + std::to_string(kScreenHeight) + "x24 -nolisten tcp 3>" +
                                   quoted(number_file.string())},
      EnvironmentChange{}, dir_ / "xvfb");
  wait_for_start(
      [&] {
        std::string number;
        try {
          number = read_file(number_file);
        } catch (...) {
        }
        if (number.empty() || number.back() != '\n') return false;
        display_ = ":" + number.substr(0, number.size() - 1);
        return true;
      },
      "Xvfb to name its display");
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");

  // On a machine with every core busy openbox now and then ends at once, unable
  // to open the display Xvfb has just named, while xprop reaches it (about one
  // start in ten): it is started again, a few times, while the server runs.
  for (int start = 1;; ++start) {
    window_manager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"},
                                                     EnvironmentChange{}, dir_ / "openbox");
    try {
      wait_for_start(
          [&] {
            last_root_check_ = command_output("xprop -root _NET_SUPPORTING_WM_CHECK 2>&1");
            return last_root_check_.find("window id") != std::string::npos;
          },
          "openbox to manage the screen");
      return;
    } catch (const ProgramEnded& ended) {
      if (start == kWindowManagerStarts || !server_->running()) throw;
      std::cerr << "[x-session] openbox ended before it managed the screen, started again: "
                << ended.what() << "\n";
    }
  }
}

XSession::~XSession() {
  stop_programs();
  restore_outer_display();
}

void XSession::stop_programs() {
  // Each is asked to end, so that the server removes its socket and lock as it
  // goes rather than leaving them to the next session's server.
  if (window_manager_) window_manager_->stop(kStopWait);
  window_manager_.reset();
  if (server_) server_->stop(kStopWait);
  server_.reset();
}

void XSession::restore_outer_display() {
  for (const auto& [name, value] : outer_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void XSession::wait_for_start(const std::function<bool()>& started, const std::string& what) {
  const auto report = [&](const std::string& failure) {
    std::string text = failure + "; display " + (display_.empty() ? "(not named)" : display_) +
                       "; " + program_report("Xvfb", *server_);
    if (window_manager_) text += "; " + program_report("openbox", *window_manager_);
    if (!last_root_check_.empty()) {
      text += "; xprop -root _NET_SUPPORTING_WM_CHECK last said: " + tail_of(last_root_check_);
    }
    return text;
  };
  try {
    wait_until(
        [&] {
          if (started()) return true;
          // A program that has ended will not start: say so now, not at the deadline.
          if (!server_->running() || (window_manager_ && !window_manager_->running())) {
            throw ProgramEnded(report("a program ended while waiting for " + what));
          }
          return false;
        },
        kStartWait, what);
  } catch (const WaitTimedOut& e) {
    throw WaitTimedOut(report(e.what()));
  }
}

void XSession::kill_server() {
  server_->signal(SIGKILL);
  server_->wait(30s);
}

void XSession::screenshot(const std::filesystem::path& path) const {
  std::filesystem::create_directories(path.parent_path());
  command_output("import -display " + display_ + " -window root " + quoted(path.string()));
}

std::optional<std::string> find_window(const std::string& title) {
  std::string found = command_output("xdotool search --onlyvisible --name " +
                                     quoted("^" + title + "$") + " 2>/dev/null");
  if (found.empty()) return std::nullopt;
  return found.substr(0, found.find('\n'));
}

WindowGeometry window_geometry(const std::string& window) {
  std::string info = command_output("xwininfo -id " + window);
  return {field(info, "Absolute upper-left X"), field(info, "Absolute upper-left Y"),
          field(info, "Width"), field(info, "Height")};
}

std::string window_property(const std::string& window, const std::string& property) {
  return command_output("xprop -id " + window + " " + property + " 2>/dev/null");
}

bool window_has_state(const std::string& window, const std::string& state) {
  return window_property(window, "_NET_WM_STATE").find(state) != std::string::npos;
}

bool window_viewable(const std::string& window) {
  return command_output("xwininfo -id " + window).find("IsViewable") != std::string::npos;
}

std::string screen_pixel(const std::filesystem::path& screenshot, int x, int y) {
  // ImageMagick prints "...: (28,18,16)  #1C1210  srgb(28,18,16)".
  std::string text =
      command_output("/usr/bin/convert " + quoted(screenshot.string()) + " -crop 1x1+" +
                     std::to_string(x) + "+" + std::to_string(y) + " txt:-");
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("#([0-9A-Fa-f]{6})"))) return "";
  std::string hex = match[1];
  for (auto& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "#" + hex;
}

}  // namespace qb::test
