// File-system steps shared by every data file writer. Each error holds the
// operating system's reason; callers add the user-facing message on top.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb {

// Creates `dir` with every missing parent; an existing folder is fine.
// Error: the OS text alone.
Result<> create_folder(const std::filesystem::path& dir);

// Writes `bytes` as a new file at `path` (create_new_file), flushed to disk.
// Error: "Could not write <path>" above the OS reason.
Result<> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Writes all of `bytes` to the open descriptor: 0, or the errno of the failure
// (ENOSPC for a write that makes no progress).
int write_all_to(int fd, std::string_view bytes);
// Flushes the descriptor to disk and closes it (closed either way): 0 or errno.
// A file renamed over an old one must be on disk first, or a crash can leave
// an empty file in its place.
int sync_and_close(int fd);

// Renames `from` over `to`. Error: the OS reason.
Result<> rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Keeps the file at `path` aside under the first free name of
// <name>.damaged, <name>.damaged-2, <name>.damaged-3, ... in its folder, so the
// write that follows cannot destroy it. Never replaces an existing file: a hard
// link (or, where links are impossible, a rename that refuses to replace) is
// tried name after name. A missing `path` is nothing to keep. Error: the OS
// reason.
Result<> keep_aside(const std::filesystem::path& path);

// The OS text for an errno value, as the user sees it (e.g. "Permission denied (os error 13)").
std::string os_error_text(int error_number);

}  // namespace qb
