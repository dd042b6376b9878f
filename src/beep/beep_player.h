// The sound thread's own state and what it does with each request. Nothing
// but the sound thread touches a BeepPlayer, so it has no lock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/monotonic_clock.h"
#include "beep/beep_handle.h"
#include "beep/custom_sound.h"
#include "beep/tone.h"
#include "platform/audio_device.h"
#include "platform/sound_file.h"

namespace qb {

// A beep tells which word it was for only if it comes right after it: one
// that cannot start within this time of its request is dropped. No step that
// may wait for the sound server starts later than that, and the audio layer
// gives up on each step within a few seconds, so a server that does not
// answer holds the thread for one step past this time per beep at most, and
// the beeps queued meanwhile, stale by then, go at once: whatever waits
// behind them (a custom sound to load) is answered within seconds.
inline constexpr std::chrono::milliseconds kBeepStartLimit{1500};
inline constexpr std::string_view kBeepTooLateText =
    "The beep could not start within 1.5 s, so it was dropped";

// What the sound thread runs against: the real layers and clock in the
// program, an in-memory audio layer and a hand-moved clock in tests.
struct BeepDevices {
  std::shared_ptr<AudioLayer> audio;
  std::shared_ptr<const SoundFileDecoder> decoder;
  // Reads the time that PlayRequest::requested was taken on.
  std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>();
};

struct BeepPlayer {
  BeepDevices devices;
  std::unique_ptr<OutputStream> output;
  std::optional<std::string> remembered_output_name;
  ToneCache tone_cache;
  std::optional<CustomSound> custom_sound;

  // Plays one beep, or says why it could not; volume <= 0 plays nothing, and
  // a beep past kBeepStartLimit fails without a sound.
  Result<> play(const PlayRequest& request);
  // Decodes `path` as the new custom sound; a failure keeps the old one.
  Result<std::string> load_custom(const std::string& path);
};

// Opens the default output anew and, only when that works, replaces the old
// stream (stopping what still plays on it) and the remembered name. The name
// is read only until `read_name_by`; after that the old one stays, so the next
// beep compares again and opens anew if the device differs.
Result<> reopen_output(BeepPlayer& player, Instant read_name_by = Instant::max());

}  // namespace qb
