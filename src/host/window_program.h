// The window program's entry: configuration, display, shell, setup and loop.
#pragma once

#include "lib/setup.h"

namespace qb {

struct WindowProgramOptions {
  // The program leaves these at their defaults; the test build sets the
  // development host's test options here.
  SetupOptions setup;
  bool allow_automation = false;
};

// Never returns: ends the process with the loop's status, or 101 when start-up fails.
[[noreturn]] void run_window_program(WindowProgramOptions options);

}  // namespace qb
