// Figures of the shell's event path: an event from `emit` on a backend thread
// until the page's handlers have run, with the real shell and page in this
// process under a private X server. The page's clock is too coarse for this,
// so the time is taken in the UI process: once the page's bridge has handed
// the event to its handlers, the page posts the event's number back through a
// message handler of the bench's own. Each figure therefore also holds that
// one page-to-UI message, about half an invoke round trip.
//   quibbet_window_event_bench [events, default 2000]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "host/app_context.h"
#include "host/window_shell.h"
#include "lib/setup.h"
#include "platform/gtk/script_messages.h"
#include "platform/pulse_audio.h"
#include "platform/sound_file.h"
#include "support/pulse_server.h"
#include "support/sparse_model.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "window/window_program_driver.h"
#include "window/x_session.h"

namespace qb::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::percentile;

// Wraps the bridge's entry point: after the page's handlers ran, each event
// that carries a bench number sends it back.
constexpr const char* kEchoScript = R"((() => {
  const deliver = window.__quibbetEvents;
  window.__quibbetEvents = (batch) => {
    deliver(batch);
    for (const message of batch) {
      const n = message.payload && message.payload.bench;
      if (typeof n === "number") window.webkit.messageHandlers.bench.postMessage(n);
    }
  };
  return true;
})())";

class Echoes {
 public:
  void arrived(int n) {
    std::lock_guard lock(mutex_);
    last_ = n;
    at_ = Clock::now();
    changed_.notify_all();
  }
  // When `n` came back, or nothing within `limit`.
  std::optional<Clock::time_point> wait_for(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return last_ == n; })) return std::nullopt;
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int last_ = -2;
  Clock::time_point at_;
};

struct Bench {
  Echoes echoes;
  std::atomic<bool> wrapped{false};
};

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child && !found; child = child->next) {
    found = find_view(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

WebKitWebView* the_view() {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window && !found; window = window->next) {
    found = find_view(GTK_WIDGET(window->data));
  }
  g_list_free(windows);
  return found;
}

// On the main loop, before the page loads: the echo handler, and the wrapper
// once the page's module has run.
void hook_view(Bench& bench) {
  WebKitWebView* view = the_view();
  if (!view) throw std::runtime_error("the shell has no web view");
  register_script_messages(webkit_web_view_get_user_content_manager(view), "bench",
                           [&bench](std::string json, ScriptReply reply) {
                             bench.echoes.arrived(std::atoi(json.c_str()));
                             reply.resolve_json("null");
                           });
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     webkit_web_view_evaluate_javascript(
                         view, kEchoScript, -1, nullptr, nullptr, nullptr,
                         +[](GObject*, GAsyncResult*, gpointer data) {
                           static_cast<Bench*>(data)->wrapped = true;
                         },
                         data);
                   }),
                   &bench);
}

std::string transcript_payload(int n) {
  return R"({"committed":null,"interim":[{"text":"one two","tile":false}],"bench":)" +
         std::to_string(n) + "}";
}

int measure(WindowShell& shell, Bench& bench, int events) {
  wait_until([&] { return bench.wrapped.load(); }, 120s, "the page to load");
  // Events nobody listens to are not sent: probe until the page listens, a
  // second apart, so that a slow page is not buried under probes.
  wait_until(
      [&] {
        shell.emit("qb://transcript", transcript_payload(-1));
        return bench.echoes.wait_for(-1, 1s).has_value();
      },
      120s, "the page to take an event");

  std::vector<double> took;
  took.reserve(events);
  for (int n = 0; n < events; ++n) {
    const auto sent = Clock::now();
    shell.emit("qb://transcript", transcript_payload(n));
    const auto back = bench.echoes.wait_for(n, 10s);
    if (!back) throw std::runtime_error("event " + std::to_string(n) + " never came back");
    took.push_back(std::chrono::duration<double, std::milli>(*back - sent).count());
    // Paced, as a session's events are: one at a time.
    std::this_thread::sleep_for(3ms);
  }
  std::printf("cores %u\n", std::thread::hardware_concurrency());
  std::printf(
      "event from emit to the page's handlers run (and one message back), %d paced events: "
      "median %.2f ms, p99 %.2f ms, max %.2f ms\n",
      events, percentile(took, 0.5), percentile(took, 0.99), percentile(took, 1.0));
  return 0;
}

int run(int events) {
  TempDir dir;
  PulseServer server;
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  XSession x;
  const std::filesystem::path data = dir / "data";
  install_sparse_model(data);

  auto context = build_app_context();
  if (!context) throw std::runtime_error(context.error().outermost());
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");

  SetupOptions options{.data_dir = data};
  options.audio = make_pulse_audio_layer();
  options.decoder = make_sound_file_decoder();
  WindowShell shell(*context, {});
  shell.set_device_layer(options.audio);

  Bench bench;
  int status = 1;
  std::thread measuring;
  const int loop_status = shell.run([&]() -> Result<std::unique_ptr<AppState>> {
    auto app = setup_app(options);
    if (!app) return app;
    hook_view(bench);
    measuring = std::thread([&] {
      try {
        status = measure(shell, bench, events);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "event bench: %s\n", e.what());
      }
      // Ends the loop as a desktop logout would.
      std::raise(SIGTERM);
    });
    return app;
  });
  if (measuring.joinable()) measuring.join();
  return loop_status == 0 ? status : loop_status;
}

}  // namespace
}  // namespace qb::test

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 2000;
  try {
    return qb::test::run(events);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "event bench: %s\n", e.what());
    return 1;
  }
}
