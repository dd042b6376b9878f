// How many logical processors this process may run on. A process held to
// fewer CPUs than the machine has (taskset, a container's cpuset) must size
// its thread pools by its own share: whisper.cpp with more threads than
// usable CPUs spins at its barriers and a pass takes many times longer.
#pragma once

#include <sched.h>

#include <thread>

namespace qb {

// The CPUs of the calling thread's affinity mask; what the system reports
// when the mask cannot be read (0 = unknown).
inline unsigned usable_processor_count() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace qb
