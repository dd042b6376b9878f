/*
 * Starts a child with posix_spawnp, with an environment derived from the test's own, standard
 * input from /dev/null, and standard output and error redirected to files, then tracks it by pid.
 * running() reaps the child without blocking and records its decoded status; wait() and
 * first_line() poll through it, and wait(), stop() and the destructor kill a child that lingers.
 * Once the child is reaped, pid_ is -1, so later calls neither signal nor wait on a pid the system
 * may have reused.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/temp_dir.h"
#include "support/wait.h"

extern char** environ;

namespace qb::test {
namespace {

std::string name_of(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// Drops every inherited entry whose name appears in change.set or change.unset, then appends the
// set entries.
std::vector<std::string> changed_environment(const EnvironmentChange& change) {
  auto changed = [&](const std::string& entry) {
    const std::string name = name_of(entry);
    return std::ranges::any_of(change.set, [&](const auto& x) { return name_of(x) == name; }) ||
           std::ranges::find(change.unset, name) != change.unset.end();
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!changed(*e)) env.emplace_back(*e);
  }
  // Searching only from here on lets a repeated name in change.set overwrite its earlier entry:
  // {"A=1", "A=2"} leaves a single A=2.
  const std::size_t inherited = env.size();
  for (const std::string& entry : change.set) {
    // A later entry for a name replaces an earlier one.
    auto same = std::find_if(env.begin() + static_cast<std::ptrdiff_t>(inherited), env.end(),
                             [&](const std::string& x) { return name_of(x) == name_of(entry); });
    if (same != env.end()) {
      *same = entry;
    } else {
      env.push_back(entry);
    }
  }
  return env;
}

// The pointers point into `items`, which must stay alive and unchanged until the spawn; the
// trailing null ends the array as exec expects.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A normal exit gives its exit code, and a signal gives its negated number, so SIGKILL gives -9.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return ChildProcess::kTimedOut;
}

// A missing or unreadable file reads as empty.
std::string text_of(const std::filesystem::path& path) {
  try {
    return read_file(path);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const EnvironmentChange& environment,
                           const std::filesystem::path& output_prefix)
    : stdout_path_(output_prefix.string() + ".out"), stderr_path_(output_prefix.string() + ".err") {
  auto env = changed_environment(environment);
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);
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
  if (rc != 0) throw std::runtime_error(argv[0] + ": " + std::strerror(rc));
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs.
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
  try {
    wait_until([this] { return !running(); }, timeout,
               "process " + std::to_string(pid_) + " to end");
  } catch (const WaitTimedOut&) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = kTimedOut;
  }
  return status_;
}

int ChildProcess::stop(std::chrono::milliseconds timeout) {
  signal(SIGTERM);
  return wait(timeout);
}

std::string ChildProcess::stdout_text() const {
  return text_of(stdout_path_);
}

std::string ChildProcess::stderr_text() const {
  return text_of(stderr_path_);
}

// Re-reads the whole output file on each poll; a child that ends before writing a newline gives an
// empty line.
std::string ChildProcess::first_line(std::chrono::milliseconds timeout, const std::string& what) {
  std::string out;
  wait_until(
      [&] {
        out = stdout_text();
        return out.find('\n') != std::string::npos || !running();
      },
      timeout, what);
  const auto end = out.find('\n');
  return end == std::string::npos ? "" : out.substr(0, end);
}

}  // namespace qb::test
