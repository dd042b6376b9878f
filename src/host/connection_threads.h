// The HTTP server's task queue: one thread per connection, up to a bound. A
// fixed pool lets idle, half-sent or long-lived connections (event streams)
// queue every later request behind them; here each connection gets its own
// thread at once, and only beyond the bound do connections wait their turn.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace qb {

class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t most_threads);
  ~ConnectionThreads() override;

  void enqueue(std::function<void()> task) override;
  // Waits until every connection has been served and its thread has ended.
  void shutdown() override;

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void work(std::list<Worker>::iterator self);
  void join_finished();  // with mutex_ held

  const std::size_t most_threads_;
  std::mutex mutex_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> waiting_;
  std::list<Worker> workers_;
  std::size_t running_ = 0;
};

}  // namespace qb
