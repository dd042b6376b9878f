// Trimming of user-given names.
#pragma once

#include <string_view>

namespace qb {

// `text` without the Unicode White_Space characters at both ends. Invalid
// UTF-8 at an end is kept as it is.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace qb
