/*
 * Reads a regular file through one buffer: buffer_start_ is the file offset of the buffer's first
 * byte, and position_ the next byte to hand out. read copies from the buffer and refills it when
 * it runs dry, while a seek outside the buffered span empties it.
 */
#include "base/buffered_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qb {

BufferedFile::BufferedFile(const std::string& path) : file_(RegularFile::open(path)) {
  fd_ = file_.fd();
}

bool BufferedFile::refill() {
  // The next read starts where the last one ended, so adding filled_ keeps buffer_start_ on the
  // descriptor's offset.
  buffer_start_ += static_cast<off_t>(filled_);
  position_ = filled_ = 0;
  while (true) {
    ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got >= 0) {
      filled_ = static_cast<std::size_t>(got);
      return true;
    }
    if (errno == EINTR) continue;
    if (read_error_ == 0) read_error_ = errno;
    return false;
  }
}

ssize_t BufferedFile::read(void* destination, std::size_t count) {
  auto* out = static_cast<unsigned char*>(destination);
  std::size_t done = 0;
  while (done < count) {
    if (position_ == filled_) {
      // A failure after some bytes still returns those bytes.
      if (!refill()) return done > 0 ? static_cast<ssize_t>(done) : -1;
      // A refill of 0 bytes is the end of the file.
      if (filled_ == 0) break;
    }
    std::size_t take = std::min(count - done, filled_ - position_);
    std::memcpy(out + done, buffer_.data() + position_, take);
    position_ += take;
    done += take;
  }
  return static_cast<ssize_t>(done);
}

off_t BufferedFile::seek(off_t offset, int whence) {
  off_t target = offset;
  if (whence == SEEK_CUR) target = tell() + offset;
  if (whence == SEEK_END) {
    off_t end = size();
    if (end < 0) return -1;
    target = end + offset;
  }
  if (target < 0) return -1;
  // With buffer_start_ 8192 and filled_ 8192, targets 8192..16384 only move position_; at 16384
  // the next read refills.
  if (target >= buffer_start_ && target <= buffer_start_ + static_cast<off_t>(filled_)) {
    position_ = static_cast<std::size_t>(target - buffer_start_);
    return target;
  }
  if (::lseek(fd_, target, SEEK_SET) < 0) {
    if (read_error_ == 0) read_error_ = errno;
    return -1;
  }
  buffer_start_ = target;
  position_ = filled_ = 0;
  return target;
}

off_t BufferedFile::size() const {
  struct stat info;
  if (::fstat(fd_, &info) != 0) return -1;
  return info.st_size;
}

}  // namespace qb
