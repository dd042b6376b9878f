// The processes running now, as /proc lists them: for finding the children a
// program under test started (WebKit's web and network processes).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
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

}  // namespace qb::test
