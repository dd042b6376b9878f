/*
 * Reads a test program's command line into setup options and, when the program takes one, a port.
 * Any bad argument prints a message and the usage line and exits.
 */
#include "host/test_options.h"

#include <cstdlib>
#include <string>

#include "base/stderr_line.h"

namespace qb {
namespace {

[[noreturn]] void usage_error(std::string_view program, bool takes_port,
                              const std::string& message) {
  write_stderr_line(std::string(program) + ": " + message);
  write_stderr_line("usage: " + std::string(program) + " --data-dir DIR " +
                    (takes_port ? "[--port N] " : "") +
                    "[--model-base-url URL] [--ca-file FILE] [--recognition-script FILE]");
  // Exits with status 2 after two lines on standard error: the specific problem, then the usage
  // text, which lists --port only when the program takes one.
  std::exit(2);
}

}  // namespace

TestOptions read_test_options(int argc, char** argv, std::string_view program, bool takes_port) {
  TestOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the next argument as this option's value; an option with nothing after it ends the
    // program.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(program, takes_port, arg + " needs a value");
      return argv[++i];
    };
    // Repeated options are not rejected, and the last value wins.
    if (arg == "--data-dir") {
      options.setup.data_dir = value();
    } else if (arg == "--model-base-url") {
      options.setup.model_base_url = value();
    } else if (arg == "--ca-file") {
      options.setup.model_ca_file = value();
    } else if (arg == "--recognition-script") {
      options.setup.recognition_script = value();
    } else if (takes_port && arg == "--port") {
      // std::atoi gives 0 for text that is not a number, such as "--port abc".
      options.port = std::atoi(value().c_str());
    } else {
      usage_error(program, takes_port, "unknown option " + arg);
    }
  }
  // The check runs only after every argument is read, so --data-dir may come anywhere on the line.
  if (!options.setup.data_dir) usage_error(program, takes_port, "--data-dir is required");
  return options;
}

}  // namespace qb
