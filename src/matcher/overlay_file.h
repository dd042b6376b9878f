// wordlist.json: the user's word-list changes as a pretty-printed JSON object
// {added, removed, allowed, tiers}.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "matcher/word_list.h"

namespace qb {

inline constexpr const char* kWordListFile = "wordlist.json";

// The file's rules on its bytes: nullopt when anything in it is unusable.
std::optional<Overlay> parse_overlay_file(std::string_view bytes);

// wordlist.json as read at start-up: the empty Overlay when the file is
// missing, unreadable or unusable, silently; the file is left as it is.
// Sets `keep_unread_file` when something stood at the name but gave no
// overlay, for save_overlay to keep it aside.
Overlay read_overlay(const std::filesystem::path& data_dir, bool& keep_unread_file);

// The start-up word state: read_overlay, then build_active_list.
WordState load_word_state(const std::filesystem::path& data_dir, CensorStyle censor,
                          bool& keep_unread_file);

// The exact file text: two-space indent, every array one element per line,
// empty members as [], no final line break.
std::string overlay_file_text(const Overlay& overlay);

// Writes `overlay` as wordlist.json through wordlist.json.tmp and a rename
// (save_file). A wordlist.json that did not read as an overlay at start-up
// (`keep_unread_file`, from read_overlay) is all that is left of the user's
// list, so it is kept aside first. Error: the OS reason alone.
Result<> save_overlay(const std::filesystem::path& data_dir, const Overlay& overlay,
                      bool& keep_unread_file);

}  // namespace qb
