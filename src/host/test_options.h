// The options a test gives the backend: its own data folder, a local model
// server and its certificate authority, a scripted recogniser. Taken by the
// development host and by the window program's test build.
#pragma once

#include <string_view>

#include "lib/setup.h"

namespace qb {

struct TestOptions {
  SetupOptions setup;
  int port = 0;  // --port, where the program takes one
};

// Reads --data-dir DIR (required), --model-base-url URL, --ca-file FILE,
// --recognition-script FILE and, when `takes_port`, --port N. Anything else
// ends the process with status 2 and a usage line naming `program`.
TestOptions read_test_options(int argc, char** argv, std::string_view program, bool takes_port);

}  // namespace qb
