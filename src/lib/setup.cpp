/*
 * Builds the AppState at start-up. It resolves and creates the data folder and locks it. Next it
 * clears partial files and reads the settings and word list, then starts the beep thread, which
 * must succeed. A custom sound is loaded after that, and a failure there is only logged. Finally
 * the store is loaded and every part is moved into the new state. Each failure along the way
 * returns an error before any AppState exists.
 */
#include "lib/setup.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "base/file_io.h"
#include "base/folder_lock.h"
#include "base/stderr_line.h"
#include "beep/beep_thread.h"
#include "lib/settings.h"
#include "matcher/overlay_file.h"
#include "model/download.h"
#include "model/download_rules.h"
#include "platform/curl_http_client.h"
#include "stats/store_file.h"
#include "transcribe/scripted_model.h"
#include "transcribe/whisper_model.h"

namespace qb {
Result<std::filesystem::path> resolve_data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME is used only when it is absolute; a relative value such as "data" is ignored.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    // A missing or relative HOME falls back to the password entry of the current user.
    const passwd* entry = getpwuid(getuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') {
    return fail("No writable app-data folder: the home folder could not be found");
  }
  return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
}

namespace {

using ModelLoader =
    std::function<Result<std::shared_ptr<const SpeechModel>>(const std::filesystem::path&)>;

ModelLoader speech_model_loader(const std::optional<std::filesystem::path>& script) {
  // With no script, real whisper models are loaded.
  if (!script) return load_whisper_model;
  // The scripted model stands in for the file's weights; the file itself is
  // still required, as for a real session.
  return [script = *script](
             const std::filesystem::path& path) -> Result<std::shared_ptr<const SpeechModel>> {
    // The script is read again on every load; the model path appears only in the error text.
    auto passes = read_recognition_script(script);
    if (!passes) {
      return fail(std::move(passes).error().context(
          "Could not load the speech model at " + path.string() + ". Re-download it in Settings."));
    }
    return make_scripted_model(std::move(*passes));
  };
}

}  // namespace

void report_start_failure(std::string_view why) {
  write_stderr_line("Quibbet failed to start: " + std::string(why));
}

PulseOptions app_pulse_options() {
  return {.app_name = std::string(kProductName), .app_id = std::string(kAppIdentifier)};
}

Result<std::unique_ptr<AppState>> setup_app(const SetupOptions& options) {
  std::filesystem::path data_dir;
  if (options.data_dir) {
    data_dir = *options.data_dir;
  } else {
    QB_TRY_ASSIGN(data_dir, resolve_data_folder());
  }
  // The folder must exist before the lock file inside it can be taken.
  QB_TRY(create_folder(data_dir));
  // Each copy keeps its own Store, settings and word list in memory from here
  // on: a second copy on the same folder would save over the first one's
  // records. The hold lasts as long as the AppState, which is the process.
  auto data_lock = lock_folder(data_dir, kDataLockFile);
  // A lock that could not be attempted is an error with context; a lock held by another copy gives
  // a false result and the second message.
  if (!data_lock) {
    return fail(std::move(data_lock).error().context("Could not lock the data folder " +
                                                     data_dir.string()));
  }
  if (!*data_lock) {
    return fail("Another copy of Quibbet is already using the data folder " + data_dir.string());
  }
  // Only this copy could be writing them now.
  remove_partial_files(data_dir);

  bool keep_unread_settings = false;
  // Values read from the file are normalized once here, so out-of-range values never reach the
  // shared state.
  Settings settings = normalize_settings(read_settings(data_dir, keep_unread_settings));
  bool keep_unread_word_list = false;
  auto word_state = std::make_shared<RwLocked<WordState>>();
  // The word state takes the censor style from the settings just read.
  word_state->value = load_word_state(data_dir, settings.censor, keep_unread_word_list);

  // Checked only after the files are read, before the beep thread needs these layers.
  if (!options.audio || !options.decoder) {
    return fail("Quibbet was started without its sound layers");
  }
  auto beep = start_beep_thread({options.audio, options.decoder});
  if (!beep) {
    // Only the outermost reason is logged, and it is also added to the returned message.
    const std::string& reason = beep.error().outermost();
    write_stderr_line("[beep] " + reason);
    return fail("Quibbet needs an audio output device to beep. " + reason);
  }
  auto beep_handle = std::make_shared<BeepHandle>(std::move(*beep));

  // normalize_settings leaves sound custom only with a path.
  if (settings.sound == SoundId::kCustom && settings.custom_sound) {
    auto loaded = load_custom_sound(*beep_handle, *settings.custom_sound);
    if (!loaded) {
      write_stderr_line("[beep] custom sound unavailable: " + loaded.error().outermost());
    }
  }

  Store store = load_store(data_dir);

  auto state = std::make_unique<AppState>();
  // Moving the lock into the state ties the folder hold to the state's lifetime.
  state->data_lock = std::move(*data_lock);
  state->load_model = speech_model_loader(options.recognition_script);
  state->data_dir = data_dir;
  // The gain cell starts in the same unit that save_settings stores later.
  state->input_gain =
      std::make_shared<std::atomic<std::uint32_t>>(gain_cell_value(settings.input_gain));
  state->settings = std::make_shared<RwLocked<Settings>>();
  state->settings->value = std::move(settings);
  state->word_state = std::move(word_state);
  state->keep_unread_settings = keep_unread_settings;
  state->keep_unread_word_list = keep_unread_word_list;
  state->store = std::make_shared<Locked<Store>>();
  state->store->value = std::move(store);
  state->beep = std::move(beep_handle);
  state->audio = options.audio;
  state->download_progress = std::make_shared<DownloadProgress>();
  state->downloading = std::make_shared<std::atomic<bool>>(false);
  state->download_error = std::make_shared<DownloadError>();
  // Falls back to the built-in model server when no override is given.
  state->model_base_url = options.model_base_url.value_or(std::string(model_base_url));
  state->model_http = make_curl_http_client({.ca_file = options.model_ca_file});
  return state;
}

}  // namespace qb
