// Quibbet: the desktop program. Takes no arguments.
#include <cstdlib>

#include "host/window_program.h"

int main() {
  setenv("GGML_NO_BACKTRACE", "1", 0);
  qb::run_window_program({});
}
