// The window as a screen reader hears it through AT-SPI, on a session bus and
// an accessibility bus of the test's own: every text the page announces (a
// slip with its word and total, the stop summary, a toast, the level check's
// verdict) reaches the bus as an event that carries the text, and the same
// text again is told again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "support/sparse_model.h"
#include "window/screen_reader.h"
#include "window/session_bus.h"
#include "window/window_fixture.h"

namespace qb::test {
namespace {

using nlohmann::json;

class WindowScreenReader : public WindowTest {
 protected:
  // The window on the accessibility bus, and a screen reader listening to it.
  void start_heard(std::vector<std::string> args = {}) {
    start(std::move(args), {bus_.env()});
    reader_ = std::make_unique<ScreenReader>(bus_, dir_.path(), kWait);
  }

  // Waits for the first element matching `css` to have a text, and gives it.
  std::string shown_text(const std::string& css) {
    const std::string text = "document.querySelector('" + css + "')?.textContent";
    page("return !!" + text);
    return program_->page().execute("return " + text).get<std::string>();
  }

  // The place of the event that tells `text`, after the first `from` events.
  std::size_t told(const std::string& text, std::size_t from = 0) {
    return reader_->wait_for(
        from, [&](const json& event) { return tells(event, text); }, kWait, "\"" + text + "\"");
  }

  void click_button(const std::string& css, const std::string& label) {
    program_->page().execute("[...document.querySelectorAll('" + css +
                             "')].find(b => b.textContent === '" + label + "').click()");
  }

  void TearDown() override {
    // The window goes before the buses it is on.
    program_.reset();
    reader_.reset();
  }

  AccessibilityBus bus_{dir_.path()};
  std::unique_ptr<ScreenReader> reader_;
};

TEST_F(WindowScreenReader, HearsEachSlipWithItsWordAndTotalAndTheStopSummary) {
  install_sparse_model(data());
  start_heard(slip_script_args());
  begin_session();
  say_a_slip();
  take_painted_screenshot(program_->page(), "screen-reader-slip");
  const std::size_t first = told("s***: 1 this session");

  click_button(".live__controls button", "Stop");
  page("return document.querySelector('.page-title')?.textContent === 'Ready'");
  const std::string summary = shown_text(".toast");
  EXPECT_TRUE(
      std::regex_match(summary, std::regex(R"(1 slip in \d+:\d\d\. It's on your record\.)")))
      << summary;
  take_painted_screenshot(program_->page(), "screen-reader-stop-summary");
  const std::size_t stopped = told(summary, first + 1);

  // A new session's first slip: the same words as before, told again.
  begin_session();
  say_a_slip();
  told("s***: 1 this session", stopped + 1);
}

TEST_F(WindowScreenReader, HearsAnErrorToastAndTheSameToastAgain) {
  start_heard();
  program_->click("#nav button[data-route='words']");
  auto add = [&](const std::string& word) {
    const std::string field = "document.querySelector('input[aria-label=\"Word to add\"]')";
    page("return !!" + field);
    program_->page().execute(field + ".value = '" + word + "';" + field +
                             ".parentElement.querySelector('button').click()");
  };
  add("zonkers");
  page("return !!document.querySelector('[aria-label=\"Delete zonkers\"]')");
  const std::string refused = "That one's already on the list.";
  add("zonkers");
  EXPECT_EQ(shown_text(".toast"), refused);
  take_painted_screenshot(program_->page(), "screen-reader-toast");
  const std::size_t first = told(refused);
  // The same refusal again: a toast of its own, told again.
  add("zonkers");
  told(refused, first + 1);
}

TEST_F(WindowScreenReader, HearsEachVerdictOfTheLevelCheck) {
  start_heard();
  program_->click("#nav button[data-route='settings']");
  const std::string check =
      "[...document.querySelectorAll('.mictest button')].find(b => b.textContent === 'Check my "
      "level')";
  page("return !!" + check);
  program_->page().execute(check + ".click()");
  const std::string silence = "Not hearing anything yet — talk at the volume you normally would.";
  EXPECT_EQ(shown_text(".mictest__verdict"), silence);
  const std::size_t first = told(silence);
  // Speech changes the verdict, whichever band its level lies in.
  server_.say("one two three four five, talking the way I always talk");
  const std::set<std::string> heard = {
      "That is a good level.",
      "Too quiet. At this level only the loud half of a sentence gets transcribed.",
      "Too loud — it is hitting the ceiling and distorting. Turn the boost down."};
  reader_->wait_for(
      first + 1,
      [&](const json& event) {
        return std::ranges::any_of(heard,
                                   [&](const std::string& text) { return tells(event, text); });
      },
      kWait, "a verdict on the speech");
  program_->page().execute(
      "[...document.querySelectorAll('.mictest button')].find(b => b.textContent === "
      "'Stop').click()");
}

}  // namespace
}  // namespace qb::test
