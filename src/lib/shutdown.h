// What the hosts do when the program is asked to end (window closed, SIGTERM,
// SIGINT, SIGHUP): a running session is stopped as stop_session stops it, so
// its record is stored and the microphone released, and a running download's
// partial file is removed. Nothing else is torn down.
#pragma once

#include "lib/app_state.h"

namespace qb {

void end_running_session(AppState& state);

}  // namespace qb
