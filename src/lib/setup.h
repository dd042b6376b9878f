// Start-up: resolves the data folder, reads the files and starts the sound
// thread, then builds the one AppState.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lib/app_identity.h"
#include "lib/app_state.h"
#include "platform/audio_device.h"
#include "platform/pulse_connection.h"
#include "platform/sound_file.h"

namespace qb {

// The file in the data folder whose lock marks the folder as in use.
inline constexpr const char* kDataLockFile = ".lock";

struct SetupOptions {
  // The development host names its own data folder; the program never does.
  std::optional<std::filesystem::path> data_dir;
  // Model server and trusted roots: only the development host changes them,
  // so tests can download from a local server.
  // (Initialised so that designated initialisers may leave them out.)
  std::optional<std::string> model_base_url = std::nullopt;
  std::optional<std::filesystem::path> model_ca_file = std::nullopt;
  // The sound layers the sound thread (and later the capture) run against:
  // PulseAudio and the library decoders in the program, in-memory ones in tests.
  std::shared_ptr<AudioLayer> audio = nullptr;
  std::shared_ptr<const SoundFileDecoder> decoder = nullptr;
  // A recognition script in place of whisper.cpp (the development host's test option).
  std::optional<std::filesystem::path> recognition_script = std::nullopt;
};

// The XDG data home ($XDG_DATA_HOME if absolute, else ~/.local/share) joined
// with the application identifier.
Result<std::filesystem::path> resolve_data_folder();

Result<std::unique_ptr<AppState>> setup_app(const SetupOptions& options);

// The one line on standard error of a start-up that failed.
void report_start_failure(std::string_view why);

// The options of the sound server connections: the program's name and id.
PulseOptions app_pulse_options();

}  // namespace qb
