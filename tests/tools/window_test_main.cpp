// quibbet-window-test --data-dir DIR [--model-base-url URL] [--ca-file FILE]
//                     [--recognition-script FILE]
// The window program built for end-to-end tests: the same shell, with
// WebKitWebDriver allowed to drive it and the development host's test options.
#include <cstdlib>
#include <utility>

#include "host/test_options.h"
#include "host/window_program.h"

int main(int argc, char** argv) {
  // ggml forks a debugger on a failed assertion unless told not to.
  setenv("GGML_NO_BACKTRACE", "1", 0);
  qb::WindowProgramOptions options;
  options.allow_automation = true;
  options.setup = qb::read_test_options(argc, argv, "quibbet-window-test", false).setup;
  qb::run_window_program(std::move(options));
}
