/*
 * Model commands over AppState. The catalogue and installed checks look at data_dir. Download
 * state lives in three shared cells: an atomic downloading flag, atomic progress counters and a
 * locked error text. start_model_download claims the flag and hands those cells to a detached
 * thread running download_model. download_status reads the same cells to report progress, and
 * end_running_download removes partial files at shutdown when the flag is still set.
 */
#include "lib/model_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/file_io.h"
#include "base/json_write.h"
#include "model/download.h"
#include "model/download_rules.h"

namespace qb {
namespace {

// The settings lock is shared, so concurrent readers do not block one another.
ModelId settings_model(const AppState& state) {
  std::shared_lock lock(state.settings->mutex);
  return state.settings->value.model;
}

}  // namespace

std::vector<ModelInfo> models(const AppState& state) {
  return model_catalogue(state.data_dir);
}

Readiness readiness(const AppState& state, bool has_microphone) {
  ModelId model = settings_model(state);
  return {is_installed(model, state.data_dir), model, has_microphone};
}

Result<std::vector<ModelInfo>> delete_model(const AppState& state, ModelId size,
                                            bool session_running) {
  // The model the settings name now, not the one the session loaded.
  if (session_running && settings_model(state) == size) {
    return fail("That model is in use by the running session.");
  }
  const std::filesystem::path path = model_path(state.data_dir, size);
  struct stat info {};
  // Whatever stands there and has a size is removed like a file; a folder
  // therefore fails to delete rather than passing as "not installed".
  if (::stat(path.c_str(), &info) == 0 && ::unlink(path.c_str()) != 0) {
    return fail(Error(os_error_text(errno)).context("Could not delete " + path.string()));
  }
  // The answer is the catalogue re-read after the deletion, not an edited copy.
  return model_catalogue(state.data_dir);
}

DownloadStatus download_status(const AppState& state) {
  const DownloadProgress& progress = *state.download_progress;
  DownloadStatus status{};
  status.active = state.downloading->load();
  std::uint64_t total = progress.total.load();
  // A zero total means the size is not known yet; the fraction is then 0 rather than a division by
  // zero.
  status.fraction = total == 0 ? 0.0f : download_fraction(progress.downloaded.load(), total);
  status.downloaded_bytes = progress.downloaded.load();
  status.total_bytes = progress.total.load();
  {
    std::lock_guard lock(state.download_error->mutex);
    // The error text is copied under its lock, so the download thread can replace it meanwhile.
    status.error = state.download_error->value;
  }
  return status;
}

Result<> start_model_download(AppState& state, ModelId size) {
  // exchange returns the previous value, so checking for a running download and claiming the flag
  // happen in one atomic step.
  if (state.downloading->exchange(true)) return fail("A download is already running.");
  {
    std::lock_guard lock(state.download_error->mutex);
    // An error left by an earlier download is cleared before the new one starts.
    state.download_error->value.reset();
  }
  DownloadCells cells{state.download_progress, state.downloading, state.download_error};
  ModelSource source{state.model_http, state.model_base_url};
  try {
    // Nobody waits for or stops a download: it ends with its transfer or with the process.
    std::thread(download_model, state.data_dir, std::move(cells), std::move(source), size).detach();
  } catch (const std::system_error&) {
    // The flag is released when no thread could be created, so a later start is not refused.
    state.downloading->exchange(false);
    return fail("Could not start the model download");
  }
  return {};
}

void end_running_download(const AppState& state) {
  // Only when the flag still shows a download in progress.
  if (state.downloading->load()) remove_partial_files(state.data_dir);
}

std::string readiness_json(const Readiness& readiness) {
  json::Writer w;
  w.begin_object();
  w.key("modelInstalled").boolean(readiness.model_installed);
  w.key("model");
  write_model_id(w, readiness.model);
  w.key("hasMicrophone").boolean(readiness.has_microphone);
  w.end_object();
  return w.take();
}

std::string download_status_json(const DownloadStatus& status) {
  json::Writer w;
  w.begin_object();
  w.key("active").boolean(status.active);
  w.key("fraction").number_f32(status.fraction);
  w.key("downloadedBytes").number(status.downloaded_bytes);
  w.key("totalBytes").number(status.total_bytes);
  // Null when no error is stored.
  w.key("error").optional_string(status.error ? &*status.error : nullptr);
  w.end_object();
  return w.take();
}

}  // namespace qb
