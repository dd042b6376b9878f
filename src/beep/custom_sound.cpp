#include "beep/custom_sound.h"

#include <filesystem>

namespace qb {
namespace {

// Replaces every byte that does not start a well-formed UTF-8 sequence.
std::string valid_utf8(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80                    ? 1
                         : byte >= 0xC2 && byte <= 0xDF ? 2
                         : byte >= 0xE0 && byte <= 0xEF ? 3
                         : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                        : 0;
    bool ok = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (ok && length >= 3) {
      auto second = static_cast<unsigned char>(text[i + 1]);
      if (byte == 0xE0 && second < 0xA0) ok = false;   // overlong
      if (byte == 0xED && second >= 0xA0) ok = false;  // surrogate
      if (byte == 0xF0 && second < 0x90) ok = false;   // overlong
      if (byte == 0xF4 && second >= 0x90) ok = false;  // beyond U+10FFFF
    }
    if (ok) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::vector<float> mix_down_to_mono(const std::vector<float>& interleaved, std::uint32_t channels) {
  std::vector<float> mono;
  mono.reserve((interleaved.size() + channels - 1) / channels);
  const float divisor = static_cast<float>(channels);
  for (std::size_t start = 0; start < interleaved.size(); start += channels) {
    float sum = 0.0f;
    std::size_t end = std::min(interleaved.size(), start + channels);
    for (std::size_t i = start; i < end; ++i) sum += interleaved[i];
    mono.push_back(sum / divisor);
  }
  return mono;
}

std::string sound_display_name(const std::string& path) {
  std::filesystem::path p(path);
  std::string last = p.filename().string();
  // "dir/" names the folder; "." and ".." name no file.
  if (last.empty()) last = p.parent_path().filename().string();
  if (last.empty() || last == "." || last == "..") return valid_utf8(path);
  return valid_utf8(last);
}

Result<CustomSound> decode_custom_sound(const SoundFileDecoder& decoder, const std::string& path) {
  DecodeOutcome outcome = decoder.decode(path, kMaxCustomSamples);
  if (!outcome.audio) {
    switch (outcome.failure) {
      case DecodeFailure::kCannotOpen:
        return fail(Error(outcome.text).context("Could not open " + path));
      case DecodeFailure::kTooLong:
        return fail(
            "That file is too long for a beep: Quibbet takes at most ten minutes of 48 kHz stereo "
            "audio.");
      case DecodeFailure::kUnreadable:
        break;
    }
    return fail("That file isn't a sound Quibbet can read: " + outcome.text);
  }
  const DecodedAudio& audio = *outcome.audio;
  if (audio.samples.empty()) return fail("That file contains no audio.");
  return CustomSound{sound_display_name(path), mix_down_to_mono(audio.samples, audio.channels),
                     audio.sample_rate};
}

}  // namespace qb
