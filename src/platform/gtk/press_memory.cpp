/*
 * Remembers a widget's latest button press so that a window move can start from it later: on_press
 * keeps a copy of each press, on_release marks it released, and begin_move_drag passes the kept
 * press's button, root position and time to the window manager.
 */
#include "platform/gtk/press_memory.h"

namespace qb {

PressMemory::~PressMemory() {
  if (last_press_) gdk_event_free(last_press_);
}

void PressMemory::watch(GtkWidget* widget) {
  // Without these masks the widget gets no press or release events for the handlers below.
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(widget, "button-release-event", G_CALLBACK(on_release), this);
}

gboolean PressMemory::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<PressMemory*>(data);
  if (self->last_press_) gdk_event_free(self->last_press_);
  // The signal's event is valid only during the signal, so a copy is kept; the next press or the
  // destructor frees it.
  self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  self->released_ = false;
  return FALSE;  // the page still gets the press
}

gboolean PressMemory::on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<PressMemory*>(data);
  if (self->last_press_ && self->last_press_->button.button == event->button) {
    self->released_ = true;
  }
  return FALSE;
}

bool PressMemory::begin_move_drag(GtkWindow* window) const {
  if (!last_press_) return false;
  const auto& press = last_press_->button;
  // Only a single primary press counts; the press of a double-click has another event type.
  if (press.type != GDK_BUTTON_PRESS || press.button != GDK_BUTTON_PRIMARY) return false;
  if (released_) return true;
  gtk_window_begin_move_drag(window, static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  return true;
}

}  // namespace qb
