#include "support/devhost.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace qb::test {
namespace {

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& x : extra) {
      if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const auto& x : extra) {
    if (x.back() != '=') env.push_back(x);  // "NAME=" removes NAME
  }
  return env;
}

int spawn(std::vector<std::string> argv, const std::vector<std::string>& extra_env, int stdout_fd,
          const std::filesystem::path& stderr_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  auto env = environment_with(extra_env);
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  return pid;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

int wait_for(int pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    int rc = waitpid(pid, &status, WNOHANG);
    if (rc == pid) return decode_status(status);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2000;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::filesystem::path temp_stderr_path() {
  static std::atomic<int> counter{0};
  return std::filesystem::temp_directory_path() /
         ("quibbet-devhost-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".err");
}

}  // namespace

struct Devhost::EventState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<ServerEvent> events;
  std::unique_ptr<httplib::Client> client;
  std::thread reader;
  std::atomic<bool> stopping{false};
};

Devhost::Devhost(const std::filesystem::path& data_dir, std::vector<std::string> extra_args,
                 std::vector<std::string> extra_env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {QB_DEVHOST_PATH, "--data-dir", data_dir.string()};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  stderr_path_ = temp_stderr_path();
  pid_ = spawn(argv, extra_env, fds[1], stderr_path_);
  close(fds[1]);
  // The first line announces the address; read it byte by byte so nothing after it is lost.
  FILE* out = fdopen(fds[0], "r");
  char line[512] = {};
  if (out && std::fgets(line, sizeof line, out)) first_line_ = line;
  if (out) fclose(out);
  if (!first_line_.empty() && first_line_.back() == '\n') first_line_.pop_back();
  std::smatch match;
  static const std::regex kLine(R"(listening http://127\.0\.0\.1:(\d+) token=([0-9a-f]{32}))");
  if (std::regex_match(first_line_, match, kLine)) {
    port_ = std::stoi(match[1]);
    token_ = match[2];
  }
}

Devhost::~Devhost() {
  stop();
  std::error_code ec;
  std::filesystem::remove(stderr_path_, ec);
}

HttpAnswer Devhost::invoke(const std::string& encoded_name, const std::string& body,
                           const std::string* token_override) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(120, 0);
  httplib::Headers headers = {{"X-Quibbet-Token", token_override ? *token_override : token_}};
  auto res = client.Post(("/invoke/" + encoded_name).c_str(), headers, body, "application/json");
  if (!res) return {0, "no response: " + httplib::to_string(res.error())};
  return {res->status, res->body};
}

void Devhost::listen_events() {
  events_ = std::make_shared<EventState>();
  auto state = events_;
  state->client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  state->client->set_read_timeout(600, 0);
  std::string path = "/events?token=" + token_;
  std::promise<void> connected;
  auto connected_future = connected.get_future();
  state->reader = std::thread([state, path, promise = std::move(connected)]() mutable {
    std::string buffer;
    bool announced = false;
    state->client->Get(
        path.c_str(),
        [&](const httplib::Response&) {
          promise.set_value();
          announced = true;
          return true;
        },
        [&](const char* data, std::size_t length) {
          buffer.append(data, length);
          std::size_t end;
          while ((end = buffer.find("\n\n")) != std::string::npos) {
            std::string block = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            ServerEvent event;
            std::size_t pos = 0;
            while (pos < block.size()) {
              std::size_t nl = block.find('\n', pos);
              std::string line =
                  block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
              pos = nl == std::string::npos ? block.size() : nl + 1;
              if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
              if (line.rfind("data: ", 0) == 0) event.data = line.substr(6);
            }
            if (event.name.empty()) continue;
            event.arrived = std::chrono::steady_clock::now();
            std::lock_guard lock(state->mutex);
            state->events.push_back(std::move(event));
            state->arrived.notify_all();
          }
          return !state->stopping.load();
        });
    if (!announced) promise.set_value();
  });
  // The host registers the stream before it answers, so once the answer's
  // head is here no later event can be missed.
  connected_future.wait_for(std::chrono::seconds(60));
}

std::vector<ServerEvent> Devhost::events(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(events_->mutex);
  events_->arrived.wait_for(lock, timeout, [&] { return events_->events.size() >= count; });
  return events_->events;
}

int Devhost::stop() {
  int status = -3000;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    status = wait_for(pid_, std::chrono::seconds(10));
    pid_ = -1;
  }
  if (events_) {
    events_->stopping = true;
    if (events_->client) events_->client->stop();
    if (events_->reader.joinable()) events_->reader.join();
    events_.reset();
  }
  return status;
}

int Devhost::wait_exit(std::chrono::milliseconds timeout) {
  int status = wait_for(pid_, timeout);
  pid_ = -1;
  return status;
}

std::string Devhost::stderr_text() const {
  try {
    return read_file(stderr_path_);
  } catch (...) {
    return "";
  }
}

ExitResult run_devhost_to_exit(std::vector<std::string> args, std::vector<std::string> extra_env,
                               std::chrono::milliseconds timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  args.insert(args.begin(), QB_DEVHOST_PATH);
  auto err_path = temp_stderr_path();
  int pid = spawn(args, extra_env, fds[1], err_path);
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = wait_for(pid, timeout);
  std::string err;
  try {
    err = read_file(err_path);
  } catch (...) {
  }
  std::filesystem::remove(err_path);
  return {status, err, out};
}

}  // namespace qb::test
