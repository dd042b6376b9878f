/*
 * POSIX file helpers that turn errno values into Error text of the form "<strerror> (os error N)".
 * write_whole_file and rename_over work as a pair: write and fsync a file, then rename it over its
 * target.
 */
#include "lib/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qb {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

Result<> create_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  // Reports an existing path that is not a folder as ENOTDIR, so callers can rely on a real folder
  // after success.
  if (!std::filesystem::is_directory(dir, ec)) return fail(os_error_text(ENOTDIR));
  return {};
}

Result<> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // Every write failure carries the path as context around the OS text.
  auto failed = [&](int error_number) {
    return fail(Error(os_error_text(error_number)).context("Could not write " + path.string()));
  };
  // O_TRUNC replaces any earlier content, and 0644 applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  // write may store fewer bytes than asked, so the loop advances by what was written until nothing
  // is left.
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int saved = errno;
      ::close(fd);
      return failed(saved);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // A file that is renamed over the old one must be on disk first, or a crash
  // can leave an empty file in its place.
  if (::fsync(fd) != 0) {
    int saved = errno;
    ::close(fd);
    return failed(saved);
  }
  // A failing close is reported too, since buffered data may only fail to reach the file at that
  // point.
  if (::close(fd) != 0) return failed(errno);
  return {};
}

Result<> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  // POSIX rename replaces an existing `to` in one step, so a reader sees either the old file or
  // the new one.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace qb
