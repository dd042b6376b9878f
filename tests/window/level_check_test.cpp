// The Settings level check in the real window: the microphone it opens is
// open only while a page shows the check running. A web process that ends
// during the check (crashed or killed) takes the check with it, whether the
// page is loaded again or given up.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/process_table.h"
#include "support/wait.h"
#include "window/window_fixture.h"
#include "window/window_program_driver.h"

namespace qb::test {
namespace {

constexpr const char* kCheckButton =
    "[...document.querySelectorAll('.mictest button')].find(b => b.textContent === '";

class LevelCheck : public WindowTest {
 protected:
  bool microphone_open() const { return server_.record_stream_of("Quibbet") >= 0; }

  std::string check_button(const std::string& label) const {
    return std::string(kCheckButton) + label + "')";
  }

  // Opens Settings and starts the check; returns once the microphone is open.
  void start_the_level_check() {
    program_->click("#nav button[data-route='settings']");
    page("return !!" + check_button("Check my level"));
    program_->page().execute(check_button("Check my level") + ".click()");
    page("return !!" + check_button("Stop"));
    wait_until([&] { return microphone_open(); }, kWait, "the level check's record stream");
  }

  int web_process() { return child_named(program_->process().pid(), "WebKitWebProcess"); }

  // Kills the page's web process; returns its pid.
  int kill_the_web_process() {
    const int web = web_process();
    EXPECT_GT(web, 0) << "no web process";
    if (web > 0) ::kill(web, SIGKILL);
    return web;
  }

  // Waits for the web process that replaces `old` and drives its page once it has booted.
  void wait_for_the_page_again(int old) {
    wait_until(
        [&] {
          const int now = web_process();
          return now > 0 && now != old;
        },
        kWait, "a new web process");
    program_->reattach_driver();
    page("return document.querySelectorAll('#nav button').length === 4");
  }
};

TEST_F(LevelCheck, AReloadedPageFindsNoMicrophoneOpen) {
  start();
  start_the_level_check();

  wait_for_the_page_again(kill_the_web_process());
  wait_until([&] { return !microphone_open(); }, kWait,
             "the microphone to be closed once the page that checked it ended");
  ShellAnswer level = program_->invoke("mic_level");
  ASSERT_TRUE(level.ok) << level.error;
  EXPECT_EQ(level.value, 0.0);

  // The new page's Settings shows the check idle, and it runs again from there.
  program_->click("#nav button[data-route='settings']");
  page("return !!" + check_button("Check my level"));
  EXPECT_FALSE(microphone_open());
  program_->page().execute(check_button("Check my level") + ".click()");
  page("return !!" + check_button("Stop"));
  wait_until([&] { return microphone_open(); }, kWait, "the new check's record stream");
  program_->page().execute(check_button("Stop") + ".click()");
  wait_until([&] { return !microphone_open(); }, kWait, "the microphone closed by Stop");
}

TEST_F(LevelCheck, APageGivenUpLeavesNoMicrophoneOpenUnderItsMessage) {
  start();
  for (int end = 1; end <= 2; ++end) wait_for_the_page_again(kill_the_web_process());
  start_the_level_check();
  kill_the_web_process();

  wait_until(
      [&] {
        return program_->process().stderr_text().find("not loading the page again") !=
               std::string::npos;
      },
      kWait, "the page to be given up");
  wait_until([&] { return !microphone_open(); }, kWait,
             "the microphone to be closed once the page was given up");
  // The message is still up: the program has not ended to close it.
  EXPECT_TRUE(program_->process().running());
}

}  // namespace
}  // namespace qb::test
