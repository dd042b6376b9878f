/*
 * Turns a JSON sound word into its SoundId, failing as read_enum_word fails.
 */
#include "beep/sound_id.h"

namespace qb {

Result<SoundId> read_sound_value(const json::Value& value) {
  QB_TRY_ASSIGN(auto code, json::read_enum_word(value, kSoundWords, "SoundId"));
  return static_cast<SoundId>(code);
}

}  // namespace qb
