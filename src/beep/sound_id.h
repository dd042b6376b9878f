// The sounds a slip can make: seven synthesized ones and the user's own file.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/enum_words.h"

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

template <>
struct EnumWords<SoundId> {
  static constexpr std::string_view kName = "SoundId";
  static constexpr std::array<std::string_view, 8> kWords = {
      "censor", "double-beep", "air-horn", "bell", "boing", "buzzer", "tick", "custom"};
};

}  // namespace qb
