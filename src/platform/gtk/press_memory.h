// Keeps a widget's last button press, so that a window move can start from the
// real press event when the page asks for it later.
#pragma once

#include <gtk/gtk.h>

namespace qb {

class PressMemory {
 public:
  PressMemory() = default;
  ~PressMemory();
  PressMemory(const PressMemory&) = delete;
  PressMemory& operator=(const PressMemory&) = delete;

  // Watches `widget`'s presses; the memory must outlive the widget's signals.
  void watch(GtkWidget* widget);
  // Starts a window-manager move of `window` from the last press of the left
  // button; false when there is none. A press already released starts no
  // move: the window manager would hold the pointer until the next click.
  bool begin_move_drag(GtkWindow* window) const;

 private:
  static gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_release(GtkWidget* widget, GdkEventButton* event, gpointer self);
  GdkEvent* last_press_ = nullptr;
  bool released_ = false;
};

}  // namespace qb
