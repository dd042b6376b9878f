// Readable names for parameterised cases whose data is text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qb::test {

// A test name from a case's text: ASCII letters and digits as they are, a
// space as "_", any other byte as "x" and its hex value; "empty" for "".
// A name of digits alone gets a leading "_" (CMake's test discovery takes such
// names for case indexes and shows the parameter instead).
inline std::string case_name(std::string_view text) {
  if (text.empty()) return "empty";
  std::string name;
  if (text.find_first_not_of("0123456789") == std::string_view::npos) name = "_";
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += static_cast<char>(c);
    } else if (c == ' ') {
      name += '_';
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "x%02X", c);
      name += hex;
    }
  }
  return name;
}

}  // namespace qb::test
