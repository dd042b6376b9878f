// quibbet-devhost --data-dir DIR [--port N] [--model-base-url URL] [--ca-file FILE]
//                 [--recognition-script FILE]
// The backend behind a loopback HTTP interface, for tests and headless use.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include "host/serve_over_http.h"

namespace {

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "quibbet-devhost: " << message << "\n"
            << "usage: quibbet-devhost --data-dir DIR [--port N] [--model-base-url URL] "
               "[--ca-file FILE] [--recognition-script FILE]\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // ggml forks a debugger on a failed assertion unless told not to.
  setenv("GGML_NO_BACKTRACE", "1", 0);
  qb::SetupOptions options;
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

  return qb::serve_over_http(std::move(options), port);
}
