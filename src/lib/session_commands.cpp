/*
 * Starts, stops, inspects and edits the single listening session kept in state.session under
 * session_mutex. start_session connects a capture that feeds audio to a transcriber thread; that
 * thread's events and the capture's news share one channel read by a pump thread, which counts
 * into a shared Locked<Session>. The ActiveSession enters the slot only after every thread has
 * started. stop_session and the pump's failure path both take the session out of the slot under
 * the mutex and shut it down after releasing it, so whichever comes first ends it. Snapshots lock
 * the live session, then the settings, then the store.
 */
#include "lib/session_commands.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "base/json_write.h"
#include "base/unicode_trim.h"
#include "lib/pump.h"
#include "lib/word_commands.h"
#include "model/catalogue.h"
#include "stats/date_time_text.h"
#include "stats/history_maths.h"
#include "stats/local_date_time.h"
#include "stats/top_list.h"
#include "transcribe/transcriber.h"

namespace qb {
namespace {

// How long the capture retries a lost input before the session gives up; passed as give_up_after.
constexpr std::chrono::seconds kSessionReopenWindow{10};

CensorStyle current_censor(const AppState& state) {
  // A shared lock, so a concurrent save_settings cannot be read half-written.
  std::shared_lock lock(state.settings->mutex);
  return state.settings->value.censor;
}

// The view of a session: a registered one (the caller holds the session
// slot) is listening, with its device and level; a stopped one is not.
SessionSnapshot build_snapshot(AppState& state, const ActiveSession& active, bool listening) {
  SessionSnapshot snapshot;
  // The live session stays locked for the whole snapshot, and the settings and store locks are
  // taken inside it, in that order.
  std::lock_guard live(active.live->mutex);
  const Session& session = active.live->value;
  snapshot.name = session.name;
  // Measured on the steady clock from active.start at the moment of the call, so wall-clock
  // changes do not move it.
  snapshot.elapsed_secs = whole_seconds_between(active.start, std::chrono::steady_clock::now());
  snapshot.total = session_total(session);
  snapshot.top = session_top(session, current_censor(state));
  snapshot.listening = listening;
  // A stopped session, or one without a capture, leaves device empty and level at 0.
  if (listening && active.capture) {
    snapshot.device = active.capture->device_name();
    snapshot.level = active.capture->level();
  }
  std::lock_guard store(state.store->mutex);
  // Compared against the local wall-clock time now, over the whole store.
  snapshot.vs_yesterday = vs_yesterday(state.store->value, local_now());
  return snapshot;
}

void stop_mic_test(AppState& state) {
  std::lock_guard lock(state.mic_test_mutex);
  // Drops any running mic test before a session's capture is opened.
  state.mic_test.reset();
}

// After a worker failure the pump has stored the record and said qb://stopped;
// the capture must not stay open. Releases that session, if it is still the
// one registered.
void release_failed_session(AppState& state, const std::shared_ptr<Locked<Session>>& live) {
  std::optional<ActiveSession> finished;
  {
    std::lock_guard slot(state.session_mutex);
    // The pointer comparison keeps a late failure callback from ending a different session, for
    // example one started after this one was already stopped.
    if (!state.session || state.session->live != live) return;
    finished.emplace(std::move(*state.session));
    state.session.reset();
  }
  // shut_down runs after the slot lock is released, so other commands are not blocked while it
  // works.
  finished->shut_down();
}

}  // namespace

// Keys in a fixed camelCase order; device is written even when empty.
std::string snapshot_json(const SessionSnapshot& s) {
  json::Writer w;
  w.begin_object();
  w.key("name").string(s.name);
  w.key("elapsedSecs").number(s.elapsed_secs);
  w.key("total").number(s.total);
  write_top_field(w, "top", s.top);
  w.key("listening").boolean(s.listening);
  w.key("device").string(s.device);
  w.key("level").number_f32(s.level);
  w.key("vsYesterday").number(s.vs_yesterday);
  w.end_object();
  return w.take();
}

bool session_running(AppState& state) {
  std::lock_guard slot(state.session_mutex);
  return state.session.has_value();
}

Result<SessionSnapshot> start_session(AppState& state, Host* app, const std::string& name) {
  // Refused before any channel, thread or capture is made.
  if (session_running(state)) return fail("A session is already running.");
  stop_mic_test(state);

  std::optional<std::string> input_device;
  ModelId model{};
  {
    std::shared_lock lock(state.settings->mutex);
    input_device = state.settings->value.input_device;
    model = state.settings->value.model;
  }
  auto path = model_path(state.data_dir, model);
  // Checked before the model is loaded; the path is computed first because the loader needs it.
  if (!is_installed(model, state.data_dir)) {
    return fail("The speech model isn't downloaded yet \u2014 get it in Settings.");
  }
  std::string session_name(trim_unicode_white_space(name));
  // A name that is empty after trimming Unicode white space takes a default built from the local
  // time.
  if (session_name.empty()) session_name = default_session_name(local_now());

  auto [audio_tx, audio_rx] = make_channel<AudioBlock>();
  auto [event_tx, event_rx] = make_channel<WorkerEvent>();
  // On a load failure the error is returned as is and the channels made above are dropped.
  QB_TRY_ASSIGN(auto speech_model, state.load_model(path));

  // The capture's news reaches the pump on the worker's channel; its copy of
  // the sender goes when the capture stops, before the worker's does.
  Sender<WorkerEvent> event_tx_for_capture = event_tx;
  ActiveSession active;
  // Shared with the transcriber thread, which reads it as its stop flag.
  active.transcriber_stop = std::make_shared<std::atomic<bool>>(false);
  try {
    active.transcriber =
        std::thread(transcriber_thread, TranscriberContext{.audio = std::move(audio_rx),
                                                           .events = std::move(event_tx),
                                                           .model = std::move(speech_model),
                                                           .word_state = state.word_state,
                                                           .stop = active.transcriber_stop});
  } catch (const std::system_error&) {
    return fail("Could not start the transcription thread");
  }

  // A lost input is tried again for this long; then the session ends and its
  // record stops where the input was lost.
  CaptureWatch watch{.on_news = [news = std::move(event_tx_for_capture)](
                                    CaptureNews item) { news.send(std::move(item)); },
                     .give_up_after = kSessionReopenWindow};
  auto capture = start_capture(state.audio, input_device, std::move(audio_tx), state.input_gain,
                               std::move(watch));
  if (!capture) return fail(std::move(capture).error());  // ~ActiveSession stops the worker
  // Only at this point does the session own an open capture.
  active.capture.emplace(std::move(*capture));

  // started, a wall-clock time, names the session and makes its id; start, on the steady clock, is
  // what elapsed time and the pump measure from.
  LocalDateTime started = local_now();
  active.live = std::make_shared<Locked<Session>>();
  active.live->value.id = session_id_text(started);
  active.live->value.name = session_name;
  active.live->value.started = started;
  active.start = std::chrono::steady_clock::now();

  AppState* app_state = &state;
  auto live = active.live;
  PumpContext pump{.app = app,
                   .events = std::move(event_rx),
                   .data_dir = state.data_dir,
                   .start = active.start,
                   .live = active.live,
                   .settings = state.settings,
                   .beep = state.beep,
                   .store = state.store,
                   .word_state = state.word_state};
  // Captures the state pointer and this session's live record; the release is sent through
  // app->dispatch instead of running on the pump thread, and live tells release_failed_session
  // which session to end.
  pump.on_failure_end = [app, app_state, live] {
    app->dispatch([app_state, live] { release_failed_session(*app_state, live); });
  };
  try {
    active.pump = std::thread(pump_thread, std::move(pump));
  } catch (const std::system_error& e) {
    // The capture is closed before returning the thread error.
    active.capture.reset();
    return fail(e.what());
  }

  std::lock_guard slot(state.session_mutex);
  // The snapshot is built while the slot is held, then active is moved in, so no other command
  // sees the slot filled before this point.
  SessionSnapshot snapshot = build_snapshot(state, active, /*listening=*/true);
  state.session.emplace(std::move(active));
  return snapshot;
}

Result<SessionSnapshot> stop_session(AppState& state) {
  std::optional<ActiveSession> active;
  {
    std::lock_guard slot(state.session_mutex);
    if (!state.session) return fail("No session is running.");
    // Emptying the slot first makes session_running false and session_snapshot empty while the
    // shutdown runs.
    active.emplace(std::move(*state.session));
    state.session.reset();
  }
  active->shut_down();
  // Built after shut_down with listening false, so device and level stay empty.
  return build_snapshot(state, *active, /*listening=*/false);
}

std::optional<SessionSnapshot> session_snapshot(AppState& state) {
  std::lock_guard slot(state.session_mutex);
  if (!state.session) return std::nullopt;
  return build_snapshot(state, *state.session, /*listening=*/true);
}

Result<SessionSnapshot> dismiss_slip(AppState& state, const std::string& phrase) {
  // The phrase is added to the allowed list and saved first; a failed save changes nothing, and
  // with no session running the list stays saved and an error is returned.
  Overlay overlay = clone_overlay(state);
  overlay.allowed.insert(phrase);
  QB_TRY(save_word_list(state, std::move(overlay)));

  std::lock_guard slot(state.session_mutex);
  if (!state.session) return fail("No session is running.");
  {
    std::lock_guard live(state.session->live->mutex);
    Session& session = state.session->live->value;
    auto it = session.counts.find(phrase);
    if (it != session.counts.end()) {
      // A count of 1 is erased rather than left at 0, so counts hold only phrases that were heard.
      if (it->second >= 2) {
        --it->second;
      } else {
        session.counts.erase(it);
      }
      // The newest offset is dropped, which keeps the number of offsets equal to the total of the
      // counts, one offset for each counted slip.
      if (!session.slip_offsets.empty()) session.slip_offsets.pop_back();
    }
  }
  return build_snapshot(state, *state.session, /*listening=*/true);
}

}  // namespace qb
