// ggml's CPU back-end is a module the program loads, installed beside libggml:
// on x86-64 one module per CPU feature level, which ggml scores against the
// CPU it runs on, keeping the best; so the program runs on any x86-64 CPU with
// the fastest code that CPU supports.
//
// Loading it also brings in libgomp, which reads how its threads wait once,
// when it loads (so the setting is made at start-up, below). Its default is to
// spin about 300000 rounds at every barrier before sleeping; on a machine
// whose cores are taken by other work the spinning threads hold the cores that
// the thread they wait for needs, and a pass takes many times longer (a slip
// beeps seconds late or not at all). Passive waiting costs every barrier a
// sleep and a wake-up; 1000 rounds (libgomp's own figure when it has more
// threads than CPUs) covers the short waits of a quiet machine and lets the
// threads sleep under load. A GOMP_SPINCOUNT already in the environment is
// left as it is.
#pragma once

#include "base/error.h"

namespace qb {

// What the user is told when no CPU back-end loads: the modules belong to the
// installation, so downloading the model again would not help.
inline constexpr const char* kCpuBackendError =
    "The speech engine's CPU support could not be loaded. Reinstall Quibbet.";

// Loads the CPU back-end once per process; later calls give the first result.
// Error outermost: kCpuBackendError.
Result<void> load_cpu_backend();

// Sets, in the environment, what whisper.cpp's libraries read when they load:
// OpenMP threads spin briefly, then sleep (above), and ggml forks no debugger
// on a failed assertion. Call first thing in main, before any thread starts:
// setenv is not safe beside threads that read the environment.
void set_recognition_environment();

}  // namespace qb
