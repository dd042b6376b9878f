// quibbet-window-test --data-dir DIR [--model-base-url URL] [--ca-file FILE]
//                     [--recognition-script FILE]
// The window program built for end-to-end tests: the same shell, with
// WebKitWebDriver allowed to drive it and the development host's test options.
#include <utility>

#include "host/test_options.h"
#include "host/window_program.h"
#include "transcribe/cpu_backend.h"

int main(int argc, char** argv) {
  qb::set_recognition_environment();
  qb::WindowProgramOptions options;
  options.allow_automation = true;
  options.setup = qb::read_test_options(argc, argv, "quibbet-window-test", false).setup;
  qb::run_window_program(std::move(options));
}
