#include "support/model_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace qb::test {

ModelServer::ModelServer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string script = std::string(QB_SOURCE_DIR) + "/tests/tools/https_model_server.py";
  std::string folder = folder_.path().string();
  std::string python = "python3";
  char* argv[] = {python.data(), script.data(), folder.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("could not start the model server");
  }
  pid_ = pid;
  FILE* out = fdopen(fds[0], "r");
  int port = 0;
  if (out && std::fscanf(out, "ready %d", &port) == 1) port_ = port;
  if (out) fclose(out);
}

ModelServer::~ModelServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string ModelServer::base_url(const std::string& options) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + (options.empty() ? "-" : options);
}

std::size_t ModelServer::request_count() const {
  std::error_code ec;
  if (!std::filesystem::exists(folder_ / "requests.log", ec)) return 0;
  std::string log = read_file(folder_ / "requests.log");
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

}  // namespace qb::test
