#include "host/http_host.h"

#include <httplib.h>

#include <atomic>
#include <deque>
#include <future>
#include <list>
#include <random>

#include "host/http_page_routes.h"
#include "lib/channel.h"
#include "lib/dispatch.h"
#include "lib/json_write.h"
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

bool same_token(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return diff == 0;
}

// One connected event stream: the messages not yet written to it.
struct EventClient {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> pending;
  bool closed = false;
};

// A command from the page, or a task another thread handed the main thread.
struct Job {
  CommandCall call;
  std::promise<std::optional<CommandReply>> reply;
  std::function<void()> task;
};

}  // namespace

struct HttpHost::Impl {
  httplib::Server server;
  std::string token = random_token();
  Sender<std::shared_ptr<Job>> jobs;
  Receiver<std::shared_ptr<Job>> job_queue;
  std::mutex clients_mutex;
  std::list<std::shared_ptr<EventClient>> clients;
  std::atomic<bool> always_on_top{false};
  std::thread server_thread;
  std::shared_ptr<AudioLayer> devices;
};

HttpHost::HttpHost() : impl_(std::make_unique<Impl>()) {
  auto [sender, receiver] = make_channel<std::shared_ptr<Job>>();
  impl_->jobs = std::move(sender);
  impl_->job_queue = std::move(receiver);
  Impl* impl = impl_.get();
  // Event streams each hold a worker for as long as they are open.
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(32); };

  impl->server.Post(
      R"(/invoke/(.*))", [impl, this](const httplib::Request& req, httplib::Response& res) {
        if (!same_token(req.get_header_value("X-Quibbet-Token"), impl->token)) {
          res.status = 403;
          res.set_content(json::quoted("forbidden"), "application/json");
          return;
        }
        auto job = std::make_shared<Job>();
        job->call.name = req.matches[1];
        job->call.host = this;
        job->call.devices = impl->devices.get();
        if (req.body.empty()) {
          job->call.arguments = json::Value::object();
        } else {
          auto parsed = json::Value::parse(req.body, nullptr, /*allow_exceptions=*/false);
          if (parsed.is_discarded()) {
            job->call.arguments = RawBytes{req.body};
          } else {
            job->call.arguments = std::move(parsed);
          }
        }
        auto answer = job->reply.get_future();
        std::string name = job->call.name;
        if (!impl->jobs.send(job)) {
          res.status = 503;
          return;
        }
        std::optional<CommandReply> reply = answer.get();
        if (!reply) {
          res.status = 404;
          res.set_content(json::quoted(not_found_text(name)), "application/json");
        } else {
          res.status = reply->ok ? 200 : 400;
          res.set_content(reply->json, "application/json");
        }
      });

  impl->server.Get("/events", [impl](const httplib::Request& req, httplib::Response& res) {
    if (!same_token(req.get_param_value("token"), impl->token)) {
      res.status = 403;
      return;
    }
    auto client = std::make_shared<EventClient>();
    {
      std::lock_guard lock(impl->clients_mutex);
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
  return bound;
}

const std::string& HttpHost::token() const {
  return impl_->token;
}

void HttpHost::run(AppState* state) {
  impl_->server_thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (auto job = impl_->job_queue.recv()) {
    if (!*job) break;  // stop() posts an empty job
    if ((*job)->task) {
      (*job)->task();
      continue;
    }
    (*job)->reply.set_value(dispatch_command(state, (*job)->call));
  }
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

Result<> HttpHost::set_always_on_top(bool on_top) {
  impl_->always_on_top = on_top;
  return {};
}

}  // namespace qb
