// The one record of shared application state, built by setup_app and handed
// to every command. Lock order: session slot, live session, settings (read,
// briefly), store. The mic-test slot comes before the settings and is never
// held together with the session slot. No file is written while the settings
// or word-state lock is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "beep/beep_handle.h"
#include "lib/cells.h"
#include "lib/settings.h"
#include "platform/audio_device.h"

namespace qb {

struct DownloadProgress {
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<std::uint64_t> expected{0};
};

struct AppState {
  std::filesystem::path data_dir;
  std::shared_ptr<RwLocked<Settings>> settings;
  std::shared_ptr<BeepHandle> beep;
  std::shared_ptr<std::atomic<std::uint32_t>> input_gain;
  std::shared_ptr<DownloadProgress> download_progress;
  std::shared_ptr<std::atomic<bool>> downloading;
  std::shared_ptr<Locked<std::optional<std::string>>> download_error;
  // The audio device layer the sound thread runs on, for the capture.
  std::shared_ptr<AudioLayer> audio;
};

}  // namespace qb
