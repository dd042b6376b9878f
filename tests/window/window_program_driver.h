// The test build of the window program, started for one test with its own data
// folder and sound server, found on the X screen and driven over WebDriver.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "window/webdriver.h"
#include "window/x_session.h"

namespace qb::test {

// What a page call to the shell gave: its value, or the text it was refused with.
struct ShellAnswer {
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

class WindowProgram {
 public:
  // The program sees no session bus unless `extra_env` names one
  // (DBUS_SESSION_BUS_ADDRESS), so that it never hands over to a copy
  // started elsewhere on the machine.
  WindowProgram(const std::filesystem::path& data_dir, const std::string& pulse_server,
                std::vector<std::string> extra_args = {}, std::vector<std::string> extra_env = {});
  ~WindowProgram();

  // Waits for the window to show and the page to finish its boot. With a
  // name, the screen is shot the moment the window shows.
  void wait_until_booted(const std::string& first_frame = "");

  // A new WebDriver session on the window, as after the web process ended.
  void reattach_driver();

  ChildProcess& process() { return *process_; }
  WebDriver& page() { return *driver_; }
  const std::string& window() const { return window_; }

  // A message through the page's own handler, as the page's bridge sends it.
  ShellAnswer post(const nlohmann::json& message);
  ShellAnswer invoke(const std::string& command,
                     const nlohmann::json& args = nlohmann::json::object());
  ShellAnswer plugin(const std::string& name,
                     const nlohmann::json& args = nlohmann::json::object());
  // Clicks the first element matching `css`.
  void click(const std::string& css);
  // Waits until `condition` (a script body returning a boolean) holds in the
  // page; throws WaitTimedOut, naming it, after `timeout`.
  void wait_for_page(const std::string& condition, std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<WebDriver> driver_;
  std::string target_;
  std::filesystem::path logs_;
  std::string window_;
};

// DBUS_SESSION_BUS_ADDRESS=... naming a bus that is not there.
std::string no_session_bus(const std::filesystem::path& dir);

// The X session shared by every test of the binary.
XSession& x_session();

// build/screenshots/window-<name>.png
std::filesystem::path screenshot_path(const std::string& name);
// That file: a shot of the whole screen.
std::filesystem::path take_screenshot(const std::string& name);
// The same once what the page drew has reached the screen: after two
// animation frames, when two shots in a row are the same.
std::filesystem::path take_painted_screenshot(WebDriver& page, const std::string& name);
// Shot until two in a row are the same, or the last shot after 20 s of a
// screen that keeps moving.
std::filesystem::path take_stable_screenshot(const std::string& name);

}  // namespace qb::test
