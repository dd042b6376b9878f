#include "host/window_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_write.h"
#include "base/stderr_line.h"
#include "host/page_events.h"
#include "host/page_message.h"
#include "host/page_origin.h"
#include "host/page_scheme.h"
#include "host/web_process_ends.h"
#include "lib/app_identity.h"
#include "lib/dispatch.h"
#include "lib/mic_commands.h"
#include "lib/session_commands.h"
#include "lib/setup.h"
#include "lib/shutdown.h"
#include "platform/audio_device.h"
#include "platform/gtk/desktop_application.h"
#include "platform/gtk/file_chooser.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/lost_display.h"
#include "platform/gtk/memory_scheme.h"
#include "platform/gtk/press_memory.h"
#include "platform/gtk/question_dialog.h"
#include "platform/gtk/script_messages.h"

namespace qb {
namespace {

constexpr const char* kMessageHandler = "quibbet";
constexpr const char* kOpenDialogTitle = "Open File";
// The status when the display went away under the program, as Xlib's own.
constexpr int kLostDisplayStatus = 1;
// The status once the page was given up because its web process kept ending.
constexpr int kPageLostStatus = 1;

// Runs a task handed over from another thread on the main loop.
gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// The text inside a failure reply (a JSON string).
std::string failure_text(const std::string& reply_json) {
  auto text = json::Value::parse(reply_json, nullptr, /*allow_exceptions=*/false);
  return text.is_string() ? text.get<std::string>() : reply_json;
}

// WebKit's reason for an end of the web process, as the user is told it.
std::string termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the program";
  }
  return "ended";
}

}  // namespace

struct WindowShell::Impl {
  WindowShell* self = nullptr;
  AppContext context;
  WindowShellOptions options;
  GMainLoop* loop = nullptr;
  int status = 0;
  bool ending = false;
  WebProcessEnds web_process_ends;
  // The page's web process kept ending: the page is not loaded again and the
  // program waits for its message to be closed.
  bool page_lost = false;

  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
  PressMemory presses;
  OpenFileDialog file_dialog;
  EventListeners listeners;

  SetupHook setup;
  std::unique_ptr<AppState> state;
  std::shared_ptr<AudioLayer> devices;

  std::mutex events_mutex;
  std::vector<PageEvent> pending_events;

  void build();
  void build_window();
  void start();
  void end();
  void end_on_lost_display();
  void end_level_check();
  void on_web_process_ended(WebKitWebProcessTerminationReason reason);
  void give_up_the_page(const std::string& why);
  void on_page_message(std::string message_json, ScriptReply reply);
  void on_invoke(const InvokeMessage& message, ScriptReply reply);
  void on_shell_message(const ShellMessage& message, ScriptReply reply);
  void flush_events();
};

void WindowShell::Impl::build() {
  // Nothing of the page is kept between runs.
  web_context = webkit_web_context_new_ephemeral();
  register_memory_scheme(web_context, kPageScheme, [this](std::string_view path) {
    return page_response(path, context.content_security_policy);
  });
  if (options.allow_automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(
        web_context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          auto* impl = static_cast<Impl*>(data);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, std::string(kProductName).c_str());
          webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) {
                             return static_cast<Impl*>(d)->view;
                           }),
                           impl);
        }),
        this);
  }

  content_manager = webkit_user_content_manager_new();
  register_script_messages(content_manager, kMessageHandler,
                           [this](std::string message_json, ScriptReply reply) {
                             on_page_message(std::move(message_json), std::move(reply));
                           });

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                      "user-content-manager", content_manager, "settings", settings,
                                      "is-controlled-by-automation",
                                      options.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  const auto* ink = context.window.background_rgba;
  GdkRGBA background{ink[0] / 255.0, ink[1] / 255.0, ink[2] / 255.0, ink[3] / 255.0};
  webkit_web_view_set_background_color(view, &background);

  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                       webkit_policy_decision_use(decision);
                       return TRUE;
                     }
                     // Navigation stays inside the page's scheme; no new windows.
                     bool allowed = false;
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       const char* uri = webkit_uri_request_get_uri(
                           webkit_navigation_action_get_request(navigation));
                       allowed = uri && is_page_uri(uri);
                     }
                     if (allowed) {
                       webkit_policy_decision_use(decision);
                     } else {
                       webkit_policy_decision_ignore(decision);
                     }
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(
      view, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
        webkit_permission_request_deny(request);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(
      view, "query-permission-state",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) -> gboolean {
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // A new document has registered no listeners yet, and
                     // runs no level check: none it did not start stays open.
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       auto* impl = static_cast<Impl*>(data);
                       impl->listeners.clear();
                       impl->end_level_check();
                     }
                   }),
                   this);
  // The page has no menu of its own; WebKit's (Back, Reload, Save Image…)
  // would let a click restart the page in the middle of a session.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        static_cast<Impl*>(data)->on_web_process_ended(reason);
      }),
      this);
  // window.close() from the page closes the window like its close button.
  g_signal_connect(
      view, "close",
      G_CALLBACK(+[](WebKitWebView*, gpointer data) { static_cast<Impl*>(data)->end(); }), this);
  presses.watch(GTK_WIDGET(view));
  build_window();
  on_lost_display([this] { end_on_lost_display(); });
}

