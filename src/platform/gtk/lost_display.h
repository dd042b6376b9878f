// The end of the display connection (the X server ends at logout, or
// crashes). GDK's own handler ends the process at once, so whatever must
// happen first is registered here.
#pragma once

#include <functional>

namespace qb {

// Call after GTK has opened the display. `handler` runs on the thread that
// found the connection gone; it must not call GTK (every call would need the
// display) and must end the process itself. Only an X11 display reports it;
// on Wayland GDK ends the process without asking.
void on_lost_display(std::function<void()> handler);

}  // namespace qb
