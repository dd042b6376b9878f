// quibbet-devhost --data-dir DIR [--port N] [--model-base-url URL] [--ca-file FILE]
//                 [--recognition-script FILE]
// The backend behind a loopback HTTP interface, for tests and headless use.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "host/http_host.h"
#include "lib/setup.h"
#include "lib/shutdown.h"
#include "platform/pulse_audio.h"
#include "platform/sound_file.h"
#include "platform/stop_signals.h"

namespace {

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "quibbet-devhost: " << message << "\n"
            << "usage: quibbet-devhost --data-dir DIR [--port N] [--model-base-url URL] "
               "[--ca-file FILE] [--recognition-script FILE]\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("GGML_NO_BACKTRACE", "1", 0);
  // SIGTERM and SIGINT stop a running session as stop_session does (its
  // record stored, the microphone released), then end the process. Watched
  // before any thread starts, so that no other thread takes them.
  qb::HttpHost host;
  qb::AppState* serving = nullptr;
  qb::watch_signals({SIGTERM, SIGINT}, [&host, &serving](int) {
    host.dispatch([&serving] {
      if (serving) qb::end_running_session(*serving);
      std::fflush(nullptr);
      std::_Exit(0);
    });
  });
  qb::SetupOptions options;
  options.audio = qb::make_pulse_audio_layer();
  options.decoder = qb::make_sound_file_decoder();
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--data-dir") {
      options.data_dir = value();
    } else if (arg == "--model-base-url") {
      options.model_base_url = value();
    } else if (arg == "--ca-file") {
      options.model_ca_file = value();
    } else if (arg == "--recognition-script") {
      options.recognition_script = value();
    } else if (arg == "--port") {
      port = std::atoi(value().c_str());
    } else {
      usage_error("unknown option " + arg);
    }
  }
  if (!options.data_dir) usage_error("--data-dir is required");

  host.set_device_layer(options.audio);
  auto state = qb::setup_app(options);
  if (!state) {
    std::cerr << "Quibbet failed to start: " << state.error().outermost() << std::endl;
    return 101;
  }
  auto bound = host.bind(port);
  if (!bound) {
    std::cerr << "Quibbet failed to start: " << bound.error().outermost() << std::endl;
    return 101;
  }
  std::printf("listening http://127.0.0.1:%d token=%s\n", *bound, host.token().c_str());
  std::fflush(stdout);
  serving = state->get();
  host.run(serving);
  return 0;
}
