/*
 * Starts the Python HTTPS model server in a temporary folder and reads back its port and its
 * request log.
 */
#include "support/model_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace qb::test {

ModelServer::ModelServer() {
  const std::string script = std::string(QB_SOURCE_DIR) + "/tests/servers/https_model_server.py";
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"python3", script, folder_.path().string()}, EnvironmentChange{},
      folder_ / "server");
  // It announces its port once it listens; one that ends first never started.
  const std::string line =
      process_->first_line(std::chrono::seconds(60), "the model server's port");
  int port = 0;
  // Any first line other than "ready <port>" leaves port_ at 0, so started() reports false.
  if (std::sscanf(line.c_str(), "ready %d", &port) == 1) port_ = port;
}

ModelServer::~ModelServer() {
  process_->stop(std::chrono::seconds(10));
}

std::string ModelServer::base_url(const std::string& options) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + (options.empty() ? "-" : options);
}

std::size_t ModelServer::request_count() const {
  std::error_code ec;
  // No log file yet means no requests; otherwise each newline-terminated line counts as one
  // request.
  if (!std::filesystem::exists(folder_ / "requests.log", ec)) return 0;
  std::string log = read_file(folder_ / "requests.log");
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

}  // namespace qb::test
