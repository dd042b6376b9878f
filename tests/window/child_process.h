// A child process of the test: started with extra environment and its output
// in files, stopped by its pid.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qb::test {

class ChildProcess {
 public:
  // `extra_env` entries "NAME=value" replace or add variables.
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> extra_env,
               const std::filesystem::path& output_prefix);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  bool running();
  void signal(int number) const;
  // The exit status, -signal when killed by one, or -1000 after `timeout`
  // (the process is then killed).
  int wait(std::chrono::milliseconds timeout);
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  int pid_ = -1;
  int status_ = -1000;
  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// Calls `ready` every 20 ms until it is true or `timeout` passes.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

}  // namespace qb::test
