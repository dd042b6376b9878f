// quibbet-devhost --data-dir DIR [--port N] [--model-base-url URL] [--ca-file FILE]
//                 [--recognition-script FILE]
// The backend behind a loopback HTTP interface, for tests and headless use.
#include <utility>

#include "host/serve_over_http.h"
#include "host/test_options.h"
#include "transcribe/cpu_backend.h"

int main(int argc, char** argv) {
  qb::set_recognition_environment();
  qb::TestOptions options = qb::read_test_options(argc, argv, "quibbet-devhost", true);
  return qb::serve_over_http(std::move(options.setup), options.port);
}
