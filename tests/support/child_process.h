// A child process of a test: started with a changed environment, its standard
// input from /dev/null and its output in files, killed if still running when
// this goes away.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qb::test {

// What the child's environment changes from the test's own.
struct EnvironmentChange {
  // "NAME=value" entries; an empty value is kept, empty; of two for one name,
  // the later one holds.
  std::vector<std::string> set = {};
  std::vector<std::string> unset = {};  // names left out
};

class ChildProcess {
 public:
  // What wait() gives for a child that outlived its deadline (it is then killed).
  static constexpr int kTimedOut = -1000;

  // argv[0] is looked up on PATH. The output goes to `output_prefix`.out and .err.
  ChildProcess(std::vector<std::string> argv, const EnvironmentChange& environment,
               const std::filesystem::path& output_prefix);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  bool running();
  void signal(int number) const;
  // The exit status, -signal when a signal ended it, or kTimedOut.
  int wait(std::chrono::milliseconds timeout);
  // SIGTERM, then wait() for `timeout`.
  int stop(std::chrono::milliseconds timeout);
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Waits for the first line of standard output (a server's announcement) and
  // returns it; empty when the child ends first. Throws WaitTimedOut, naming
  // `what`, after `timeout`.
  std::string first_line(std::chrono::milliseconds timeout, const std::string& what);

 private:
  int pid_ = -1;
  int status_ = kTimedOut;
  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
};

}  // namespace qb::test
