/*
 * Builds the argument list for a launcher that runs a program in its own mount namespace over a
 * fresh tmpfs. It also lets a test look at that namespace's files and free space from outside:
 * seen_by goes through the process's /proc root, and free_bytes reads statvfs for any path,
 * including one that seen_by returns.
 */
#include "support/small_file_system.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qb::test {

std::vector<std::string> small_file_system_launcher(const std::filesystem::path& mount_point,
                                                    int size_mib) {
  std::vector<std::string> launcher = {"unshare", "--mount"};
  if (::geteuid() != 0) launcher.insert(launcher.end(), {"--user", "--map-root-user"});
  // unshare makes the namespace's mounts private: nothing is seen outside it.
  launcher.insert(launcher.end(),
                  {"sh", "-c", R"(mount -t tmpfs -o "size=$1m" tmpfs "$0" && shift && exec "$@")",
                   mount_point.string(), std::to_string(size_mib)});
  // sh -c receives the mount point as $0 and the size as $1. After shift, "$@" is whatever the
  // caller appends after this list, and exec runs it in place of the shell only if the mount
  // succeeded.
  return launcher;
}

std::filesystem::path seen_by(pid_t pid, const std::filesystem::path& path) {
  // relative_path strips the leading slash, so /data/x becomes /proc/<pid>/root/data/x; appending
  // an absolute path would replace the whole prefix instead.
  return std::filesystem::path("/proc") / std::to_string(pid) / "root" / path.relative_path();
}

std::uint64_t free_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    throw std::runtime_error("could not ask the free space of " + path.string() + ": " +
                             std::strerror(errno));
  }
  // f_bavail counts blocks free to unprivileged users in units of f_frsize, so their product is in
  // bytes.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace qb::test
