// models, readiness, delete_model, download_status, start_model_download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_state.h"
#include "model/catalogue.h"

namespace qb {

struct Readiness {
  bool model_installed;
  ModelId model;
  bool has_microphone;
};

struct DownloadStatus {
  bool active;
  float fraction;
  std::uint64_t downloaded_bytes;
  std::uint64_t total_bytes;
  std::optional<std::string> error;
};

std::vector<ModelInfo> models(const AppState& state);
// `has_microphone`: the input-device list is not empty.
Readiness readiness(const AppState& state, bool has_microphone);
// `session_running`: a session is registered in the session slot. Refuses to
// delete the model the settings name while one runs.
Result<std::vector<ModelInfo>> delete_model(const AppState& state, ModelId size,
                                            bool session_running);
DownloadStatus download_status(const AppState& state);
// Claims the downloading flag and starts the download thread; answers at once.
Result<> start_model_download(AppState& state, ModelId size);
// When the program ends: a download still running leaves no partial file
// behind (its transfer ends with the process).
void end_running_download(const AppState& state);

std::string readiness_json(const Readiness& readiness);
std::string download_status_json(const DownloadStatus& status);

}  // namespace qb
