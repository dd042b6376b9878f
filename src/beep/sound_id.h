// The sounds a slip can make: seven synthesized ones and the user's own file.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json_read.h"

namespace qb {

enum class SoundId : std::uint8_t {
  kCensor,
  kDoubleBeep,
  kAirHorn,
  kBell,
  kBoing,
  kBuzzer,
  kTick,
  kCustom
};

inline constexpr std::array<std::string_view, 8> kSoundWords = {
    "censor", "double-beep", "air-horn", "bell", "boing", "buzzer", "tick", "custom"};

inline std::string_view word(SoundId id) {
  return kSoundWords[static_cast<std::size_t>(id)];
}

// The word in a JSON string, or an object whose one member has the word as key and null as value.
Result<SoundId> read_sound_value(const json::Value& value);

}  // namespace qb
