// The one way a data file is saved: written whole beside its name, synced,
// renamed into place, and the folder synced, so a crash or power cut at any
// moment leaves either the old file or the new one, never a short one or none.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace qb {

// What each file's save says when a step fails. Every error holds the OS
// reason innermost.
struct SaveTexts {
  // A folder that cannot be created: "Could not create <folder>" above the
  // OS reason when set, else the OS reason alone.
  bool name_the_folder = false;
  // Above the OS reason when the old file cannot be kept aside, the new one
  // cannot be renamed over it, or the folder cannot be synced; empty: the OS
  // reason alone.
  std::string_view failed_replace;
};

// Saves `bytes` as `folder`/`name`:
// 1. creates `folder` with every missing parent;
// 2. writes <name>.tmp whole as a new file, in place of whatever a failed save
//    left at that name, and syncs it ("Could not write <tmp path>");
// 3. when `keep_old` is set, keeps the file now at the name aside (keep_aside)
//    and clears `keep_old`, so a later save does not keep it twice. Its reader
//    sets it at start-up when something stood at the name but gave nothing
//    (DataFileBytes), however well that reads by the time of the save;
// 4. renames <name>.tmp over <name>;
// 5. syncs the folder, which makes the rename itself durable.
// On a failure the steps after it do not run: the old file stays in place and
// a written <name>.tmp may stay behind.
Result<> save_file(const std::filesystem::path& folder, std::string_view name,
                   std::string_view bytes, bool& keep_old, const SaveTexts& texts);

}  // namespace qb
