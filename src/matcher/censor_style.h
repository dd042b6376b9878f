// How a caught word is drawn for the page: the first character kept and the
// rest starred, or the vowels starred.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/enum_words.h"

namespace qb {

enum class CensorStyle : std::uint8_t { kInitial, kVowels };

template <>
struct EnumWords<CensorStyle> {
  static constexpr std::string_view kName = "CensorStyle";
  static constexpr std::array<std::string_view, 2> kWords = {"initial", "vowels"};
};

}  // namespace qb
