// Enumerations that travel as words (in settings, files and command
// arguments). An enumeration takes part by specialising EnumWords with its
// name for error texts and its words in code order; word() and
// read_enum_value() then serve every one of them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/json_read.h"

namespace qb {

// Specialised per enumeration:
//   static constexpr std::string_view kName;
//   static constexpr std::array<std::string_view, N> kWords;  // indexed by code
template <typename Enum>
struct EnumWords;

template <typename Enum>
concept WordEnum = std::is_enum_v<Enum> && requires {
  EnumWords<Enum>::kName;
  EnumWords<Enum>::kWords;
};

template <WordEnum Enum>
constexpr std::string_view word(Enum value) {
  return EnumWords<Enum>::kWords[static_cast<std::size_t>(value)];
}

// The word in a JSON string, or an object whose one member has the word as
// key and null as value.
template <WordEnum Enum>
Result<Enum> read_enum_value(const json::Value& value) {
  QB_TRY_ASSIGN(std::size_t code,
                json::read_enum_word(value, EnumWords<Enum>::kWords, EnumWords<Enum>::kName));
  return static_cast<Enum>(code);
}

}  // namespace qb
