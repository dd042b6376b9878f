// Quibbet. Until the window shell is in place the program serves its page
// interface on loopback, like the development host, from the user's own data folder.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "lib/setup.h"
#include "host/http_host.h"
#include "platform/pulse_audio.h"
#include "platform/sound_file.h"

int main() {
  setenv("GGML_NO_BACKTRACE", "1", 0);
  qb::HttpHost host;
  qb::SetupOptions options;
  options.audio = qb::make_pulse_audio_layer();
  options.decoder = qb::make_sound_file_decoder();
  host.set_device_layer(options.audio);
  auto state = qb::setup_app(options);
  if (!state) {
    std::cerr << "Quibbet failed to start: " << state.error().outermost() << std::endl;
    return 101;
  }
  auto bound = host.bind(0);
  if (!bound) {
    std::cerr << "Quibbet failed to start: " << bound.error().outermost() << std::endl;
    return 101;
  }
  std::printf("listening http://127.0.0.1:%d token=%s\n", *bound, host.token().c_str());
  std::fflush(stdout);
  host.run(state->get());
  return 0;
}
