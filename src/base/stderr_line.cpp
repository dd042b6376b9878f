#include "base/stderr_line.h"

#include <cstdio>
#include <string>

namespace qb {

void write_stderr_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  // stderr is unbuffered: one fwrite is one write.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace qb
