#include "host/connection_threads.h"

#include <utility>

#include "base/thread_name.h"

namespace qb {

ConnectionThreads::ConnectionThreads(std::size_t most_threads) : most_threads_(most_threads) {}

ConnectionThreads::~ConnectionThreads() {
  shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  join_finished();
  waiting_.push_back(std::move(task));
  if (running_ >= most_threads_) return;  // a running thread takes it next
  ++running_;
  auto self = workers_.emplace(workers_.end());
  self->thread = std::thread([this, self] { work(self); });
}

void ConnectionThreads::work(std::list<Worker>::iterator self) {
  set_current_thread_name("quibbet-http");
  std::unique_lock lock(mutex_);
  while (!waiting_.empty()) {
    std::function<void()> task = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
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
