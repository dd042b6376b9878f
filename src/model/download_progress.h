// The cells a model download shares with AppState: its counters, the
// downloading flag and the error text of the last failed download.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/cells.h"

namespace qb {

// Written only by the download thread; no lock covers the pair, so a reader
// may combine counters of slightly different moments.
struct DownloadProgress {
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<std::uint64_t> total{0};
};

using DownloadError = Locked<std::optional<std::string>>;

struct DownloadCells {
  std::shared_ptr<DownloadProgress> progress;
  // True from an accepted start until the thread has stored its outcome.
  std::shared_ptr<std::atomic<bool>> downloading;
  std::shared_ptr<DownloadError> error;
};

}  // namespace qb
