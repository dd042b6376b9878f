/*
 * Ends any running download first, then stops a registered session through stop_session, logging
 * any error rather than returning it.
 */
#include "lib/shutdown.h"

#include "base/stderr_line.h"
#include "lib/model_commands.h"
#include "lib/session_commands.h"

namespace qb {

void end_running_session(AppState& state) {
  end_running_download(state);
  if (!session_running(state)) return;
  auto stopped = stop_session(state);
  if (!stopped) write_stderr_line("[session] " + stopped.error().outermost());
}

}  // namespace qb
