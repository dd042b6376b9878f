/*
 * Saves a data file: creates the folder, writes the bytes whole into a .tmp beside the name, keeps
 * the old file aside when asked, renames the .tmp over the name and syncs the folder, stopping at
 * the first failure. The steps after the .tmp is written add texts.failed_replace above their
 * error; the folder step and the write keep their own texts.
 */
#include "base/save_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file_io.h"

namespace qb {
namespace {

// Makes the folder's entries (the rename, a kept-aside link) durable.
Result<> sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  // sync_and_close gives 0 or an errno value; the descriptor is closed either way.
  int error_number = sync_and_close(fd);
  // EINVAL: a file system that cannot sync a folder, where there is nothing
  // more to be done.
  if (error_number != 0 && error_number != EINVAL) return fail(os_error_text(error_number));
  return {};
}

}  // namespace

Result<> save_file(const std::filesystem::path& folder, std::string_view name,
                   std::string_view bytes, bool& keep_old, const SaveTexts& texts) {
  // Only for the steps after the .tmp is written.
  auto replace_failed = [&](Error error) {
    if (texts.failed_replace.empty()) return fail(std::move(error));
    return fail(std::move(error).context(std::string(texts.failed_replace)));
  };
  if (auto created = create_folder(folder); !created) {
    if (!texts.name_the_folder) return fail(std::move(created).error());
    return fail(std::move(created).error().context("Could not create " + folder.string()));
  }
  const std::filesystem::path file = folder / name;
  const std::filesystem::path tmp = folder / (std::string(name) + ".tmp");
  // The .tmp is written before the old file is touched, so a failed write leaves the old file as
  // it was.
  QB_TRY(write_whole_file(tmp, bytes));
  if (keep_old) {
    if (auto kept = keep_aside(file); !kept) return replace_failed(std::move(kept).error());
    // Cleared only after keep_aside worked, so a failed keep leaves it set and the next save tries
    // again.
    keep_old = false;
  }
  if (auto renamed = rename_over(tmp, file); !renamed) {
    return replace_failed(std::move(renamed).error());
  }
  // Without this the rename may not survive a power cut even though the file's own bytes do.
  if (auto synced = sync_folder(folder); !synced) return replace_failed(std::move(synced).error());
  return {};
}

}  // namespace qb
