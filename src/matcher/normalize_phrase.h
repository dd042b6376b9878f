// Validation of a phrase the user typed, for add_word and allow_word.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qb {

inline constexpr std::size_t kShortestPhrase = 2;
inline constexpr std::size_t kLongestPhrase = 40;

// Lower-cased, only a-z, the space and the apostrophe kept, words joined by
// single spaces; 2 to 40 bytes, else an error text for the user.
Result<std::string> normalize_phrase(std::string_view text);

}  // namespace qb
