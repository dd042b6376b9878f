// The HTTP server's task queue: one thread per connection, up to a bound. A
// fixed pool lets idle, half-sent or long-lived connections (event streams)
// queue every later request behind them; here each connection gets its own
// thread at once, and only beyond the bound do connections wait their turn,
// up to a second bound. A connection that gets no thread (too many wait, or
// no thread can be started) is turned away: its task runs at once on the
// enqueuing thread, where turned_away() tells it to answer that and return.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace qb {

class ConnectionThreads : public httplib::TaskQueue {
 public:
  struct Limits {
    std::size_t most_threads;
    // Tasks waiting for a thread once all of them are taken; each holds its
    // connection's descriptor.
    std::size_t most_waiting;
  };
  // Starts a thread running `body`, or throws std::system_error as
  // std::thread does. Only tests give another.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  explicit ConnectionThreads(Limits limits, ThreadStarter start_thread = start_std_thread);
  ~ConnectionThreads() override;

  enum class NoThread { kTooManyWaiting, kStartFailed };
  // Why the task running on this thread was turned away; nullopt in a task
  // served on a thread of its own.
  static std::optional<NoThread> turned_away();

  void enqueue(std::function<void()> task) override;
  // Waits until every connection has been served and its thread has ended.
  void shutdown() override;

 private:
  struct Worker {
    std::thread thread;
    // Given to the thread itself, so that it never counts as waiting.
    std::function<void()> first_task;
    bool done = false;
  };
  static std::thread start_std_thread(std::function<void()> body);
  // Hands the task to a thread (it is moved from then), or says why not.
  std::optional<NoThread> place(std::function<void()>& task);
  void work(std::list<Worker>::iterator self);
  void join_finished();  // with mutex_ held

  const Limits limits_;
  const ThreadStarter start_thread_;
  std::mutex mutex_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> waiting_;
  std::list<Worker> workers_;
  std::size_t running_ = 0;
};

}  // namespace qb
