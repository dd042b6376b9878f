// What the window must not lose under the user's hands: a second start hands
// over to the running window (or, with no session bus to hand over through,
// is refused the data folder); the display going away, and the page's web
// process ending, each leave the running session kept; a web process that
// keeps ending is not replaced for ever, but ends the program with a message;
// a right click opens no menu that could reload the page.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/page_assets.h"
#include "support/child_process.h"
#include "support/command_output.h"
#include "support/process_table.h"
#include "support/sparse_model.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "window/session_bus.h"
#include "window/window_fixture.h"
#include "window/window_program_driver.h"
#include "window/x_session.h"

namespace qb::test {
namespace {

// The visible dialog window that is transient for `owner`, if one is up.
std::optional<std::string> dialog_over(const std::string& owner) {
  std::istringstream found(
      command_output("xdotool search --onlyvisible --name '^Quibbet$' 2>/dev/null"));
  for (std::string id; std::getline(found, id);) {
    if (id == owner ||
        window_property(id, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DIALOG") ==
            std::string::npos) {
      continue;
    }
    // "WM_TRANSIENT_FOR(WINDOW): window id # 0x1400007"
    std::string transient_for = window_property(id, "WM_TRANSIENT_FOR");
    auto at = transient_for.find("# 0x");
    if (at != std::string::npos &&
        std::stoul(transient_for.substr(at + 2), nullptr, 16) == std::stoul(owner)) {
      return id;
    }
  }
  return std::nullopt;
}

// How often `text` occurs in `in`.
int occurrences(const std::string& in, const std::string& text) {
  int count = 0;
  for (auto at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

// The mapped override-redirect windows: menus and tooltips.
int visible_popups() {
  int popups = 0;
  std::istringstream children(command_output("xwininfo -root -children"));
  for (std::string line; std::getline(children, line);) {
    // The children's lines start with their id; the header's lines with a label.
    auto at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, 2, "0x") != 0) continue;
    std::string id = line.substr(at, line.find(' ', at) - at);
    std::string info = command_output("xwininfo -id " + id + " 2>/dev/null");
    if (info.find("IsViewable") != std::string::npos &&
        info.find("Override Redirect State: yes") != std::string::npos) {
      ++popups;
    }
  }
  return popups;
}

class WindowLifetime : public WindowTest {
 protected:
  std::string live_figure() { return "document.querySelector('.counter__figure')?.textContent"; }

  // The program's web process, once it is there and is not `other`.
  int web_process_other_than(int other, const std::string& what) {
    const int program = program_->process().pid();
    int found = 0;
    wait_until(
        [&] {
          found = child_named(program, "WebKitWebProcess");
          return found > 0 && found != other;
        },
        kWait, what);
    return found;
  }
};

TEST_F(WindowLifetime, ASecondStartShowsTheRunningWindowAndEndsWithStatusZero) {
  SessionBus bus(dir_.path());
  start({}, {bus.env()});
  const std::string window = program_->window();
  press("win-min");
  wait_until([&] { return !window_viewable(window); }, kWait, "the window to be minimised");

  ChildProcess second({QB_WINDOW_TEST_PATH, "--data-dir", data().string()},
                      EnvironmentChange{.set = {"PULSE_SERVER=" + server_.address(), bus.env()}},
                      dir_ / "second");
  EXPECT_EQ(second.wait(kWait), 0) << second.stderr_text();
  wait_until([&] { return window_viewable(window); }, kWait, "the window to be shown again");
  EXPECT_TRUE(program_->process().running());
  EXPECT_EQ(command_output("xdotool search --onlyvisible --name '^Quibbet$' 2>/dev/null | wc -l"),
            "1\n");
}

TEST_F(WindowLifetime, WithNoSessionBusASecondCopyIsRefusedTheDataFolder) {
  start_session_with_a_slip();
  ChildProcess second(
      {QB_WINDOW_TEST_PATH, "--data-dir", data().string()},
      EnvironmentChange{.set = {"PULSE_SERVER=" + server_.address(), no_session_bus(dir_.path())}},
      dir_ / "second");
  EXPECT_EQ(second.wait(kWait), 101);
  EXPECT_EQ(second.stderr_text(),
            "Quibbet failed to start: Another copy of Quibbet is already using the data folder " +
                data().string() + "\n");
  // The first copy goes on and keeps its record.
  EXPECT_TRUE(program_->process().running());
  press("win-close");
  EXPECT_EQ(program_->process().wait(kWait), 0) << program_->process().stderr_text();
  ASSERT_EQ(stored_sessions().size(), 1u);
}

TEST_F(WindowLifetime, LosingTheDisplayStoresTheRunningSession) {
  // An X server of this test's own, so that the others keep theirs; the
  // shared one is started first, so it is the display that comes back.
  x_session();
  XSession own;
  start_session_with_a_slip();
  EXPECT_TRUE(stored_sessions().empty());
  own.kill_server();
  EXPECT_EQ(program_->process().wait(kWait), 1) << program_->process().stderr_text();
  json sessions = stored_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["counts"], (json{{"shit", 1}}));
  EXPECT_FALSE(sessions[0]["ended"].is_null());
}

TEST_F(WindowLifetime, AWebProcessThatEndsIsReplacedAndThePageTakesUpTheRunningSession) {
  start_session_with_a_slip();
  page("return " + live_figure() + " === '1'");
  // The first utterance is committed, so none of its passes reaches the new
  // page: what that page shows later was said after it loaded.
  page(
      "return document.querySelector('.transcript__now') === null && "
      "document.querySelector('.transcript').textContent.includes('cold')");
  const int program = program_->process().pid();
  const int first = child_named(program, "WebKitWebProcess");
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);

