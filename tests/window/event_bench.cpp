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

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

// Runs before the page's own scripts, in each new document: whatever the page
// installs as the bridge's entry point is wrapped as it is set, so that after
// the page's handlers ran, each event that carries a bench number sends it
// back. (Wrapping it once the load has finished races the page's module.)
constexpr const char* kEchoScript = R"((() => {
  let entry;
  Object.defineProperty(window, "__quibbetEvents", {
    configurable: true,
    get: () => entry,
    set: (deliver) => {
      entry = (batch) => {
        deliver(batch);
        for (const message of batch) {
          const n = message.payload && message.payload.bench;
          if (typeof n === "number") window.webkit.messageHandlers.bench.postMessage(n);
        }
      };
    },
  });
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

// On the main loop, before the page loads: the echo handler and its script.
void hook_view(Bench& bench) {
  WebKitWebView* view = the_view();
  if (!view) throw std::runtime_error("the shell has no web view");
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  register_script_messages(content, "bench", [&bench](std::string json, ScriptReply reply) {
    bench.echoes.arrived(std::atoi(json.c_str()));
    reply.resolve_json("null");
  });
  WebKitUserScript* echo =
      webkit_user_script_new(kEchoScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, echo);
  webkit_user_script_unref(echo);
}

std::string transcript_payload(int n) {
  return R"({"committed":null,"interim":[{"text":"one two","tile":false}],"bench":)" +
         std::to_string(n) + "}";
}

constexpr const char* kStateScript = R"((() => JSON.stringify({
  href: location.href,
  deliver: String(window.__quibbetEvents).slice(0, 60),
  bench: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bench),
  view: (document.getElementById("view") || document.body).innerText.slice(0, 200),
}))())";

// What the page holds, for a bench that fails.
std::string page_state(WindowShell& shell) {
  struct Read {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::string> text;
  };
  auto read = std::make_shared<Read>();
  shell.dispatch([read] {
    webkit_web_view_evaluate_javascript(
        the_view(), kStateScript, -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Read>> read(static_cast<std::shared_ptr<Read>*>(data));
          std::string text = "(the page did not answer)";
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                           result, nullptr)) {
            char* s = jsc_value_to_string(value);
            text = s;
            g_free(s);
            g_object_unref(value);
          }
          std::lock_guard lock((*read)->mutex);
          (*read)->text = text;
          (*read)->done.notify_all();
        },
        new std::shared_ptr<Read>(read));
  });
  std::unique_lock lock(read->mutex);
  if (!read->done.wait_for(lock, 10s, [&] { return read->text.has_value(); })) {
    return "(the main loop did not run the check)";
  }
  return *read->text;
}

int measure(WindowShell& shell, Bench& bench, int events) {
  // Events nobody listens to are not sent: probe until the page has loaded and
  // listens, a second apart, so that a slow page is not buried under probes.
  try {
    wait_until(
        [&] {
          shell.emit("qb://transcript", transcript_payload(-1));
          return bench.echoes.wait_for(-1, 1s).has_value();
        },
        120s, "the page to take an event");
  } catch (const WaitTimedOut& e) {
    throw std::runtime_error(std::string(e.what()) + "; the page: " + page_state(shell));
  }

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
