/*
 * Reads the command's output through popen in 4096-byte chunks until end of file; the exit status
 * is discarded.
 */
#include "support/command_output.h"

#include <cstdio>

namespace qb::test {

std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace qb::test
