// The sound thread "quibbet-beep": opens the output, answers its starter once,
// then serves BeepCommands in arrival order until every sender is gone.
#pragma once

#include "beep/beep_handle.h"
#include "beep/beep_player.h"

namespace qb {

void beep_thread(BeepDevices devices, Sender<BeepStartAnswer> start_reply,
                 Receiver<BeepCommand> commands);

// Starts the thread and waits for its start answer. Errors: "Could not start
// the audio thread", "The audio thread stopped before it started", or the
// thread's own text. On an error the thread is let go without waiting.
Result<BeepHandle> start_beep_thread(BeepDevices devices);

}  // namespace qb
