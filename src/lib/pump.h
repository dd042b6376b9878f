// The event pump "quibbet-pump" of a listening session: the only code that
// sends the page anything unasked. It counts the worker's slips into the live
// record, asks for beeps, emits the four events, and stores the record when
// the worker is gone.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/cells.h"
#include "base/channel.h"
#include "base/monotonic_clock.h"
#include "beep/beep_handle.h"
#include "lib/host.h"
#include "lib/settings.h"
#include "lib/transcript_segments.h"
#include "matcher/word_list.h"
#include "stats/session.h"
#include "stats/top_list.h"
#include "transcribe/worker_event.h"

namespace qb {

struct PumpContext {
  Host* app = nullptr;  // lives as long as the program
  Receiver<WorkerEvent> events;
  std::filesystem::path data_dir;
  Instant start;
  std::shared_ptr<Locked<Session>> live;
  std::shared_ptr<RwLocked<Settings>> settings;
  std::shared_ptr<BeepHandle> beep;
  std::shared_ptr<Locked<Store>> store;
  std::shared_ptr<RwLocked<WordState>> word_state;
  std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>();
  // Called as the pump's last act when the worker's failure ended the session.
  std::function<void()> on_failure_end = nullptr;
};

// The thread's body: returns once the worker is gone (or failed) and the
// record is closed, after emitting qb://stopped.
void pump_thread(PumpContext context);

}  // namespace qb
