/*
 * Reads and saves the shared settings and reports the data folder. save_settings normalizes the
 * input, checks that a custom sound loads and writes the file; only after those succeed does it
 * pass the values to the word state, the gain cell, the window and the settings record.
 */
#include "lib/settings_commands.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qb {

Settings get_settings(const AppState& state) {
  std::shared_lock lock(state.settings->mutex);
  return state.settings->value;
}

Result<Settings> save_settings(AppState& state, Host* window, Settings incoming) {
  Settings normalized = normalize_settings(std::move(incoming));
  if (normalized.sound == SoundId::kCustom) {
    auto loaded = load_custom_sound(*state.beep, *normalized.custom_sound);
    if (!loaded) return fail(std::move(loaded).error());
  }
  QB_TRY(write_settings_file(state.data_dir, normalized, state.keep_unread_settings));
  {
    std::unique_lock lock(state.word_state->mutex);
    state.word_state->value.censor = normalized.censor;
  }
  state.input_gain->store(gain_cell_value(normalized.input_gain));
  // A null window is skipped, and the result of set_always_on_top is ignored.
  if (window) (void)window->set_always_on_top(normalized.always_on_top);
  {
    std::unique_lock lock(state.settings->mutex);
    state.settings->value = normalized;
  }
  return normalized;
}

std::string data_folder(const AppState& state) {
  std::string path = state.data_dir.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace qb
