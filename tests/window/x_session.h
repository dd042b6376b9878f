// A private X server (Xvfb) with the openbox window manager, so that window
// manager requests (maximise, minimise, keep above, moves) take effect, and
// what X knows of a window, read with xprop, xwininfo and xdotool.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace qb::test {

class XSession {
 public:
  static constexpr int kScreenWidth = 1600;
  static constexpr int kScreenHeight = 1000;

  // Starts both and exports DISPLAY for this process and its children, until
  // it goes: then the display the process had before is back.
  XSession();
  ~XSession();

  const std::string& display() const { return display_; }
  // Kills the X server, as a crash or the end of the desktop session does.
  void kill_server();
  // The whole screen as a PNG file.
  void screenshot(const std::filesystem::path& path) const;

 private:
  // Waits for `started` to hold; when it does not, the error says why: the
  // display, whether Xvfb and openbox still run and their own output, and what
  // xprop last said of the root window (its error when it could not connect).
  void wait_for_start(const std::function<bool()>& started, const std::string& what);
  // Xvfb, then openbox; throws with the report of wait_for_start.
  void start();
  void stop_programs();
  void restore_outer_display();

  TempDir dir_;
  std::string display_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> window_manager_;
  std::string last_root_check_;
  // DISPLAY and WAYLAND_DISPLAY as they were before this session.
  std::vector<std::pair<std::string, std::optional<std::string>>> outer_;
};

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The first visible window whose title is exactly `title`, as xdotool names it.
std::optional<std::string> find_window(const std::string& title);
WindowGeometry window_geometry(const std::string& window);
// xprop's line for `property` of `window`.
std::string window_property(const std::string& window, const std::string& property);
bool window_has_state(const std::string& window, const std::string& state);
bool window_viewable(const std::string& window);
// The colour at (x, y) of the screen as "#rrggbb".
std::string screen_pixel(const std::filesystem::path& screenshot, int x, int y);

}  // namespace qb::test
