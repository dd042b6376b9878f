// build/quibbet itself, as a user starts it: no options, no automation, its
// data folder under XDG_DATA_HOME.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "window/window_program_driver.h"
#include "window/x_session.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWait = 60s;

class ProgramTest : public ::testing::Test {
 protected:
  EnvironmentChange env() const {
    return {.set = {"XDG_DATA_HOME=" + (dir_ / "data").string(),
                    "PULSE_SERVER=" + server_.address(), no_session_bus(dir_.path())}};
  }

  TempDir dir_;
  PulseServer server_;
};

TEST_F(ProgramTest, WithoutADisplayItEndsWithTheStartUpTextAndStatus101) {
  EnvironmentChange no_display = env();
  no_display.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  ChildProcess program({QB_PROGRAM_PATH}, no_display, dir_ / "program");
  EXPECT_EQ(program.wait(kWait), 101);
  EXPECT_EQ(program.stderr_text(),
            "Quibbet failed to start: cannot open display (no graphical session)\n");
}

TEST_F(ProgramTest, UnderXItOpensItsWindowWithThePageAndEndsOnTerm) {
  x_session();
  ChildProcess program({QB_PROGRAM_PATH}, env(), dir_ / "program");
  std::optional<std::string> window;
  wait_until([&] { return (window = find_window("Quibbet")).has_value(); }, kWait,
             "the program's window");
  EXPECT_TRUE(fs::is_directory(dir_ / "data" / "com.ferrowane.quibbet"));
  // The page paints over the ink colour the window shows first.
  WindowGeometry at = window_geometry(*window);
  wait_until(
      [&] {
        auto shot = take_screenshot("program");
        return screen_pixel(shot, at.x + at.width / 2, at.y + at.height / 2) != "#1c1210";
      },
      kWait, "the page to paint over the window's first colour");
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(kWait), 0) << program.stderr_text();
  EXPECT_EQ(program.stderr_text(), "");
}

}  // namespace
}  // namespace qb::test
