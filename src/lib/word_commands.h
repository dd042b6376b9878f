// word_list, add_word, set_word_enabled, set_tier_enabled, allow_word,
// unallow_word, and the save that every change goes through. A change is
// written to wordlist.json first and only then swapped into the WordState.
#pragma once

#include <string>
#include <string_view>

#include "lib/app_state.h"
#include "lib/command_args.h"
#include "lib/word_list_view.h"
#include "matcher/word_list.h"

namespace qb {

// The argument "tier": its word, or the one-member object form.
Result<Tier> read_tier_arg(const CommandArgs& args);

// A private copy of the current overlay.
Overlay clone_overlay(const AppState& state);

// Writes `overlay` as wordlist.json (temporary file, then rename), then swaps
// the rebuilt active list, overlay and allow set in. A wordlist.json on disk
// that does not read as an overlay is kept as wordlist.json.damaged first.
// Error: the operating system's message; memory is then unchanged.
Result<> save_word_list(AppState& state, Overlay overlay);

WordListView word_list(const AppState& state);
Result<WordListView> add_word(AppState& state, std::string_view phrase, Tier tier);
Result<WordListView> set_word_enabled(AppState& state, const std::string& phrase, bool enabled);
Result<WordListView> set_tier_enabled(AppState& state, Tier tier, bool enabled);
Result<WordListView> allow_word(AppState& state, std::string_view phrase);
Result<WordListView> unallow_word(AppState& state, const std::string& phrase);

}  // namespace qb
