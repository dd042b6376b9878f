// The three English speech models, smallest first.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json_read.h"

namespace qb {

enum class ModelId : std::uint8_t { kTiny, kBase, kSmall };

inline constexpr std::array<std::string_view, 3> kModelWords = {"tiny", "base", "small"};

inline std::string_view word(ModelId id) {
  return kModelWords[static_cast<std::size_t>(id)];
}

// The word in a JSON string, or an object whose one member has the word as key and null as value.
Result<ModelId> read_model_value(const json::Value& value);

}  // namespace qb