void WindowShell::Impl::build_window() {
  const WindowConfig& config = context.window;
  window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, std::string(config.title).c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, config.decorated ? TRUE : FALSE);

  const auto* ink = config.background_rgba;
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", ink[0], ink[1],
                ink[2]);
  auto provider = adopt_gobject(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  auto icon = adopt_gobject(gdk_pixbuf_new_from_data(
      context.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
      kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr));
  gtk_window_set_icon(window, icon.get());

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->end();
                     return TRUE;  // the process ends; the window need not be destroyed first
                   }),
                   this);
}

// Once the loop runs: setup, then the window and its page.
void WindowShell::Impl::start() {
  auto made = setup();
  if (!made) {
    report_start_failure(made.error().outermost());
    status = 101;
    ending = true;
    g_main_loop_quit(loop);
    return;
  }
  state = std::move(*made);
  gtk_widget_show_all(GTK_WIDGET(window));
  webkit_web_view_load_uri(view, kPageUrl);
}

// The window closed or a stop signal came: a running session is stopped and
// stored, then the loop ends.
void WindowShell::Impl::end() {
  if (ending) return;
  ending = true;
  file_dialog.cancel();
  if (state) end_running_session(*state);
  g_main_loop_quit(loop);
}

// The X server went (logout, crash): Xlib is about to end the process, and no
// GTK call can be made any more. The running session is stored first.
void WindowShell::Impl::end_on_lost_display() {
  if (state) end_running_session(*state);
  std::fflush(nullptr);
  ::_exit(kLostDisplayStatus);
}

// The level check belongs to the page that started it: with that page gone
// nothing on screen would say the microphone is open. A running session is
// not touched (the check never captures while one runs).
void WindowShell::Impl::end_level_check() {
  if (state) mic_test_stop(*state);
}

// A crashed or killed web process leaves the window blank, with no title bar
// to close it by, while the session goes on: the page is loaded again, and
// picks the running session up as it does at start. A page that keeps
// stopping would be reloaded for ever, so then it is given up. Ends the
// program caused itself are not the page's fault and are not counted.
void WindowShell::Impl::on_web_process_ended(WebKitWebProcessTerminationReason reason) {
  end_level_check();
  if (ending || page_lost || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const std::string why = termination_text(reason);
  if (web_process_ends.keeps_ending(std::chrono::steady_clock::now())) {
    give_up_the_page(why);
    return;
  }
  write_stderr_line("[window] the page's web process " + why + "; loading the page again");
  webkit_web_view_load_uri(view, kPageUrl);
}

// The running session is stored as the close button stores it, before the
// message goes up: the user may leave it open, or the machine may go down.
void WindowShell::Impl::give_up_the_page(const std::string& why) {
  page_lost = true;
  status = kPageLostStatus;
  write_stderr_line("[window] the page's web process " + why +
                    ", its third end within a minute; not loading the page again");
  file_dialog.cancel();
  const bool stopped = state && session_running(*state);
  if (state) end_running_session(*state);
  std::string detail = "Its web process has ended three times within a minute (the last time it " +
                       why +
                       "), so Quibbet does not load the page again. Quibbet ends when this "
                       "message is closed.";
  if (stopped) detail += " The running session has been stopped.";
  show_error(window, std::string(kProductName), "The page keeps stopping", detail,
             [this] { end(); });
}

void WindowShell::Impl::on_page_message(std::string message_json, ScriptReply reply) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_page_uri(uri)) {
    reply.reject("Messages are accepted from the program's own page only");
    return;
  }
  auto message = parse_page_message(message_json);
  if (!message) {
    reply.reject(message.error().outermost());
    return;
  }
  if (auto* invoke = std::get_if<InvokeMessage>(&*message)) {
    on_invoke(*invoke, std::move(reply));
  } else {
    on_shell_message(std::get<ShellMessage>(*message), std::move(reply));
  }
}

void WindowShell::Impl::on_invoke(const InvokeMessage& message, ScriptReply reply) {
  CommandCall call;
  call.name = message.command;
  call.arguments = message.args;
  call.host = self;
  call.devices = devices.get();
  std::optional<CommandReply> answer = dispatch_command(*state, call);
  if (!answer) {
    reply.reject(not_found_text(message.command));
  } else if (answer->ok) {
    reply.resolve_json(answer->json);
  } else {
    reply.reject(failure_text(answer->json));
  }
}

