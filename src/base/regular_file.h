// Opening a path that the user or the disk controls. A named pipe with no
// writer, a device or a socket can block an ordinary open or read for ever, so
// every such file is opened without blocking and refused unless it is a
// regular file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace qb {

class RegularFile {
 public:
  // Opens `path` read-only. Never blocks, whatever stands at the path.
  static RegularFile open(const std::filesystem::path& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // A regular file, open for reading.
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Its size when it was opened.
  off_t size() const { return size_; }

  // When not ok(): whether the open itself failed (no such file, no access),
  // as opposed to something that is not a regular file standing there.
  bool open_failed() const { return open_failed_; }
  // When not ok(): the open failed because there is no file at the path.
  bool missing() const { return missing_; }
  // When not ok(): the OS text of the open's failure, the one for "Is a
  // directory" for a folder, and "Not a regular file" for anything else.
  const std::string& error_text() const { return error_text_; }

 private:
  RegularFile() = default;

  int fd_ = -1;
  off_t size_ = 0;
  bool open_failed_ = false;
  bool missing_ = false;
  std::string error_text_;
};

// The whole content of the regular file at `path`. Error: the text of
// RegularFile::error_text(), or the OS text of a failed read.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// A data file as start-up reads it.
struct DataFileBytes {
  // The whole content; none when the file could not be read.
  std::optional<std::string> bytes;
  // Nothing at all stands at the name. Anything else that gives no bytes (a
  // failed open, read or status, a pipe, a folder, a link to nothing) may be
  // all that is left of what the user had.
  bool missing = false;
};
DataFileBytes read_data_file(const std::filesystem::path& path);

// Creates `path` as a new regular file of its own, open for writing (writes
// block), after removing whatever file, link or pipe was left at the name: a
// stale link cannot send the writes into the file it points to, nor a pipe
// hold them. A folder at the name stays (EISDIR). Returns the descriptor, or
// -1 with errno set.
int create_new_file(const std::filesystem::path& path);

}  // namespace qb
