// Starts the real development host as a child process and talks to it over
// its loopback HTTP interface. The process is killed when this goes away.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace qb::test {

struct HttpAnswer {
  int status = 0;
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

struct ServerEvent {
  std::string name;
  std::string data;
  std::chrono::steady_clock::time_point arrived{};
};

class Devhost {
 public:
  // Starts the devhost with --data-dir `data_dir` and `extra_args`, `extra_env`
  // ("NAME=value") added to its environment; waits for its first line. With a
  // `launcher` (a program and its arguments), that program is started with the
  // devhost's command line after its own arguments, and must exec it.
  explicit Devhost(const std::filesystem::path& data_dir, std::vector<std::string> extra_args = {},
                   std::vector<std::string> extra_env = {}, std::vector<std::string> launcher = {});
  ~Devhost();
  Devhost(const Devhost&) = delete;
  Devhost& operator=(const Devhost&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  int pid() const { return process_->pid(); }
  const std::string& token() const { return token_; }
  const std::string& first_line() const { return first_line_; }

  // POST /invoke/<encoded_name> with the token (or `token_override` when given).
  HttpAnswer invoke(const std::string& encoded_name, const std::string& body = "{}",
                    const std::string* token_override = nullptr) const;

  // Opens /events and collects events in the background.
  void listen_events();
  // The events so far.
  std::vector<ServerEvent> events() const;
  // Waits until `done` holds for the events so far and returns them; throws
  // WaitTimedOut, naming `what`, after `timeout`.
  std::vector<ServerEvent> wait_for_events(
      const std::function<bool(const std::vector<ServerEvent>&)>& done,
      std::chrono::milliseconds timeout, const std::string& what);

  // Stops the process and waits: its exit status, -signal, or ChildProcess::kTimedOut.
  int stop();
  // Waits for the process to end by itself.
  int wait_exit(std::chrono::milliseconds timeout);
  std::string stderr_text() const;

 private:
  struct EventState;
  TempDir output_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  std::string token_;
  std::string first_line_;
  std::shared_ptr<EventState> events_;
};

// Runs the devhost to its end (for start-up failures): exit status and stderr.
struct ExitResult {
  int status;
  std::string stderr_text;
  std::string stdout_text;
};
ExitResult run_devhost_to_exit(std::vector<std::string> args,
                               std::vector<std::string> extra_env = {},
                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace qb::test
