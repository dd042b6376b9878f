/*
 * Starts the window program: the app context is built on a thread with a large stack, the display
 * is opened, a second start is handed over, then the shell's loop runs setup. Every path ends
 * through end_process, which flushes output and calls _exit without running destructors.
 */
#include "host/window_program.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/stack_thread.h"
#include "host/app_context.h"
#include "host/window_shell.h"
#include "lib/setup.h"
#include "platform/gtk/desktop_application.h"
#include "platform/pulse_audio.h"
#include "platform/sound_file.h"

namespace qb {
namespace {

constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;

[[noreturn]] void end_process(int status) {
  // Flushes every C stdio stream, since _exit skips the flush that exit would do.
  std::fflush(nullptr);
  // Nothing is torn down: the session, if any, was stopped and stored already.
  ::_exit(status);
}

// Reports why and ends with status 101, the same status the shell uses when setup fails.
[[noreturn]] void fail_start(const std::string& why) {
  report_start_failure(why);
  end_process(101);
}

std::string display_failure() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) name = std::getenv("DISPLAY");
  if (!name || !*name) return "cannot open display (no graphical session)";
  return std::string("cannot open display ") + name;
}

}  // namespace

void run_window_program(WindowProgramOptions options) {
  std::optional<Result<AppContext>> built;
  auto started =
      run_on_thread_with_stack(kConfigurationStack, [&] { built = build_app_context(); });
  // built stays empty if the thread never ran, so started is checked before built is dereferenced.
  if (!started)
    fail_start("could not start the configuration thread: " + started.error().outermost());
  if (!*built) fail_start(built->error().outermost());
  AppContext context = std::move(**built);

  g_set_prgname(std::string(kAppIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) fail_start(display_failure());
  // A second start shows the running copy's window and ends here.
  DesktopApplication desktop{std::string(kAppIdentifier)};
  if (desktop.handed_over()) end_process(0);

  // Test options may supply the audio layer or decoder; otherwise the PulseAudio layer and the
  // sound file decoder are used.
  if (!options.setup.audio) options.setup.audio = make_pulse_audio_layer(app_pulse_options());
  if (!options.setup.decoder) options.setup.decoder = make_sound_file_decoder();
  WindowShell shell(context, {.allow_automation = options.allow_automation});
  shell.join_desktop(desktop);
  shell.set_device_layer(options.setup.audio);
  int status = shell.run([&] { return setup_app(options.setup); });
  end_process(status);
}

}  // namespace qb
