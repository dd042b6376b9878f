/*
 * Drives the test build of the window program for the end-to-end tests. The program is started on
 * the shared X display, with a free port for WebKit's inspector server. The driver waits for the
 * program's window and first page, then talks to the page through a WebDriver session on that
 * port. Commands reach the program through the page's own message handler, as the page would send
 * them. wait_until_booted must run before any call that uses the driver, since it creates it;
 * reattach_driver replaces it after the web process is replaced.
 */
#include "window/window_program_driver.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kStartWait = 60s;

}  // namespace

// One X server for the whole test process, made on first use.
XSession& x_session() {
  static XSession session;
  return session;
}

std::filesystem::path screenshot_path(const std::string& name) {
  return std::filesystem::path(QB_SCREENSHOT_DIR) / ("window-" + name + ".png");
}

std::filesystem::path take_screenshot(const std::string& name) {
  std::filesystem::path path = screenshot_path(name);
  x_session().screenshot(path);
  return path;
}

std::string no_session_bus(const std::filesystem::path& dir) {
  return "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-session-bus").string();
}

WindowProgram::WindowProgram(const std::filesystem::path& data_dir, const std::string& pulse_server,
                             std::vector<std::string> extra_args,
                             std::vector<std::string> extra_env)
    : logs_(data_dir.parent_path() / "window") {
  // Makes sure the display exists before the program is started on it.
  x_session();
  // The port that both wait_until_booted and reattach_driver connect their WebDriver to.
  target_ = "127.0.0.1:" + std::to_string(free_port());
  std::vector<std::string> argv = {QB_WINDOW_TEST_PATH, "--data-dir", data_dir.string()};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  // `extra_env` comes last, so a test can name a bus of its own.
  std::vector<std::string> env = {"PULSE_SERVER=" + pulse_server,
                                  "WEBKIT_INSPECTOR_SERVER=" + target_, "GTK_OVERLAY_SCROLLING=0",
                                  no_session_bus(data_dir.parent_path())};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  process_ = std::make_unique<ChildProcess>(argv, EnvironmentChange{.set = env}, logs_);
}

// The driver's session is closed before the program it talks to is ended.
WindowProgram::~WindowProgram() {
  driver_.reset();
  process_.reset();
}

std::filesystem::path take_painted_screenshot(WebDriver& page, const std::string& name) {
  // Two animation frames go by before the capture, so the page has painted its latest changes.
  page.execute_async(
      "const done = arguments[0];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
  return take_stable_screenshot(name);
}

std::filesystem::path take_stable_screenshot(const std::string& name) {
  std::filesystem::path path = take_screenshot(name);
  std::string last = read_file(path);
  try {
    // Each round takes a new shot and compares it with the one before. With shots A, B, B the
    // first round fails and the second succeeds.
    wait_until(
        [&] {
          take_screenshot(name);
          std::string now = read_file(path);
          bool same = now == last;
          last = std::move(now);
          return same;
        },
        20s, "two screenshots in a row to be the same");
  } catch (const WaitTimedOut&) {
    // A screen that keeps moving (a session's level meter) is kept as last shot.
  }
  return path;
}

// A nonempty first_frame names a screenshot taken the moment the window is found.
void WindowProgram::wait_until_booted(const std::string& first_frame) {
  wait_until(
      [&] {
        // A program that exits during start-up throws at once with its stderr, instead of using up
        // the wait.
        if (!process_->running()) {
          throw std::runtime_error("the window program ended; stderr: " + process_->stderr_text());
        }
        auto found = find_window("Quibbet");
        if (!found) return false;
        window_ = *found;
        if (!first_frame.empty()) take_screenshot(first_frame);
        return true;
      },
      kStartWait, "the window to show");
  driver_ = std::make_unique<WebDriver>(target_, logs_.string() + "-driver");
  // The page counts as loaded once its nav shows four buttons.
  wait_for_page("return document.querySelectorAll('#nav button').length === 4", kStartWait);
}

void WindowProgram::reattach_driver() {
  driver_.reset();
  // A new session on the same inspector port, logged under its own name.
  driver_ = std::make_unique<WebDriver>(target_, logs_.string() + "-driver-again");
}

ShellAnswer WindowProgram::post(const json& message) {
  // The handler's promise becomes a plain object: an undefined value becomes null, and a rejection
  // becomes its message or, lacking one, its own text.
  json answer = driver_->execute_async(
      "const done = arguments[1];"
      "window.webkit.messageHandlers.quibbet.postMessage(arguments[0]).then("
      "  value => done({ok: true, value: value === undefined ? null : value}),"
      "  error => done({ok: false, error: String(error && error.message || error)}));",
      json::array({message}));
  ShellAnswer result;
  // An answer with no "ok" counts as a failure.
  result.ok = answer.value("ok", false);
  if (result.ok) {
    result.value = answer["value"];
  } else {
    result.error = answer.value("error", "");
  }
  return result;
}

ShellAnswer WindowProgram::invoke(const std::string& command, const json& args) {
  return post({{"op", "invoke"}, {"command", command}, {"args", args}});
}

ShellAnswer WindowProgram::plugin(const std::string& name, const json& args) {
  return post({{"op", "plugin"}, {"name", name}, {"args", args}});
}

void WindowProgram::click(const std::string& css) {
  std::string element = driver_->find(css);
  if (element.empty()) throw std::runtime_error("no element " + css);
  driver_->click(element);
}

void WindowProgram::wait_for_page(const std::string& condition, std::chrono::milliseconds timeout) {
  try {
    wait_until(
        [&] {
          try {
            // A script that throws, as it may while the page reloads, counts as not yet true, so
            // polling goes on. Only the timeout ends the wait, and it then carries the program's
            // stderr.
            return driver_->execute(condition) == true;
          } catch (const std::exception&) {
            return false;
          }
        },
        timeout, "the page to hold: " + condition);
  } catch (const WaitTimedOut& e) {
    throw WaitTimedOut(e.what() + ("; the program's stderr: " + process_->stderr_text()));
  }
}

}  // namespace qb::test
