// A read-only file behind an 8 KiB buffer, with the seek and tell that the
// decoders' reader callbacks need. The first read error is kept.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string>

#include "base/regular_file.h"

namespace qb {

class BufferedFile {
 public:
  // Opens `path`; is_open() tells whether that worked.
  // Never blocks: only a regular file opens (see RegularFile).
  explicit BufferedFile(const std::string& path);
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // When not open: whether the open failed, and the text saying why.
  bool open_failed() const { return file_.open_failed(); }
  const std::string& open_error_text() const { return file_.error_text(); }
  // Bytes read, 0 at the end, -1 on an error (kept in read_error()).
  ssize_t read(void* destination, std::size_t count);
  // The new position, or -1.
  off_t seek(off_t offset, int whence);
  off_t tell() const { return buffer_start_ + static_cast<off_t>(position_); }
  off_t size() const;
  // The errno of the first failed read or seek, 0 if none.
  int read_error() const { return read_error_; }

 private:
  bool refill();

  RegularFile file_;
  int fd_ = -1;
  std::array<unsigned char, 8192> buffer_{};
  off_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  int read_error_ = 0;
};

}  // namespace qb
