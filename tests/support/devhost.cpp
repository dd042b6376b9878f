/*
 * Launches the devhost binary through ChildProcess, reads its port and token from the first output
 * line, and sends POST requests carrying the token to it over loopback. listen_events starts a
 * reader thread on a long-lived GET /events. That thread splits the stream into event blocks and
 * appends named events to state it shares with the test thread under a mutex, waking any waiters.
 * stop() ends the process first, then breaks and joins the reader, and the destructor calls it.
 */
#include "support/devhost.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/wait.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// Start-up includes the first load of the CPU back-end; a loaded machine is slow.
constexpr auto kStartWait = 60s;
constexpr auto kStopWait = 10s;

// Puts the devhost binary's path before its arguments; a launcher's words go in front of that.
std::vector<std::string> devhost_argv(std::vector<std::string> args) {
  args.insert(args.begin(), QB_DEVHOST_PATH);
  return args;
}

}  // namespace

// Held by shared_ptr so the reader thread keeps its own reference for as long as it runs.
struct Devhost::EventState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<ServerEvent> events;
  std::unique_ptr<httplib::Client> client;
  std::thread reader;
  std::atomic<bool> stopping{false};
};

Devhost::Devhost(const std::filesystem::path& data_dir, std::vector<std::string> extra_args,
                 std::vector<std::string> extra_env, std::vector<std::string> launcher) {
  std::vector<std::string> args = {"--data-dir", data_dir.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<std::string> argv = devhost_argv(std::move(args));
  argv.insert(argv.begin(), launcher.begin(), launcher.end());
  process_ = std::make_unique<ChildProcess>(
      std::move(argv), EnvironmentChange{.set = std::move(extra_env)}, output_ / "devhost");
  // The first line announces the address; a devhost that ends first never started.
  first_line_ = process_->first_line(kStartWait, "the devhost's first line");
  std::smatch match;
  static const std::regex kLine(R"(listening http://127\.0\.0\.1:(\d+) token=([0-9a-f]{32}))");
  // When the line doesn't match, port_ stays 0 and started() is false.
  if (std::regex_match(first_line_, match, kLine)) {
    port_ = std::stoi(match[1]);
    token_ = match[2];
  }
}

Devhost::~Devhost() {
  stop();
}

HttpAnswer Devhost::invoke(const std::string& encoded_name, const std::string& body,
                           const std::string* token_override) const {
  // Opens a fresh connection for each call; a status of 0 means no HTTP answer arrived, and the
  // error is in the body.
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
          // Called once the answer's head is in, which releases listen_events.
          promise.set_value();
          announced = true;
          return true;
        },
        [&](const char* data, std::size_t length) {
          buffer.append(data, length);
          std::size_t end;
          // Each block ends at a blank line; within it, "event: " and "data: " lines set the name
          // and data, and a later line of either kind replaces an earlier one.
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
            // Blocks without an event name are skipped.
            if (event.name.empty()) continue;
            event.arrived = std::chrono::steady_clock::now();
            std::lock_guard lock(state->mutex);
            state->events.push_back(std::move(event));
            state->arrived.notify_all();
          }
          // Returning false ends the receive once stop() has begun.
          return !state->stopping.load();
        });
    // A request that fails before any head arrives still releases the waiting caller.
    if (!announced) promise.set_value();
  });
  // The host registers the stream before it answers, so once the answer's
  // head is here no later event can be missed.
  if (connected_future.wait_for(kStartWait) != std::future_status::ready) {
    throw WaitTimedOut("the devhost's event stream did not answer within 60 s");
  }
}

// Valid only after listen_events and before stop, while events_ is set.
std::vector<ServerEvent> Devhost::events() const {
  std::lock_guard lock(events_->mutex);
  return events_->events;
}

std::vector<ServerEvent> Devhost::wait_for_events(
    const std::function<bool(const std::vector<ServerEvent>&)>& done,
    std::chrono::milliseconds timeout, const std::string& what) {
  std::unique_lock lock(events_->mutex);
  // The predicate is checked at once and after each notify, so events that are already in count.
  if (!events_->arrived.wait_for(lock, timeout, [&] { return done(events_->events); })) {
    throw WaitTimedOut("waited " + std::to_string(timeout.count()) + " ms for " + what + "; " +
                       std::to_string(events_->events.size()) + " other events came");
  }
  return events_->events;
}

// client->stop() unblocks the reader's Get so the join can finish. Resetting events_ makes a
// second stop(), as from the destructor, skip the stream part, and the process part then only
// returns the recorded status.
int Devhost::stop() {
  int status = process_->stop(kStopWait);
  if (events_) {
    events_->stopping = true;
    if (events_->client) events_->client->stop();
    if (events_->reader.joinable()) events_->reader.join();
    events_.reset();
  }
  return status;
}

int Devhost::wait_exit(std::chrono::milliseconds timeout) {
  return process_->wait(timeout);
}

std::string Devhost::stderr_text() const {
  return process_->stderr_text();
}

// The output files go in a temporary folder of this call, and nothing waits for a first line, so a
// devhost that fails at once is still reported.
ExitResult run_devhost_to_exit(std::vector<std::string> args, std::vector<std::string> extra_env,
                               std::chrono::milliseconds timeout) {
  TempDir output;
  ChildProcess process(devhost_argv(std::move(args)), {.set = std::move(extra_env)},
                       output / "devhost");
  int status = process.wait(timeout);
  return {status, process.stderr_text(), process.stdout_text()};
}

}  // namespace qb::test
