/*
 * Opens and closes one PulseAudio connection and runs its waits: open starts the threaded loop,
 * connects the context and waits for READY; wait_until sleeps on the loop with a one-off timer to
 * wake it at the deadline; finish waits on an operation through wait_until and sorts cancellation,
 * failure and time-out into errors.
 */
#include "platform/pulse_connection.h"

#include "platform/audio_device.h"

namespace qb {

Result<std::unique_ptr<PulseConnection>> PulseConnection::open(const PulseOptions& options,
                                                               const char* thread_name,
                                                               PulseDeadline deadline) {
  // Owned from the start so that each early return frees what was made so far through the
  // destructor, which copes with a null context.
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (!connection->loop_) return fail("Could not create the sound server's event loop");
  pa_threaded_mainloop_set_name(connection->loop_, thread_name);

  pa_proplist* properties = pa_proplist_new();
  if (!options.app_name.empty()) {
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, options.app_name.c_str());
  }
  if (!options.app_id.empty()) {
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, options.app_id.c_str());
  }
  connection->context_ = pa_context_new_with_proplist(
      pa_threaded_mainloop_get_api(connection->loop_),
      options.app_name.empty() ? nullptr : options.app_name.c_str(), properties);
  pa_proplist_free(properties);
  if (!connection->context_) return fail("Could not create a sound server context");
  pa_context_set_state_callback(connection->context_, &PulseConnection::on_state, connection.get());

  if (pa_threaded_mainloop_start(connection->loop_) < 0) {
    return fail("Could not start the sound server's event loop");
  }
  // Declared after `connection`, so on a failed return the lock is released before the
  // connection's destructor takes it again.
  PulseLock lock(*connection);
  // A desktop program uses the server that runs; it never starts one itself.
  const char* server = options.server ? options.server->c_str() : nullptr;
  if (pa_context_connect(connection->context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(Error(connection->error_text()).context("Could not connect to the sound server"));
  }
  while (true) {
    pa_context_state_t state = pa_context_get_state(connection->context_);
    if (state == PA_CONTEXT_READY) break;
    // A state that can no longer reach READY ends the wait with the server's error text.
    if (!PA_CONTEXT_IS_GOOD(state)) {
      return fail(Error(connection->error_text()).context("Could not connect to the sound server"));
    }
    // A stopped server still accepts the socket, then never says hello.
    if (!connection->wait_until(deadline)) {
      return fail(
          Error(std::string(kNoAnswerText)).context("Could not connect to the sound server"));
    }
  }
  return connection;
}

PulseConnection::~PulseConnection() {
  if (context_) {
    {
      PulseLock lock(*this);
      // Clearing the callback first keeps the loop thread from signalling through a pointer to an
      // object being destroyed.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    context_ = nullptr;
  }
  if (loop_) {
    // Stopping joins the loop thread, so it comes after the lock has been released.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

void PulseConnection::on_state(pa_context*, void* userdata) {
  static_cast<PulseConnection*>(userdata)->signal();
}

void PulseConnection::on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                               void* userdata) {
  static_cast<PulseConnection*>(userdata)->signal();
}

bool PulseConnection::wait_until(PulseDeadline deadline) const {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return false;
  // duration_cast truncates, so the extra microsecond puts the timer at or after the deadline:
  // with 1.5 µs left it fires in 2 µs, and the caller's next wait_until then finds no time left.
  auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1;
  // The timer wakes this wait when nothing else does; it is gone before we return.
  pa_time_event* timer =
      pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(left_us),
                            &PulseConnection::on_timer, const_cast<PulseConnection*>(this));
  // pa_threaded_mainloop_wait releases the lock while it sleeps and returns on any signal: a state
  // change, an operation's callback or the timer.
  wait();
  if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return true;
}

Result<> PulseConnection::finish(pa_operation* operation, PulseDeadline deadline) const {
  if (!operation) return fail(error_text());
  bool answered = true;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    // A failed connection will never answer, so the operation is cancelled and reported with the
    // connection's error.
    if (!ready()) {
      pa_operation_cancel(operation);
      break;
    }
    if (!wait_until(deadline)) {
      // A late answer is dropped with the cancelled operation.
      pa_operation_cancel(operation);
      answered = false;
      break;
    }
  }
  bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  // The time-out is checked first so callers can tell no answer (kNoAnswerText) from an error the
  // server gave.
  if (!answered) return fail(std::string(kNoAnswerText));
  if (!done) return fail(error_text());
  return {};
}

}  // namespace qb
