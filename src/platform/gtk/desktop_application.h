// The program's place in the desktop session: a GtkApplication on the session
// bus under the application id, so that a second start hands over to the
// running copy instead of running beside it, and so that the session manager
// asks the program before a logout ends it. Without a session bus (some
// remote sessions, CI) every start is the running copy and nothing is asked.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace qb {

class DesktopApplication {
 public:
  // Needs GTK initialised. Registers on the session bus at once.
  explicit DesktopApplication(const std::string& application_id);
  ~DesktopApplication();
  DesktopApplication(const DesktopApplication&) = delete;
  DesktopApplication& operator=(const DesktopApplication&) = delete;

  // True when another copy holds the id: it has been asked to show itself,
  // and this one should end.
  bool handed_over() const { return handed_over_; }

  // A later start asked this copy to show itself.
  void on_activate(std::function<void()> handler);
  // The session manager is about to end the session (logout, shut-down).
  void on_query_end(std::function<void()> handler);

 private:
  GtkApplication* application_ = nullptr;
  bool handed_over_ = false;
  std::function<void()> activate_;
  std::function<void()> query_end_;
};

}  // namespace qb
