// One connection to the PulseAudio server (PipeWire serves the same protocol):
// a threaded main loop with its own thread and a context on it. Every libpulse
// call on the connection runs with the loop locked (PulseLock); callbacks run
// on the loop's thread with the lock held and wake waiters with signal().
// Every wait has a deadline: a stopped server answers nothing, and libpulse's
// own time-outs are about 30 s per request.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace qb {

struct PulseOptions {
  // How the server names the client; empty: libpulse's default (the binary's name).
  std::string app_name;
  // The server address; nullopt means the user's own (PULSE_SERVER, then the defaults).
  std::optional<std::string> server = std::nullopt;
  // The desktop's id of the program, for the server's per-application settings.
  std::string app_id = {};
};

using PulseDeadline = std::chrono::steady_clock::time_point;

// How long one call of the audio layer waits for the server, connecting
// included. Two calls in a row (the sound thread asks for the default output,
// then opens it) stay within 5 s; a server that answers takes milliseconds.
inline constexpr std::chrono::milliseconds kPulseAnswerLimit{2000};

inline PulseDeadline pulse_deadline() {
  return std::chrono::steady_clock::now() + kPulseAnswerLimit;
}

class PulseConnection {
 public:
  // Connects and waits until the context is ready, at most until `deadline`.
  // `thread_name` names the loop's thread (at most 15 bytes are kept).
  static Result<std::unique_ptr<PulseConnection>> open(const PulseOptions& options,
                                                       const char* thread_name,
                                                       PulseDeadline deadline);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // The rest need the lock.
  bool ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }
  // The server's text for the latest failure on this connection.
  std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }
  void signal() const { pa_threaded_mainloop_signal(loop_, 0); }
  // Waits for a signal(), or until `deadline`; false (without waiting) once
  // the deadline has passed. Callers loop on their own condition.
  bool wait_until(PulseDeadline deadline) const;
  // Waits for an operation whose callback calls signal(). Fails when it was
  // cancelled, the connection failed first, or the server did not answer by
  // `deadline` (kNoAnswerText). Takes over `operation`.
  Result<> finish(pa_operation* operation, PulseDeadline deadline) const;

 private:
  PulseConnection() = default;
  void wait() const { pa_threaded_mainloop_wait(loop_); }
  static void on_state(pa_context* context, void* userdata);
  static void on_timer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                       void* userdata);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

class PulseLock {
 public:
  explicit PulseLock(const PulseConnection& connection) : loop_(connection.loop()) {
    pa_threaded_mainloop_lock(loop_);
  }
  ~PulseLock() { pa_threaded_mainloop_unlock(loop_); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace qb
