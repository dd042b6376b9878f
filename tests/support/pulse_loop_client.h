// A libpulse client on a threaded main loop of its own, for the tests' and
// benchmarks' real-time players and recorders: its stream's callbacks run on
// the loop's thread whatever the caller's thread waits for, and stopping the
// loop ends that thread whether or not the server still answers.
#pragma once

#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace qb::test {

class PulseLoopClient {
 public:
  // Connects to `server` as `name`; throws "<what>: connecting: <why>".
  PulseLoopClient(const std::string& server, const char* name, std::string what);
  ~PulseLoopClient();
  PulseLoopClient(const PulseLoopClient&) = delete;
  PulseLoopClient& operator=(const PulseLoopClient&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  // The server's last error, as text.
  std::string error_text() const;

  // With the loop locked: waits until `stream` is connected; throws as
  // fail_locked does when it is not.
  void wait_until_ready(pa_stream*& stream);
  // With the loop locked: unlocks it, closes everything with `stream`, and
  // throws "<what>: <step>: <why>".
  [[noreturn]] void fail_locked(pa_stream*& stream, const std::string& step);
  // Stops the loop, then disconnects and releases `stream` (its callbacks
  // cleared) and the connection. Once is enough; later calls do nothing.
  void close(pa_stream*& stream);

 private:
  std::string what_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace qb::test
