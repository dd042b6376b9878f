// What some threads of another process did, seen from outside: their CPU time
// and how often they were scheduled (/proc/<pid>/task/<tid>/schedstat), sampled
// every millisecond on a thread of its own. A thread that waits for its data
// (a sound callback) shows each delivery as a rise of its scheduled count; a
// thread that computes (a recognition pass) as a span mostly on a CPU.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qb::bench {

class ThreadTrace {
 public:
  using Clock = std::chrono::steady_clock;
  struct Sample {
    Clock::time_point at;
    std::int64_t run_ns;     // time on a CPU so far
    std::int64_t scheduled;  // times it was put on a CPU so far
  };
  struct Run {
    Clock::time_point start;
    Clock::time_point end;
  };

  ThreadTrace(int pid, std::vector<int> tids) : samples_(tids.size()) {
    for (int tid : tids) {
      paths_.push_back("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                       "/schedstat");
    }
    thread_ = std::thread([this] { run(); });
  }
  ~ThreadTrace() {
    stopping_ = true;
    thread_.join();
  }
  ThreadTrace(const ThreadTrace&) = delete;
  ThreadTrace& operator=(const ThreadTrace&) = delete;

  std::vector<Sample> samples(std::size_t thread) const {
    std::lock_guard lock(mutex_);
    return samples_[thread];
  }

  // Spans where thread `thread` was mostly on a CPU, at least `shortest` long.
  std::vector<Run> busy_runs(std::size_t thread, std::chrono::milliseconds shortest) const {
    using namespace std::chrono_literals;
    const auto all = samples(thread);
    std::vector<Run> runs;
    std::optional<Run> current;
    for (std::size_t i = 1; i < all.size(); ++i) {
      const auto& a = all[i - 1];
      const auto& b = all[i];
      const auto ran = std::chrono::nanoseconds(b.run_ns - a.run_ns);
      const bool busy = ran * 2 > (b.at - a.at);
      if (busy) {
        if (!current) current = Run{b.at - ran, b.at};
        current->end = a.at + ran;
      } else if (current && b.at - current->end > 100ms) {
        if (current->end - current->start >= shortest) runs.push_back(*current);
        current.reset();
      }
    }
    if (current && current->end - current->start >= shortest) runs.push_back(*current);
    return runs;
  }

  // The samples at which thread `thread` had been scheduled again since the
  // one before: within a millisecond of each of its wake-ups.
  std::vector<Clock::time_point> wake_ups(std::size_t thread) const {
    const auto all = samples(thread);
    std::vector<Clock::time_point> times;
    for (std::size_t i = 1; i < all.size(); ++i) {
      if (all[i].scheduled > all[i - 1].scheduled) times.push_back(all[i].at);
    }
    return times;
  }

  // CPU time of thread `thread` between two times, in ms.
  double cpu_ms_between(std::size_t thread, Clock::time_point from, Clock::time_point to) const {
    const auto all = samples(thread);
    std::optional<std::int64_t> first;
    std::int64_t last = 0;
    for (const auto& s : all) {
      if (s.at < from || s.at > to) continue;
      if (!first) first = s.run_ns;
      last = s.run_ns;
    }
    return first ? double(last - *first) / 1e6 : 0.0;
  }

 private:
  void run() {
    using namespace std::chrono_literals;
    while (!stopping_) {
      for (std::size_t i = 0; i < paths_.size(); ++i) {
        std::ifstream file(paths_[i]);
        Sample s{};
        std::int64_t waited_ns = 0;  // time runnable but not running: unused
        if (!(file >> s.run_ns >> waited_ns >> s.scheduled)) continue;
        s.at = Clock::now();
        std::lock_guard lock(mutex_);
        samples_[i].push_back(s);
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  std::vector<std::string> paths_;
  mutable std::mutex mutex_;
  std::vector<std::vector<Sample>> samples_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qb::bench
