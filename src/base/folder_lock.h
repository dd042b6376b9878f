// An exclusive hold on a folder between processes: flock on a file in it. The
// kernel drops the hold when the descriptor closes, also when the process
// dies, so a crash never leaves the folder locked.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace qb {

class FolderLock {
 public:
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  friend Result<std::optional<FolderLock>> lock_folder(const std::filesystem::path&,
                                                       std::string_view);
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Takes the hold through `folder`/`file_name` (created when missing) without
// waiting: nullopt when another open file, in this process or another, holds
// it. Fails when the file cannot be opened or locked at all.
Result<std::optional<FolderLock>> lock_folder(const std::filesystem::path& folder,
                                              std::string_view file_name);

}  // namespace qb
