#include "host/http_host.h"

#include <httplib.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <utility>

#include "base/channel.h"
#include "base/json_write.h"
#include "host/bounded_http_server.h"
#include "host/connection_threads.h"
#include "host/http_page_routes.h"
#include "lib/dispatch.h"
#include "platform/audio_device.h"

namespace qb {
namespace {

std::string random_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token.push_back(kHex[device() & 0xF]);
  return token;
}

// The whole value against the token, in time that does not depend on where
// they differ. A value with a NUL or anything after the token is refused.
bool same_token(std::string_view given, std::string_view expected) {
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0;
}

// The one value of a header or query parameter as sent, NULs included (the
// library's own getters stop at the first NUL); nullopt when it is missing or
// given more than once.
template <typename Map>
std::optional<std::string_view> only_value(const Map& map, const std::string& key) {
  auto [first, last] = map.equal_range(key);
  if (first == last || std::next(first) != last) return std::nullopt;
  return std::string_view(first->second);
}

bool token_header_ok(const httplib::Request& req, const std::string& token) {
  auto given = only_value(req.headers, "X-Quibbet-Token");
  return given && same_token(*given, token);
}

// Far more than any command's arguments; a larger body is refused unread.
constexpr std::size_t kMostBodyBytes = 1024 * 1024;
// What a client may take to send a request: a browser's head is a few KiB
// and arrives at once, a body of the bound takes milliseconds on loopback.
// The head time is also how long an idle connection stays open.
constexpr RequestBounds kRequestBounds{.head_time = std::chrono::seconds(5),
                                       .most_head_bytes = 64 * 1024,
                                       .body_time = std::chrono::seconds(10),
                                       .most_body_bytes = kMostBodyBytes};
// Each event stream holds a connection thread for as long as it is open.
constexpr std::size_t kMostEventStreams = 64;
// Connections served at once, well above the event streams, so commands
// always find one; up to 128 more wait for a thread, and any beyond are
// refused. Together they stay within the usual limit of 1024 descriptors.
constexpr ConnectionThreads::Limits kConnectionLimits{.most_threads = 512, .most_waiting = 128};

// A page elsewhere can rebind its own name to 127.0.0.1 and so reach this
// host as if from the same site; its requests still carry that name.
bool host_header_ok(const httplib::Request& req, int port) {
  auto given = only_value(req.headers, "Host");
  if (!given) return false;
  std::string suffix = ":" + std::to_string(port);
  if (!given->ends_with(suffix)) return false;
  std::string_view name = given->substr(0, given->size() - suffix.size());
  return name == "127.0.0.1" ||
         (name.size() == 9 && ::strncasecmp(name.data(), "localhost", 9) == 0);
}

void refuse(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(json::quoted(text), "application/json");
}

// A refusal sent before the body was read. The connection must then close,
// or the unread body would be taken for the next request; the library closes
// it when the content cannot be completed, so the provider writes the whole
// text and then reports that.
void refuse_and_close(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  auto body = std::make_shared<std::string>(json::quoted(text));
  res.set_header("Connection", "close");
  res.set_content_provider(body->size(), "application/json",
                           [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             sink.write(body->data() + offset, length);
                             return false;
                           });
}

// One connected event stream: the messages not yet written to it.
struct EventClient {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> pending;
  bool closed = false;
};

// What the main thread answers a command with.
struct Answer {
  int status;
  std::string json;
};

// A command from the page, or a task another thread handed the main thread.
// A command dropped unanswered (the host stopped) closes its reply channel.
struct Job {
  CommandCall call;
  Sender<Answer> reply;
  std::function<void()> task;
};

Answer answer_for(const CommandCall& call, std::optional<CommandReply> reply) {
  if (!reply) return {404, json::quoted(not_found_text(call.name))};
  return {reply->ok ? 200 : 400, std::move(reply->json)};
}

constexpr std::string_view kStoppedText = "The development host is stopping";

}  // namespace

struct HttpHost::Impl {
  BoundedHttpServer server{kRequestBounds};
  int port = 0;
  std::string token = random_token();
  Sender<std::shared_ptr<Job>> jobs;
  Receiver<std::shared_ptr<Job>> job_queue;
  std::mutex clients_mutex;
  std::list<std::shared_ptr<EventClient>> clients;
  std::thread server_thread;
  std::shared_ptr<AudioLayer> devices;
};

