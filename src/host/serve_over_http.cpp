#include "host/serve_over_http.h"

#include <cstdio>
#include <iostream>
#include <string_view>

#include "host/http_host.h"
#include "platform/pulse_audio.h"
#include "platform/sound_file.h"

namespace qb {
namespace {

int start_failure(std::string_view message) {
  std::cerr << "Quibbet failed to start: " << message << std::endl;
  return 101;
}

}  // namespace

int serve_over_http(SetupOptions options, int port) {
  options.audio = make_pulse_audio_layer();
  options.decoder = make_sound_file_decoder();
  HttpHost host;
  host.set_device_layer(options.audio);
  auto state = setup_app(options);
  if (!state) return start_failure(state.error().outermost());
  auto bound = host.bind(port);
  if (!bound) return start_failure(bound.error().outermost());
  std::printf("listening http://127.0.0.1:%d token=%s\n", *bound, host.token().c_str());
  std::fflush(stdout);
  host.run(state->get());
  return 0;
}

}  // namespace qb
