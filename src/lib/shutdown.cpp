#include "lib/shutdown.h"

#include <iostream>

#include "lib/session_commands.h"

namespace qb {

void end_running_session(AppState& state) {
  if (!session_running(state)) return;
  auto stopped = stop_session(state);
  if (!stopped) std::cerr << "[session] " << stopped.error().outermost() << std::endl;
}

}  // namespace qb