void WindowShell::Impl::on_shell_message(const ShellMessage& message, ScriptReply reply) {
  auto call = read_shell_call(message);
  if (!call) {
    reply.reject(call.error().outermost());
    return;
  }
  if (auto* listen = std::get_if<ListenCall>(&*call)) {
    if (listen->listen) {
      listeners.listen(listen->event);
    } else {
      listeners.unlisten(listen->event);
    }
    reply.resolve_json("null");
  } else if (auto* operation = std::get_if<WindowCall>(&*call)) {
    switch (operation->operation) {
      case WindowOperation::kMinimize:
        gtk_window_iconify(window);
        break;
      case WindowOperation::kToggleMaximize:
        if (gtk_window_is_maximized(window)) {
          gtk_window_unmaximize(window);
        } else {
          gtk_window_maximize(window);
        }
        break;
      case WindowOperation::kClose:
        reply.resolve_json("null");
        end();
        return;
      case WindowOperation::kStartDragging:
        if (!presses.begin_move_drag(window)) {
          reply.reject("No button press to drag the window from");
          return;
        }
        break;
    }
    reply.resolve_json("null");
  } else if (auto* on_top = std::get_if<AlwaysOnTopCall>(&*call)) {
    (void)self->set_always_on_top(on_top->value);
    reply.resolve_json("null");
  } else if (auto* open = std::get_if<OpenDialogCall>(&*call)) {
    OpenFileOptions options{.title = kOpenDialogTitle, .filters = {}};
    for (const auto& filter : open->filters) {
      options.filters.push_back({filter.name, filter.extensions});
    }
    auto shared = std::make_shared<ScriptReply>(std::move(reply));
    file_dialog.open(window, options, [shared](std::optional<std::string> path) {
      shared->resolve_json(path ? json::quoted(*path) : "null");
    });
  } else if (auto* ask = std::get_if<AskCall>(&*call)) {
    auto shared = std::make_shared<ScriptReply>(std::move(reply));
    ask_yes_no(window, std::string(kProductName), ask->text,
               [shared](bool yes) { shared->resolve_json(yes ? "true" : "false"); });
  }
}

void WindowShell::Impl::flush_events() {
  std::vector<PageEvent> batch;
  {
    std::lock_guard lock(events_mutex);
    batch.swap(pending_events);
  }
  std::erase_if(batch, [this](const PageEvent& event) { return !listeners.listened(event.name); });
  if (batch.empty() || ending || page_lost) return;
  std::string script = event_delivery_script(batch);
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

WindowShell::WindowShell(const AppContext& context, const WindowShellOptions& options)
    : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->context = context;
  impl_->options = options;
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  impl_->build();
}

WindowShell::~WindowShell() {
  if (impl_->window) gtk_widget_destroy(GTK_WIDGET(impl_->window));
  if (impl_->content_manager) g_object_unref(impl_->content_manager);
  if (impl_->web_context) g_object_unref(impl_->web_context);
  g_main_loop_unref(impl_->loop);
}

void WindowShell::join_desktop(DesktopApplication& desktop) {
  desktop.on_activate([impl = impl_.get()] {
    // Before setup the window is about to show anyway.
    if (impl->state && !impl->ending) gtk_window_present(impl->window);
  });
  desktop.on_query_end([impl = impl_.get()] { impl->end(); });
}

void WindowShell::set_device_layer(std::shared_ptr<AudioLayer> layer) {
  impl_->devices = std::move(layer);
}

int WindowShell::run(SetupHook setup) {
  impl_->setup = std::move(setup);
  // A desktop logout, a closing terminal or a plain kill end the program like
  // the close button.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->end();
          return G_SOURCE_CONTINUE;
        },
        impl_.get());
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<Impl*>(data)->start();
        return G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  g_main_loop_run(impl_->loop);
  return impl_->status;
}

void WindowShell::emit(std::string_view event, std::string payload_json) {
  bool first;
  {
    std::lock_guard lock(impl_->events_mutex);
    first = impl_->pending_events.empty();
    impl_->pending_events.push_back({std::string(event), std::move(payload_json)});
  }
  // One delivery takes everything queued by the time it runs.
  if (first) {
    dispatch([impl = impl_.get()] { impl->flush_events(); });
  }
}

Result<> WindowShell::set_always_on_top(bool on_top) {
  gtk_window_set_keep_above(impl_->window, on_top ? TRUE : FALSE);
  return {};
}

void WindowShell::dispatch(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  delete_task);
}

}  // namespace qb
