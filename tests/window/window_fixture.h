// The fixture of the window's end-to-end tests: a data folder and a sound
// server of the test's own, the test build of the program on them, and the
// steps of a live session with a slip.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/command_output.h"
#include "support/pulse_server.h"
#include "support/slip_script.h"
#include "support/sparse_model.h"
#include "support/temp_dir.h"
#include "window/window_program_driver.h"

namespace qb::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Generous: a loaded CI machine can be slow to start WebKit and run the passes.
constexpr auto kWait = 60s;

class WindowTest : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "data"; }

  void start(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    program_ =
        std::make_unique<WindowProgram>(data(), server_.address(), std::move(args), std::move(env));
    program_->wait_until_booted();
  }

  // The program's arguments for a script whose every pass hears a slip.
  std::vector<std::string> slip_script_args() {
    write_file(dir_ / "script.json", slip_script(31));
    return {"--recognition-script", (dir_ / "script.json").string()};
  }

  WindowGeometry geometry() const { return window_geometry(program_->window()); }

  void page(const std::string& condition) { program_->wait_for_page(condition, kWait); }

  // Starts a session from the live view and waits for its slip to show.
  void start_session_with_a_slip(std::vector<std::string> env = {}) {
    install_sparse_model(data());
    start(slip_script_args(), std::move(env));
    begin_session();
    say_a_slip();
  }

  // A click on the live view's Start, and the session running.
  void begin_session() {
    page(
        "return [...document.querySelectorAll('.live__controls button')]"
        ".some(b => b.textContent === 'Start')");
    program_->page().execute(
        "[...document.querySelectorAll('.live__controls button')]"
        ".find(b => b.textContent === 'Start').click()");
    page(
        "return [...document.querySelectorAll('.live__controls button')]"
        ".some(b => b.textContent === 'Stop')");
  }

  // Speech with a slip in it, and the slip's card showing.
  void say_a_slip() {
    server_.say("oh shoot, it is cold out here today");
    page("return document.querySelector('.bleeped__title')?.textContent === 'Bleeped'");
  }

  // A click on a title-bar button, as the page's own handler sees it. The
  // close button ends the process, so the click runs after the call returns.
  // The driver may lose its answer while the window changes or goes away:
  // what the click did is checked on the window itself.
  void press(const std::string& id) {
    try {
      program_->page().execute("setTimeout(() => document.querySelector('#" + id +
                               "').click(), 0)");
    } catch (const std::exception&) {
    }
  }

  json stored_sessions() {
    if (!fs::exists(data() / "stats.json")) return json::array();
    return json::parse(read_file(data() / "stats.json"))["sessions"];
  }

  TempDir dir_;
  PulseServer server_;
  std::unique_ptr<WindowProgram> program_;
};

}  // namespace qb::test
