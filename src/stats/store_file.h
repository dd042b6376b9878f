// stats.json: read once at start-up, rewritten whole after every change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "stats/session.h"

namespace qb {

inline constexpr const char* kStatsFileName = "stats.json";

// The store in a file's bytes; nullopt when anything in it breaks the rules
// (then no record of it counts, not even the readable ones).
std::optional<Store> parse_store_text(std::string_view bytes);

// Never fails: a missing file gives an empty store with version 0; so does a
// damaged or unreadable one, which is marked to be kept on the first save.
Store load_store(const std::filesystem::path& data_dir);

// The exact stats.json text: two-space indent, no final line break.
std::string store_file_text(const Store& store);

// Writes stats.json through stats.json.tmp and a rename. The caller holds the
// Store lock from before its change until this returns. A stats.json that
// could not be read at start-up is first kept aside (keep_aside: as
// stats.json.damaged, or stats.json.damaged-2, -3, ...), so no history is ever
// destroyed.
Result<> save_store(const std::filesystem::path& data_dir, Store& store);

}  // namespace qb
