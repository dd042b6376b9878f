// A small file system for one process of a test: a tmpfs mounted in a mount
// namespace of that process's own, so a full disk can be had without touching
// the machine's. The test reaches the files through /proc/<pid>/root, which
// resolves paths in the process's namespace; the tmpfs goes with the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qb::test {

// A launcher (see Devhost) that mounts a tmpfs of `size_mib` MiB over the
// existing folder `mount_point` and then execs the program. As root it needs
// only a mount namespace; otherwise it maps the user to root in a user
// namespace of its own first.
std::vector<std::string> small_file_system_launcher(const std::filesystem::path& mount_point,
                                                    int size_mib);

// `path` as the process `pid` sees it.
std::filesystem::path seen_by(pid_t pid, const std::filesystem::path& path);

// The bytes free for an unprivileged writer on the file system holding `path`.
std::uint64_t free_bytes(const std::filesystem::path& path);

}  // namespace qb::test
