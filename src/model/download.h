// The body of the model download thread: fetches one model into a partial
// file of its own, publishes progress, ends a body larger than any model could
// be, accepts the result when it is large enough and renames it into place.
// Its outcome is the files and the shared cells; a transfer that fails leaves
// no partial file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "model/download_progress.h"
#include "model/model_id.h"
#include "platform/http_client.h"

namespace qb {

struct ModelSource {
  std::shared_ptr<HttpClient> client;
  // model_base_url, except in tests.
  std::string base_url;
};

// Stores the error text (if any) and only then clears the downloading flag,
// so whoever sees the flag false sees the final error.
void download_model(std::filesystem::path data_dir, DownloadCells cells, ModelSource source,
                    ModelId model);

// Removes the partial file of every model (a folder standing at the name is
// left alone). For a copy that owns the data folder: at start-up, what a copy
// that ended mid-transfer left behind; at the end, the one of a transfer still
// running, which then ends with the process.
void remove_partial_files(const std::filesystem::path& data_dir);

}  // namespace qb
