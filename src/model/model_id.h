// The three English speech models, smallest first.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/enum_words.h"

namespace qb {

enum class ModelId : std::uint8_t { kTiny, kBase, kSmall };

template <>
struct EnumWords<ModelId> {
  static constexpr std::string_view kName = "ModelId";
  static constexpr std::array<std::string_view, 3> kWords = {"tiny", "base", "small"};
};

}  // namespace qb
