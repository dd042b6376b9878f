/*
 * Makes a CustomSound from a file path: decodes it with a cap on samples, turns each decode
 * failure into a text for the user, mixes the audio to mono and names it after the last part of
 * its path.
 */
#include "beep/custom_sound.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "base/mono_mix.h"
#include "base/utf8.h"

namespace qb {

// "/a/b.wav" gives "b.wav"; "/a/dir/" has an empty filename, so its parent's "dir"; "." gives the
// whole path. to_valid_utf8 keeps names with bad bytes printable.
std::string sound_display_name(const std::string& path) {
  std::filesystem::path p(path);
  std::string last = p.filename().string();
  // "dir/" names the folder; "." and ".." name no file.
  if (last.empty()) last = p.parent_path().filename().string();
  if (last.empty() || last == "." || last == "..") return to_valid_utf8(path);
  return to_valid_utf8(last);
}

Result<CustomSound> decode_custom_sound(const SoundFileDecoder& decoder, const std::string& path) {
  // The cap lets the decoder stop early and report kTooLong rather than read a long file whole.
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
        // Falls through to the general text below.
        break;
    }
    return fail("That file isn't a sound Quibbet can read: " + outcome.text);
  }
  const DecodedAudio& audio = *outcome.audio;
  // A decode that worked but held no samples is refused too.
  if (audio.samples.empty()) return fail("That file contains no audio.");
  // The mono samples sit in a shared const vector, so each play hands over the same data without
  // copying.
  return CustomSound{
      sound_display_name(path),
      std::make_shared<const std::vector<float>>(mix_down_to_mono(audio.samples, audio.channels)),
      audio.sample_rate};
}

}  // namespace qb
