// Quibbet: the desktop program. Takes no arguments.
#include "host/window_program.h"
#include "transcribe/cpu_backend.h"

int main() {
  qb::set_recognition_environment();
  qb::run_window_program({});
}
