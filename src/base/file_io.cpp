#include "base/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/regular_file.h"

namespace qb {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

Result<> create_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  if (!std::filesystem::is_directory(dir, ec)) return fail(os_error_text(ENOTDIR));
  return {};
}

int write_all_to(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}

int sync_and_close(int fd) {
  if (::fsync(fd) != 0) {
    int saved = errno;
    ::close(fd);
    return saved;
  }
  return ::close(fd) != 0 ? errno : 0;
}

Result<> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  auto failed = [&](int error_number) {
    return fail(Error(os_error_text(error_number)).context("Could not write " + path.string()));
  };
  int fd = create_new_file(path);
  if (fd < 0) return failed(errno);
  // A file that could not be written whole is of no use, and on a full disk
  // it would hold the space the next save needs.
  auto unwritten = [&](int error_number) {
    ::unlink(path.c_str());
    return failed(error_number);
  };
  if (int error_number = write_all_to(fd, bytes)) {
    ::close(fd);
    return unwritten(error_number);
  }
  if (int error_number = sync_and_close(fd)) return unwritten(error_number);
  return {};
}

Result<> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

Result<> keep_aside(const std::filesystem::path& path) {
  const std::string base = path.string() + ".damaged";
  constexpr int kMostCopies = 10000;
  for (int n = 1; n <= kMostCopies; ++n) {
    const std::string kept = n == 1 ? base : fmt::format("{}-{}", base, n);
    // The link leaves the file in place until the caller's rename replaces it.
    if (::link(path.c_str(), kept.c_str()) == 0) return {};
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return {};  // gone meanwhile: nothing left to keep
    if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP && errno != EXDEV) {
      return fail(os_error_text(errno));
    }
    // A folder, or a file system without hard links: move it instead.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return {};
    return fail(os_error_text(errno));
  }
  return fail(fmt::format("no free name to keep {} aside", path.string()));
}

}  // namespace qb
