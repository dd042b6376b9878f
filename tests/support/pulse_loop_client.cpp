/*
 * Connects a libpulse context on a threaded main loop and gives callers one path for failure and
 * one for teardown. The constructor starts the loop and connects while holding the loop lock, then
 * waits until the context is ready or has failed; the state callback signals the loop, which wakes
 * those waits. fail_locked builds the error text, unlocks, closes everything and throws. close
 * stops the loop thread before releasing anything, so no callback runs during teardown.
 */
#include "support/pulse_loop_client.h"

#include <pulse/pulseaudio.h>

#include <stdexcept>
#include <utility>

namespace qb::test {

PulseLoopClient::PulseLoopClient(const std::string& server, const char* name, std::string what)
    : what_(std::move(what)) {
  loop_ = pa_threaded_mainloop_new();
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name);
  // Every state change wakes the waits below and the owner's.
  pa_context_set_state_callback(
      context_,
      [](pa_context*, void* loop) {
        // Runs on the loop thread with the lock held; signalling releases any thread blocked in
        // pa_threaded_mainloop_wait.
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
      },
      loop_);
  pa_stream* no_stream = nullptr;
  // The lock is held from before the connection starts, so no state change can slip in between
  // reading the state and waiting for it; waiting releases the lock while asleep.
  pa_threaded_mainloop_lock(loop_);
  if (pa_threaded_mainloop_start(loop_) < 0 ||
      pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    fail_locked(no_stream, "connecting");
  }
  while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
         pa_context_get_state(context_) != PA_CONTEXT_READY) {
    pa_threaded_mainloop_wait(loop_);
  }
  // FAILED or TERMINATED leaves the loop above as well, and any state but READY counts as a failed
  // connection.
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) fail_locked(no_stream, "connecting");
  pa_threaded_mainloop_unlock(loop_);
}

PulseLoopClient::~PulseLoopClient() {
  pa_stream* no_stream = nullptr;
  close(no_stream);
}

std::string PulseLoopClient::error_text() const {
  return pa_strerror(pa_context_errno(context_));
}

void PulseLoopClient::wait_until_ready(pa_stream*& stream) {
  while (pa_stream_get_state(stream) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(loop_);
  if (pa_stream_get_state(stream) != PA_STREAM_READY) fail_locked(stream, "connecting the stream");
}

void PulseLoopClient::fail_locked(pa_stream*& stream, const std::string& step) {
  // The error text must be read here, while the context still exists, because close frees it.
  const std::string why = step + ": " + error_text();
  pa_threaded_mainloop_unlock(loop_);
  close(stream);
  throw std::runtime_error(what_ + ": " + why);
}

void PulseLoopClient::close(pa_stream*& stream) {
  // A null loop_ means close already ran, so the destructor after a failed constructor or a second
  // close does nothing.
  if (!loop_) return;
  pa_threaded_mainloop_stop(loop_);
  if (stream) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
  context_ = nullptr;
}

}  // namespace qb::test
