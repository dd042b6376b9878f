// Starts the real development host as a child process and talks to it over
// its loopback HTTP interface. The process is killed when this goes away.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
  // Starts the devhost with --data-dir `data_dir` and `extra_args`; waits for its first line.
  explicit Devhost(const std::filesystem::path& data_dir, std::vector<std::string> extra_args = {},
                   std::vector<std::string> extra_env = {});
  ~Devhost();
  Devhost(const Devhost&) = delete;
  Devhost& operator=(const Devhost&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  int pid() const { return pid_; }
  const std::string& token() const { return token_; }
  const std::string& first_line() const { return first_line_; }

  // POST /invoke/<encoded_name> with the token (or `token_override` when given).
  HttpAnswer invoke(const std::string& encoded_name, const std::string& body = "{}",
                    const std::string* token_override = nullptr) const;

  // Opens /events and collects events in the background.
  void listen_events();
  // Waits until `count` events have arrived or `timeout` passed; returns those seen.
  std::vector<ServerEvent> events(std::size_t count, std::chrono::milliseconds timeout);

  // Stops the process and waits: its exit status, or -signal.
  int stop();
  // Waits for the process to end by itself.
  int wait_exit(std::chrono::milliseconds timeout);
  std::string stderr_text() const;

 private:
  struct EventState;
  int pid_ = -1;
  int port_ = 0;
  std::string token_;
  std::string first_line_;
  std::filesystem::path stderr_path_;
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
