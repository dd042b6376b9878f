#include "platform/gtk/lost_display.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <utility>

namespace qb {
namespace {

std::function<void()>& lost_display_handler() {
  static std::function<void()> handler;
  return handler;
}

int on_io_error(Display*) {
  if (lost_display_handler()) lost_display_handler()();
  // Xlib ends the process when this returns; the handler should have already.
  std::_Exit(1);
}

}  // namespace

void on_lost_display(std::function<void()> handler) {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  lost_display_handler() = std::move(handler);
  XSetIOErrorHandler(on_io_error);
}

}  // namespace qb
