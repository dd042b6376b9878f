// The processes running now, as /proc lists them: for finding the children a
// program under test started (WebKit's web and network processes), and a
// process's threads by the names it gave them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qb::test {

struct ProcessEntry {
  int pid;
  int parent;
  std::string name;  // as the kernel keeps it: cut to 15 bytes
};

inline std::vector<ProcessEntry> running_processes() {
  std::vector<ProcessEntry> all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const int pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream file(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int parent = 0;
    rest >> state >> parent;
    all.push_back({pid, parent, stat.substr(open + 1, close - open - 1)});
  }
  return all;
}

// The pid of `parent`'s child named `name` (cut to 15 bytes, as the kernel
// keeps it), or 0.
inline int child_named(int parent, const std::string& name) {
  for (const ProcessEntry& process : running_processes()) {
    if (process.parent == parent && process.name == name.substr(0, 15)) return process.pid;
  }
  return 0;
}

struct ThreadEntry {
  int tid;
  std::string name;  // as the kernel keeps it: cut to 15 bytes
};

// The threads of process `pid`, of this process when it is 0.
inline std::vector<ThreadEntry> process_threads(int pid = 0) {
  std::vector<ThreadEntry> all;
  const std::filesystem::path tasks =
      "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name)) continue;  // the thread has just ended
    all.push_back({std::atoi(task.path().filename().c_str()), std::move(name)});
  }
  return all;
}

}  // namespace qb::test
