// A Host that records every event, for tests of the threads that emit them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/host.h"

namespace qb::test {

struct EmittedEvent {
  std::string name;
  std::string payload;
  bool operator==(const EmittedEvent&) const = default;
};

class RecordingHost : public Host {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
    arrived_.notify_all();
  }
  Result<> set_always_on_top(bool on_top) override {
    always_on_top = on_top;
    return {};
  }

  // Tasks meant for the main thread wait here until the test runs them.
  void dispatch(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    arrived_.notify_all();
  }
  void run_dispatched() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  // Waits until a task for the main thread has been handed over; false after `timeout`.
  bool wait_for_dispatch(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return !tasks_.empty(); });
  }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until an event named `name` has arrived; false after `timeout`.
  bool wait_for(std::string_view name, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_) {
        if (e.name == name) return true;
      }
      return false;
    });
  }

  std::optional<bool> always_on_top;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<EmittedEvent> events_;
  std::vector<std::function<void()>> tasks_;
};

}  // namespace qb::test
