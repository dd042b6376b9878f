// The window shell: the one undecorated GTK window "main" holding a WebKit view
// of the embedded page, the bridge between the page and the backend, and the
// main loop that runs every command.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "host/app_context.h"
#include "lib/app_state.h"
#include "lib/host.h"

namespace qb {

class AudioLayer;
class DesktopApplication;

struct WindowShellOptions {
  // Lets WebKitWebDriver drive the view: only the test build sets it.
  bool allow_automation = false;
};

// Builds the AppState once the loop runs; its failure ends the program.
using SetupHook = std::function<Result<std::unique_ptr<AppState>>()>;

class WindowShell : public Host {
 public:
  // Needs an open display (gtk_init_check done). The window stays hidden until setup.
  WindowShell(const AppContext& context, const WindowShellOptions& options);
  ~WindowShell() override;
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  // A later start shows this window; a logout ends the program like the
  // close button. `desktop` must outlive the shell.
  void join_desktop(DesktopApplication& desktop);

  // The audio device layer handed to the commands that list devices.
  void set_device_layer(std::shared_ptr<AudioLayer> layer);

  // Runs the main loop: `setup` first, then the window opens with the page.
  // Returns the loop's status: 0 after the window closed or a stop signal,
  // 1 once the page was given up because its web process kept ending,
  // 101 when setup failed (after writing why to standard error).
  int run(SetupHook setup);

  void emit(std::string_view event, std::string payload_json) override;
  Result<> set_always_on_top(bool on_top) override;
  void dispatch(std::function<void()> task) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb
