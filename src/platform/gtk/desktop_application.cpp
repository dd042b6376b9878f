#include "platform/gtk/desktop_application.h"

#include <string>
#include <utility>

#include "base/stderr_line.h"

namespace qb {

DesktopApplication::DesktopApplication(const std::string& application_id) {
  application_ = gtk_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // Asks the desktop's session manager to tell us of a logout (query-end).
  g_object_set(application_, "register-session", TRUE, nullptr);
  g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     auto* desktop = static_cast<DesktopApplication*>(self);
                     if (desktop->activate_) desktop->activate_();
                   }),
                   this);
  g_signal_connect(application_, "query-end", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                     auto* desktop = static_cast<DesktopApplication*>(self);
                     if (desktop->query_end_) desktop->query_end_();
                   }),
                   this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    // The bus refused the name: nothing to hand over to, so this copy runs.
    write_stderr_line(std::string("[desktop] ") + error->message);
    g_error_free(error);
    return;
  }
  if (g_application_get_is_remote(G_APPLICATION(application_))) {
    handed_over_ = true;
    // Sends the activation to the running copy and waits until it is out.
    g_application_run(G_APPLICATION(application_), 0, nullptr);
  }
}

DesktopApplication::~DesktopApplication() {
  g_object_unref(application_);
}

void DesktopApplication::on_activate(std::function<void()> handler) {
  activate_ = std::move(handler);
}

void DesktopApplication::on_query_end(std::function<void()> handler) {
  query_end_ = std::move(handler);
}

}  // namespace qb