HttpHost::HttpHost() : impl_(std::make_unique<Impl>()) {
  auto [sender, receiver] = make_channel<std::shared_ptr<Job>>();
  impl_->jobs = std::move(sender);
  impl_->job_queue = std::move(receiver);
  Impl* impl = impl_.get();
  impl->server.new_task_queue = [] { return new ConnectionThreads(kConnectionLimits); };

  // Runs once the head is in, before any body is read: the addressed host,
  // the token of a command, then the announced size and coding, whatever the
  // route.
  impl->server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    using Handled = httplib::Server::HandlerResponse;
    if (!host_header_ok(req, impl->port)) {
      std::string port = std::to_string(impl->port);
      refuse_and_close(
          res, 421,
          "This host answers only requests to 127.0.0.1:" + port + " or localhost:" + port);
      return Handled::Handled;
    }
    if (req.method == "POST" && req.path.starts_with("/invoke/") &&
        !token_header_ok(req, impl->token)) {
      refuse_and_close(res, 403, "forbidden");
      return Handled::Handled;
    }
    if (req.get_header_value<std::uint64_t>("Content-Length") > kMostBodyBytes) {
      refuse_and_close(res, 413, "The request body is larger than 1 MiB");
      return Handled::Handled;
    }
    // The library would unpack it, to whatever size, before a route sees it.
    if (req.has_header("Content-Encoding") &&
        ::strcasecmp(req.get_header_value("Content-Encoding").c_str(), "identity") != 0) {
      refuse_and_close(res, 415, "A compressed request body is not accepted");
      return Handled::Handled;
    }
    return Handled::Unhandled;
  });

  impl->server.Post(R"(/invoke/(.*))",
                    [impl, this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& read_body) {
                      // A chunked body has no length to check first: reading it
                      // stops once it passes the bound.
                      std::string body;
                      bool too_large = false;
                      bool complete = read_body([&](const char* data, std::size_t length) {
                        too_large = body.size() + length > kMostBodyBytes;
                        if (!too_large) body.append(data, length);
                        return !too_large;
                      });
                      if (too_large) {
                        refuse_and_close(res, 413, "The request body is larger than 1 MiB");
                        return;
                      }
                      if (!complete) {
                        refuse_and_close(res, 400, "The request body did not arrive whole");
                        return;
                      }
                      auto job = std::make_shared<Job>();
                      job->call.name = req.matches[1];
                      job->call.host = this;
                      job->call.devices = impl->devices.get();
                      if (body.empty()) {
                        job->call.arguments = json::Value::object();
                      } else {
                        auto parsed = json::Value::parse(body, nullptr, /*allow_exceptions=*/false);
                        if (parsed.is_discarded()) {
                          job->call.arguments = RawBytes{std::move(body)};
                        } else {
                          job->call.arguments = std::move(parsed);
                        }
                      }
                      auto [reply, answer] = make_channel<Answer>();
                      job->reply = std::move(reply);
                      std::optional<Answer> got;
                      if (impl->jobs.send(std::move(job))) got = answer.recv();
                      if (!got) got = Answer{503, json::quoted(kStoppedText)};
                      res.status = got->status;
                      res.set_content(got->json, "application/json");
                    });

  impl->server.Get("/events", [impl](const httplib::Request& req, httplib::Response& res) {
    auto given = only_value(req.params, "token");
    if (!given || !same_token(*given, impl->token)) {
      res.status = 403;
      return;
    }
    auto client = std::make_shared<EventClient>();
    {
      std::lock_guard lock(impl->clients_mutex);
      if (impl->clients.size() >= kMostEventStreams) {
        refuse(res, 503, "Too many event streams are open");
        return;
      }
      impl->clients.push_back(client);
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(client->mutex);
          // A comment line now and then notices a client that went away.
          client->ready.wait_for(lock, std::chrono::seconds(1),
                                 [&] { return !client->pending.empty() || client->closed; });
          if (client->closed) return false;
          std::string chunk = client->pending.empty() ? ": keep-alive\n\n" : "";
          while (!client->pending.empty()) {
            chunk += client->pending.front();
            client->pending.pop_front();
          }
          lock.unlock();
          return sink.write(chunk.data(), chunk.size());
        },
        [impl, client](bool) {
          std::lock_guard lock(impl->clients_mutex);
          impl->clients.remove(client);
        });
  });

  add_page_routes(impl->server);
}

HttpHost::~HttpHost() {
  stop();
  if (impl_->server_thread.joinable()) impl_->server_thread.join();
}

Result<int> HttpHost::bind(int port) {
  int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                        : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) return fail("Could not listen on 127.0.0.1:" + std::to_string(port));
  impl_->server.set_listen_backlog(static_cast<int>(kConnectionLimits.most_threads));
  impl_->port = bound;
  return bound;
}

const std::string& HttpHost::token() const {
  return impl_->token;
}

void HttpHost::run(AppState& state) {
  impl_->server_thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (auto job = impl_->job_queue.recv()) {
    if (!*job) break;  // stop() posts an empty job
    if ((*job)->task) {
      (*job)->task();
      continue;
    }
    (*job)->reply.send(answer_for((*job)->call, dispatch_command(state, (*job)->call)));
  }
  // Nothing runs the commands from here on: the queued ones are dropped, which
  // answers their connections (503), and a later one is refused the same way.
  impl_->job_queue.reset();
}

void HttpHost::stop() {
  impl_->server.stop();
  {
    std::lock_guard lock(impl_->clients_mutex);
    for (auto& client : impl_->clients) {
      std::lock_guard client_lock(client->mutex);
      client->closed = true;
      client->ready.notify_all();
    }
  }
  impl_->jobs.send(nullptr);
}

void HttpHost::emit(std::string_view event, std::string payload_json) {
  std::string message = "event: " + std::string(event) + "\ndata: " + payload_json + "\n\n";
  std::lock_guard lock(impl_->clients_mutex);
  for (auto& client : impl_->clients) {
    std::lock_guard client_lock(client->mutex);
    client->pending.push_back(message);
    client->ready.notify_all();
  }
}

void HttpHost::set_device_layer(std::shared_ptr<AudioLayer> layer) {
  impl_->devices = std::move(layer);
}

void HttpHost::dispatch(std::function<void()> task) {
  auto job = std::make_shared<Job>();
  job->task = std::move(task);
  impl_->jobs.send(std::move(job));
}

// There is no window to keep on top.
Result<> HttpHost::set_always_on_top(bool /*on_top*/) {
  return {};
}

}  // namespace qb
