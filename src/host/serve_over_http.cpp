#include "host/serve_over_http.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/http_host.h"
#include "lib/shutdown.h"
#include "platform/pulse_audio.h"
#include "platform/sound_file.h"
#include "platform/stop_signals.h"

namespace qb {
namespace {

int start_failure(std::string_view message) {
  report_start_failure(message);
  return 101;
}

}  // namespace

int serve_over_http(SetupOptions options, int port) {
  HttpHost host;
  AppState* serving = nullptr;
  // SIGTERM, SIGINT and SIGHUP (the terminal closed) stop a running session
  // as stop_session does (its record stored, the microphone released), then
  // end the process. Watched before any other thread starts, so that no other
  // thread takes them; the work itself runs on the main thread, between two
  // commands. Declared after what it refers to, so it is gone before they are.
  SignalWatcher stop_signals({SIGTERM, SIGINT, SIGHUP}, [&host, &serving](int) {
    host.dispatch([&serving] {
      if (serving) end_running_session(*serving);
      std::fflush(nullptr);
      std::_Exit(0);
    });
  });
  options.audio = make_pulse_audio_layer(app_pulse_options());
  options.decoder = make_sound_file_decoder();
  host.set_device_layer(options.audio);
  auto state = setup_app(options);
  if (!state) return start_failure(state.error().outermost());
  auto bound = host.bind(port);
  if (!bound) return start_failure(bound.error().outermost());
  std::printf("listening http://127.0.0.1:%d token=%s\n", *bound, host.token().c_str());
  std::fflush(stdout);
  serving = state->get();
  host.run(*serving);
  return 0;
}

}  // namespace qb
