// Quibbet. Until the window shell is in place the program serves its page
// interface on loopback, like the development host, from the user's own data folder.
#include <cstdlib>

#include "host/serve_over_http.h"

int main() {
  // ggml forks a debugger on a failed assertion unless told not to.
  setenv("GGML_NO_BACKTRACE", "1", 0);
  return qb::serve_over_http(qb::SetupOptions{}, 0);
}
