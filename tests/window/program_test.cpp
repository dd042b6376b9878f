// build/quibbet itself, as a user starts it: no options, no automation, its
// data folder under XDG_DATA_HOME; and the program of the Debian package,
// unpacked with dpkg -x.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package/installed_copy.h"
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

  // Starts `path` under X, waits for its window and for the page to paint in
  // it (the screenshot build/screenshots/window-<shot>.png shows it), and
  // ends it with SIGTERM.
  void open_paint_and_end(const fs::path& path, const std::string& shot) {
    x_session();
    ChildProcess program({path.string()}, env(), dir_ / "program");
    std::optional<std::string> window;
    wait_until([&] { return (window = find_window("Quibbet")).has_value(); }, kWait,
               "the program's window");
    EXPECT_TRUE(fs::is_directory(dir_ / "data" / "com.ferrowane.quibbet"));
    // The page paints over the ink colour the window shows first.
    WindowGeometry at = window_geometry(*window);
    wait_until(
        [&] {
          auto screen = take_screenshot(shot);
          return screen_pixel(screen, at.x + at.width / 2, at.y + at.height / 2) != "#1c1210";
        },
        kWait, "the page to paint over the window's first colour");
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(kWait), 0) << program.stderr_text();
    EXPECT_EQ(program.stderr_text(), "");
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
  open_paint_and_end(QB_PROGRAM_PATH, "program");
}

TEST_F(ProgramTest, ThePackagedProgramUnpackedOpensItsWindowWithThePage) {
  InstalledCopy copy;
  open_paint_and_end(copy.program(), "packaged-program");
}

}  // namespace
}  // namespace qb::test
