// CPU load for benchmarks: one spinning child process per CPU this process may
// run on (so `taskset -c 0,1` gives two), at normal priority, for as long as
// the object lives. Each child also ends by itself after `limit` and when its
// parent dies, so a crashed benchmark leaves no load behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace qb::bench {

class BusyProcesses {
 public:
  explicit BusyProcesses(std::chrono::seconds limit);
  ~BusyProcesses();
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;

  std::size_t count() const { return children_.size(); }

 private:
  void stop();

  std::vector<pid_t> children_;
};

// The number of CPUs in this process's affinity mask.
int allowed_cpu_count();

}  // namespace qb::bench
