/*
 * Starts a child with posix_spawnp: its environment is this process's environ, with same-named
 * entries replaced by extra_env; stdin reads /dev/null, and stdout and stderr go to the prefix's
 * .out and .err files. running() reaps without blocking and stores the decoded status. wait()
 * polls running() and kills and reaps on timeout. The destructor kills, then waits. Once reaped,
 * pid_ is -1, so signal and kill do nothing.
 */
#include "window/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace qb::test {
namespace {

// An entry without '=' gives the whole string, since find returns npos.
std::string name_of(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// Exit code 3 gives 3, death by signal 9 gives -9, and any other status gives -1000, the same
// value wait reports on timeout.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extra_env,
                           const std::filesystem::path& output_prefix)
    : stdout_path_(output_prefix.string() + ".out"), stderr_path_(output_prefix.string() + ".err") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // Extra entries win over inherited ones and are appended afterwards in their given order.
    for (const auto& x : extra_env) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) env.push_back(entry);
  }
  for (const auto& x : extra_env) env.push_back(x);
  // The pointers point into argv and env, which must stay unchanged until posix_spawnp returns;
  // both arrays end in nullptr.
  std::vector<char*> c_argv, c_env;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  for (auto& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns an error number instead of setting errno, hence strerror(rc).
  if (rc != 0) throw std::runtime_error(argv[0] + ": " + std::strerror(rc));
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Only a return equal to the pid means the child ended and was reaped; after that the pid must
  // not be signalled.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = decode(status);
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::signal(int number) const {
  if (pid_ > 0) ::kill(pid_, number);
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  // On timeout a blocking reap follows the kill; a child already reaped just returns its stored
  // status.
  if (pid_ > 0 && !wait_until([this] { return !running(); }, timeout)) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = -1000;
  }
  return status_;
}

std::string ChildProcess::stdout_text() const {
  try {
    return read_file(stdout_path_);
  } catch (...) {
    return "";
  }
}

std::string ChildProcess::stderr_text() const {
  try {
    return read_file(stderr_path_);
  } catch (...) {
    return "";
  }
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    // ready runs at least once, even with a zero timeout.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace qb::test
