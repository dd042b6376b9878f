// A process's memory as the kernel reports it in /proc/<pid>/status.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace qb::test {

// A line of /proc/<pid>/status in KiB (this process when `pid` is 0): "VmRSS"
// now, "VmHWM" the peak since the start or the last reset_peak_memory();
// -1 when there is no such line.
inline long status_kib(std::string_view field, int pid = 0) {
  std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) +
                       "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// Lets this process's VmHWM start again from its resident size.
inline void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace qb::test
