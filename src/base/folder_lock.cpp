/*
 * Holds the descriptor that carries the flock hold. lock_folder opens or creates the lock file,
 * tries a non-blocking exclusive flock, and only on success hands the descriptor to a FolderLock.
 * A move passes the descriptor on and leaves -1 behind, so only the last owner closes it and
 * thereby drops the hold.
 */
#include "base/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace qb {

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<FolderLock>> lock_folder(const std::filesystem::path& folder,
                                              std::string_view file_name) {
  std::filesystem::path path = folder / file_name;
  // O_NONBLOCK: whatever stands at the path, the open never waits.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return fail(path.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    // Another descriptor holds the lock, which is not an error: the caller gets an empty optional
    // instead.
    if (error == EWOULDBLOCK) return std::optional<FolderLock>();
    return fail(path.string() + ": " + std::strerror(error));
  }
  return std::optional<FolderLock>(FolderLock(fd));
}

}  // namespace qb
