// The one record of shared application state, built by setup_app and handed
// to every command. Lock order: session slot, live session, settings (read,
// briefly), store. The mic-test slot comes before the settings and is never
// held together with the session slot. No file is written while the settings
// or word-state lock is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/capture.h"
#include "base/cells.h"
#include "base/folder_lock.h"
#include "beep/beep_handle.h"
#include "lib/active_session.h"
#include "lib/settings.h"
#include "matcher/word_list.h"
#include "model/download_progress.h"
#include "platform/audio_device.h"
#include "platform/http_client.h"
#include "stats/session.h"
#include "transcribe/recognizer.h"

namespace qb {

struct AppState {
  std::filesystem::path data_dir;
  // Held while the state lives: no second copy runs on the same data folder.
  std::optional<FolderLock> data_lock;
  std::shared_ptr<RwLocked<Settings>> settings;
  std::shared_ptr<RwLocked<WordState>> word_state;
  // settings.json and wordlist.json stood at start-up but gave nothing: the
  // first save of each keeps the file aside. Only commands, which run one at
  // a time, use them.
  bool keep_unread_settings = false;
  bool keep_unread_word_list = false;
  std::shared_ptr<Locked<Store>> store;
  std::shared_ptr<BeepHandle> beep;
  std::shared_ptr<std::atomic<std::uint32_t>> input_gain;
  std::shared_ptr<DownloadProgress> download_progress;
  std::shared_ptr<std::atomic<bool>> downloading;
  std::shared_ptr<DownloadError> download_error;
  // Where models are fetched from: model_base_url and the system's roots,
  // except under the development host's test options.
  std::string model_base_url;
  std::shared_ptr<HttpClient> model_http;
  // The audio device layer the sound thread runs on, for the capture.
  std::shared_ptr<AudioLayer> audio;
  // Loads a session's speech model: whisper.cpp, or a script under the
  // development host's test option.
  std::function<Result<std::shared_ptr<const SpeechModel>>(const std::filesystem::path&)>
      load_model;

  // The session slot and the microphone-test slot; never held together.
  std::mutex session_mutex;
  std::optional<ActiveSession> session;
  std::mutex mic_test_mutex;
  std::optional<Capture> mic_test;
};

}  // namespace qb
