// Diagnostics: one line to standard error per call, written whole, so lines
// from several threads never interleave.
#pragma once

#include <string_view>

namespace qb {

void write_stderr_line(std::string_view line);

}  // namespace qb
