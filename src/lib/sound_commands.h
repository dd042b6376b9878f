// sounds, test_sound, set_custom_sound.
#pragma once

#include <string>

#include "lib/app_state.h"

namespace qb {

// The catalogue of the eight sounds as a compact JSON array.
std::string sounds_json();
// Plays `sound` once at the configured volume (at least 0.15) and length.
void test_sound(const AppState& state, SoundId sound);
// Loads `path` as the custom sound and makes it the chosen sound; the name.
Result<std::string> set_custom_sound(AppState& state, const std::string& path);

}  // namespace qb
