// Start-up of the backend served on loopback (the development host): the sound
// layers of the desktop, setup_app, then the HTTP host until a stop signal.
#pragma once

#include "lib/setup.h"

namespace qb {

// Prints "listening http://127.0.0.1:PORT token=TOKEN" once bound. Returns the
// process status: 101 after a start-up failure (with "Quibbet failed to start: "
// and the error on standard error), else 0.
int serve_over_http(SetupOptions options, int port);

}  // namespace qb
