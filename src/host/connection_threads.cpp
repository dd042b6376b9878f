/*
 * Runs each HTTP connection's task on its own thread up to most_threads, queues up to most_waiting
 * more, and refuses the rest. enqueue asks place, under mutex_, to start a worker or queue the
 * task. A refused task runs at once on the caller while current_refusal tells turned_away() why.
 * Each worker runs its first task, then drains waiting_, then marks itself done for a later place
 * or shutdown to join.
 */
#include "host/connection_threads.h"

#include <system_error>
#include <utility>

#include "base/thread_name.h"

namespace qb {
namespace {

// Thread-local, so only the refused task run inside enqueue on this thread sees a value; tasks on
// workers see nullopt.
thread_local std::optional<ConnectionThreads::NoThread> current_refusal;

}  // namespace

ConnectionThreads::ConnectionThreads(Limits limits, ThreadStarter start_thread)
    : limits_(limits), start_thread_(std::move(start_thread)) {}

ConnectionThreads::~ConnectionThreads() {
  shutdown();
}

std::thread ConnectionThreads::start_std_thread(std::function<void()> body) {
  return std::thread(std::move(body));
}

std::optional<ConnectionThreads::NoThread> ConnectionThreads::turned_away() {
  return current_refusal;
}

void ConnectionThreads::enqueue(std::function<void()> task) {
  auto refusal = place(task);
  if (!refusal) return;
  // The task only answers and closes, so the accepting thread goes on at once.
  current_refusal = refusal;
  task();
  current_refusal.reset();
}

std::optional<ConnectionThreads::NoThread> ConnectionThreads::place(std::function<void()>& task) {
  std::lock_guard lock(mutex_);
  join_finished();
  if (running_ >= limits_.most_threads) {
    if (waiting_.size() >= limits_.most_waiting) return NoThread::kTooManyWaiting;
    waiting_.push_back(std::move(task));  // a running thread takes it next
    return std::nullopt;
  }
  // The worker is listed and given its task before its thread starts, so work() reaches first_task
  // through the iterator. List iterators stay valid while other workers are erased.
  auto self = workers_.emplace(workers_.end());
  self->first_task = std::move(task);
  try {
    self->thread = start_thread_([this, self] { work(self); });
  } catch (const std::system_error&) {
    task = std::move(self->first_task);
    workers_.erase(self);
    return NoThread::kStartFailed;
  }
  ++running_;
  return std::nullopt;
}

void ConnectionThreads::work(std::list<Worker>::iterator self) {
  set_current_thread_name("quibbet-http");
  std::unique_lock lock(mutex_);
  std::function<void()> task = std::move(self->first_task);
  while (task) {
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    // The emptiness check and the decrement of running_ happen in one hold of mutex_, so place
    // never queues a task behind a thread that is about to leave.
    if (waiting_.empty()) break;
    task = std::move(waiting_.front());
    waiting_.pop_front();
  }
  self->done = true;
  --running_;
  if (running_ == 0) all_done_.notify_all();
}

void ConnectionThreads::join_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();  // it has left work(); only its return is left
    it = workers_.erase(it);
  }
}

void ConnectionThreads::shutdown() {
  std::unique_lock lock(mutex_);
  all_done_.wait(lock, [&] { return running_ == 0; });
  join_finished();
}

}  // namespace qb
