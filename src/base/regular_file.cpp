#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file_io.h"

namespace qb {

RegularFile RegularFile::open(const std::filesystem::path& path) {
  RegularFile file;
  // O_NONBLOCK makes the open of a pipe return at once; it changes nothing
  // for a regular file, whose reads never wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // A socket (and a device without its driver) is there but does not open.
  if (fd < 0 && errno == ENXIO) {
    file.error_text_ = "Not a regular file";
    return file;
  }
  if (fd < 0) {
    file.open_failed_ = true;
    file.missing_ = errno == ENOENT;
    file.error_text_ = os_error_text(errno);
    return file;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    file.error_text_ = os_error_text(errno);
    ::close(fd);
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.error_text_ = S_ISDIR(info.st_mode) ? os_error_text(EISDIR) : "Not a regular file";
    ::close(fd);
    return file;
  }
  file.fd_ = fd;
  file.size_ = info.st_size;
  return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      open_failed_(other.open_failed_),
      missing_(other.missing_),
      error_text_(std::move(other.error_text_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    open_failed_ = other.open_failed_;
    missing_ = other.missing_;
    error_text_ = std::move(other.error_text_);
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

Result<std::string> read_to_end(const RegularFile& file) {
  std::string bytes;
  // One allocation for the size seen at the open; a file that grows
  // meanwhile is still read to its end.
  bytes.resize(static_cast<std::size_t>(file.size()) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t got = ::read(file.fd(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  RegularFile file = RegularFile::open(path);
  if (!file.ok()) return fail(file.error_text());
  return read_to_end(file);
}

DataFileBytes read_data_file(const std::filesystem::path& path) {
  RegularFile file = RegularFile::open(path);
  if (file.ok()) {
    auto bytes = read_to_end(file);
    if (!bytes) return {};
    return {.bytes = std::move(*bytes)};
  }
  if (!file.missing()) return {};
  // The open follows a link; a link to nothing is still there. A status that
  // cannot be read is no proof of absence either.
  struct stat info {};
  return {.bytes = std::nullopt, .missing = ::lstat(path.c_str(), &info) != 0 && errno == ENOENT};
}

int create_new_file(const std::filesystem::path& path) {
  // unlink removes a link itself, never what it points to, and refuses a
  // folder with EISDIR.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  // O_EXCL makes the open fail rather than reuse anything that came back at
  // the name meanwhile; O_NOFOLLOW says so for a link as well.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                0644);
}

}  // namespace qb
