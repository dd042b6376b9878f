// Turns process signals into calls on a thread of its own, so a program can
// end in order instead of where the signal struck.
#pragma once

#include <functional>
#include <initializer_list>
#include <thread>

namespace qb {

class SignalWatcher {
 public:
  // Blocks `signals` in the calling thread and every thread it starts later
  // (construct it before any other thread starts), then calls `on_signal` on
  // the watcher's own thread for each one that arrives.
  SignalWatcher(std::initializer_list<int> signals, std::function<void(int signal)> on_signal);
  // Ends the watching thread and waits for it, a call in progress included:
  // whatever `on_signal` refers to may go once this returns. The signals stay
  // blocked, so one that arrives later waits unhandled instead of ending the
  // process halfway through its own teardown.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace qb
