// quibbet-window-test --data-dir DIR [--model-base-url URL] [--ca-file FILE]
//                     [--recognition-script FILE]
// The window program built for end-to-end tests: the same shell, with
// WebKitWebDriver allowed to drive it and the development host's test options.
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "host/window_program.h"

namespace {

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "quibbet-window-test: " << message << "\n"
            << "usage: quibbet-window-test --data-dir DIR [--model-base-url URL] "
               "[--ca-file FILE] [--recognition-script FILE]\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("GGML_NO_BACKTRACE", "1", 0);
  qb::WindowProgramOptions options;
  options.allow_automation = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--data-dir") {
      options.setup.data_dir = value();
    } else if (arg == "--model-base-url") {
      options.setup.model_base_url = value();
    } else if (arg == "--ca-file") {
      options.setup.model_ca_file = value();
    } else if (arg == "--recognition-script") {
      options.setup.recognition_script = value();
    } else {
      usage_error("unknown option " + arg);
    }
  }
  if (!options.setup.data_dir) usage_error("--data-dir is required");
  qb::run_window_program(std::move(options));
}
