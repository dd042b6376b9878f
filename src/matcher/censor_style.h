// How a caught word is drawn for the page: the first character kept and the
// rest starred, or the vowels starred.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json_read.h"

namespace qb {

enum class CensorStyle : std::uint8_t { kInitial, kVowels };

inline constexpr std::array<std::string_view, 2> kCensorWords = {"initial", "vowels"};

inline std::string_view word(CensorStyle id) {
  return kCensorWords[static_cast<std::size_t>(id)];
}

// The word in a JSON string, or an object whose one member has the word as key and null as value.
Result<CensorStyle> read_censor_value(const json::Value& value);

}  // namespace qb
