// The user's own sound file, decoded whole and mixed down to mono.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/audio_device.h"
#include "platform/sound_file.h"

namespace qb {

struct CustomSound {
  std::string name;        // the file's name, for display
  SharedSamples samples;   // mono, in [-1, 1], at least one; shared by its plays
  std::uint32_t rate = 0;  // as the file gives it, never 0
};

// Ten minutes of 48 kHz stereo: a beep longer than that is surely a mistake,
// and decoding it would hold hundreds of megabytes.
inline constexpr std::size_t kMaxCustomSamples = std::size_t{600} * 48000 * 2;

Result<CustomSound> decode_custom_sound(const SoundFileDecoder& decoder, const std::string& path);

// The path's last component, invalid UTF-8 replaced by U+FFFD; the whole path
// when it has no last component.
std::string sound_display_name(const std::string& path);

}  // namespace qb