  wait_until(
      [&] {
        int now = child_named(program, "WebKitWebProcess");
        return now > 0 && now != first;
      },
      kWait, "a new web process");
  // WebKitWebDriver ends its session with the web process; a new one drives the new page.
  program_->reattach_driver();
  page("return document.querySelectorAll('#nav button').length === 4 && " + live_figure() +
       " === '1'");
  page(
      "return [...document.querySelectorAll('.live__controls button')]"
      ".some(b => b.textContent === 'Stop')");
  // The new page listens: what is said next reaches its transcript, which
  // only events bring (the page's polls carry the figures, not the text).
  EXPECT_FALSE(program_->page().execute(
      "return document.querySelector('.transcript').textContent.includes('cold')"));
  server_.say("oh shoot, it is still cold out here");
  page("return document.querySelector('.transcript').textContent.includes('cold')");
  EXPECT_NE(program_->process().stderr_text().find("[window] the page's web process crashed"),
            std::string::npos)
      << program_->process().stderr_text();
}

TEST_F(WindowLifetime, AWebProcessThatEndsThreeTimesInAMinuteEndsTheProgramWithAMessage) {
  start_session_with_a_slip();
  const int program = program_->process().pid();
  int web = web_process_other_than(0, "the first web process");
  for (int end = 1; end <= 2; ++end) {
    ::kill(web, SIGKILL);
    web = web_process_other_than(web, "a new web process after end " + std::to_string(end));
    // The next end is one of a page that has come back with the session.
    program_->reattach_driver();
    page(
        "return [...document.querySelectorAll('.live__controls button')]"
        ".some(b => b.textContent === 'Stop') && " +
        live_figure() + " === '1'");
  }
  ::kill(web, SIGKILL);

  std::string dialog;
  wait_until(
      [&] {
        if (!program_->process().running()) {
          throw std::runtime_error("the program ended with no message; stderr: " +
                                   program_->process().stderr_text());
        }
        auto found = dialog_over(program_->window());
        if (found) dialog = *found;
        return found.has_value();
      },
      kWait, "a message window over the main window");
  // The session is stored while the message is up, not when it is closed.
  json sessions = stored_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["counts"], (json{{"shit", 1}}));
  EXPECT_FALSE(sessions[0]["ended"].is_null());
  const std::string errors = program_->process().stderr_text();
  EXPECT_EQ(occurrences(errors, "; loading the page again"), 2) << errors;
  EXPECT_NE(errors.find("[window] the page's web process crashed, its third end within a minute; "
                        "not loading the page again"),
            std::string::npos)
      << errors;
  EXPECT_EQ(child_named(program, "WebKitWebProcess"), 0);
  take_stable_screenshot("page-keeps-stopping");
  EXPECT_TRUE(program_->process().running());

  command_output("xdotool windowactivate --sync " + dialog + " key Return 2>/dev/null");
  EXPECT_EQ(program_->process().wait(kWait), 1) << program_->process().stderr_text();
  EXPECT_EQ(stored_sessions().size(), 1u);
}

// A document that registers no listeners gets no events, whatever the one
// before it listened to; what it listens to itself, it gets.
TEST_F(WindowLifetime, ANewDocumentStartsWithNoListeners) {
  install_sparse_model(data());
  start(slip_script_args());
  std::string sheet;
  for (const auto& asset : page_assets()) {
    if (asset.key.ends_with(".css")) sheet = std::string(asset.key);
  }
  ASSERT_FALSE(sheet.empty());
  program_->page().execute("window.location.href = '" + sheet + "'");
  wait_until([&] { return program_->page().url().ends_with(sheet); }, kWait,
             "the style sheet as the document");
  program_->page().execute(
      "window.__arrived = [];"
      "window.__quibbetEvents = batch => batch.forEach(e => window.__arrived.push(e.event))");

  auto start_and_stop = [&] {
    ShellAnswer started = program_->invoke("start_session", {{"name", ""}});
    ASSERT_TRUE(started.ok) << started.error;
    ShellAnswer stopped = program_->invoke("stop_session");
    ASSERT_TRUE(stopped.ok) << stopped.error;
  };
  start_and_stop();
  // Events queued before a page message's answer are delivered before it.
  ASSERT_TRUE(program_->plugin("event|listen", {{"event", "qb://stopped"}}).ok);
  EXPECT_EQ(program_->page().execute("return window.__arrived"), json::array());

  start_and_stop();
  ASSERT_TRUE(program_->invoke("sounds").ok);
  EXPECT_EQ(program_->page().execute("return window.__arrived"), json::array({"qb://stopped"}));
}

TEST_F(WindowLifetime, ARightClickOpensNoMenu) {
  start();
  program_->page().execute(
      "window.__menus = 0;"
      "document.addEventListener('contextmenu', () => window.__menus++)");
  WindowGeometry at = geometry();
  std::string x = std::to_string(at.x + at.width - 40);
  std::string y = std::to_string(at.y + at.height - 40);
  command_output("xdotool mousemove " + x + " " + y + " 2>/dev/null");
  int before = visible_popups();
  command_output("xdotool click 3 2>/dev/null");
  page("return window.__menus === 1");
  // WebKit asks for its menu before the page's next message is answered.
  ASSERT_TRUE(program_->invoke("sounds").ok);
  take_painted_screenshot(program_->page(), "right-click");
  EXPECT_EQ(visible_popups(), before);
  EXPECT_EQ(program_->page().url(), "quibbet://localhost/index.html");
}

}  // namespace
}  // namespace qb::test
