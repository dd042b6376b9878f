#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace qb {

void watch_signals(std::initializer_list<int> signals, std::function<void(int signal)> on_signal) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Nobody waits for this thread: it lives as long as the process.
  std::thread([set, on_signal = std::move(on_signal)] {
    pthread_setname_np(pthread_self(), "quibbet-signals");
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) on_signal(signal);
    }
  }).detach();
}

}  // namespace qb
