/*
 * Carries out the word-list commands. Each change copies the current overlay, edits the copy and
 * hands it to save_word_list. That function writes the copy to disk, rebuilds the active list from
 * it and swaps the result into the shared word state. The command then answers with a fresh view
 * of the list. Nothing is locked between the copy and the save, so a change relies on commands
 * running one at a time.
 */
#include "lib/word_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "matcher/normalize_phrase.h"
#include "matcher/overlay_file.h"

namespace qb {
namespace {

// On a failed save the error is returned and no view is built.
Result<WordListView> save_and_view(AppState& state, Overlay overlay) {
  QB_TRY(save_word_list(state, std::move(overlay)));
  return word_list_view(state);
}

bool is_builtin_phrase(std::string_view phrase) {
  const auto& builtin = builtin_words();
  return std::any_of(builtin.begin(), builtin.end(),
                     [&](const Entry& e) { return e.phrase == phrase; });
}

bool has_added(const Overlay& overlay, std::string_view phrase) {
  return std::any_of(overlay.added.begin(), overlay.added.end(),
                     [&](const Entry& e) { return e.phrase == phrase; });
}

// A user entry is caught inside longer words when it is one word long enough
// not to turn up inside ordinary ones.
constexpr std::size_t kShortestUserInfix = 4;

}  // namespace

Result<Tier> read_tier_arg(const CommandArgs& args) {
  return args.read("tier", read_enum_value<Tier>);
}

Overlay clone_overlay(const AppState& state) {
  std::shared_lock lock(state.word_state->mutex);
  return state.word_state->value.overlay;
}

Result<> save_word_list(AppState& state, Overlay overlay) {
  QB_TRY(save_overlay(state.data_dir, overlay, state.keep_unread_word_list));

  // The rebuild runs before the write lock is taken, so matchers reading the word state wait only
  // for the three swaps.
  ActiveList active = build_active_list(std::move(overlay));
  {
    std::unique_lock lock(state.word_state->mutex);
    WordState& words = state.word_state->value;
    // Only the word list, the overlay and the allow set are replaced; the censor copy keeps its
    // value.
    std::swap(words.words, active.words);
    std::swap(words.overlay, active.overlay);
    std::swap(words.allowed, active.allowed);
  }
  // The old members are released here, outside the lock.
  return {};
}

WordListView word_list(const AppState& state) {
  return word_list_view(state);
}

Result<WordListView> add_word(AppState& state, std::string_view phrase, Tier tier) {
  QB_TRY_ASSIGN(std::string normalized, normalize_phrase(phrase));
  Overlay overlay = clone_overlay(state);
  // Duplicates are checked only among user entries, so re-adding a built-in phrase is not refused.
  if (has_added(overlay, normalized)) return fail("That one's already on the list.");
  // Adding also undoes an earlier switch-off or allow of the same phrase, so the phrase is caught
  // again.
  overlay.removed.erase(normalized);
  overlay.allowed.erase(normalized);
  // A built-in phrase is only switched back on; it keeps its own tier and infix.
  if (!is_builtin_phrase(normalized)) {
    // Length counts bytes: "gosh" (4 bytes, one word) is caught inside longer words, while "eek"
    // (3 bytes) and "by gum" (has a space) are not.
    bool infix =
        normalized.find(' ') == std::string::npos && normalized.size() >= kShortestUserInfix;
    overlay.added.push_back({normalized, tier, infix});
  }
  return save_and_view(state, std::move(overlay));
}

Result<WordListView> set_word_enabled(AppState& state, const std::string& phrase, bool enabled) {
  Overlay overlay = clone_overlay(state);
  if (enabled) {
    // Switching on only clears a switch-off of a built-in entry; a user entry deleted earlier is
    // not brought back. The phrase is used as given, not normalised.
    overlay.removed.erase(phrase);
  } else if (has_added(overlay, phrase)) {
    // Switching off a user entry deletes it, with any duplicate of it.
    std::erase_if(overlay.added, [&](const Entry& e) { return e.phrase == phrase; });
  } else {
    // Any other phrase goes into the removed set, which build_active_list applies to built-in
    // entries.
    overlay.removed.insert(phrase);
  }
  return save_and_view(state, std::move(overlay));
}

Result<WordListView> set_tier_enabled(AppState& state, Tier tier, bool enabled) {
  Overlay overlay = clone_overlay(state);
  // Any earlier switch for the tier is dropped first, so the overlay holds at most one switch per
  // tier and tier_enabled finds the new one.
  std::erase_if(overlay.tiers, [&](const TierSwitch& s) { return s.tier == tier; });
  overlay.tiers.push_back({tier, enabled});
  return save_and_view(state, std::move(overlay));
}

Result<WordListView> allow_word(AppState& state, std::string_view phrase) {
  QB_TRY_ASSIGN(std::string normalized, normalize_phrase(phrase));
  Overlay overlay = clone_overlay(state);
  overlay.allowed.insert(std::move(normalized));
  return save_and_view(state, std::move(overlay));
}

Result<WordListView> unallow_word(AppState& state, const std::string& phrase) {
  Overlay overlay = clone_overlay(state);
  // Only the user's set is touched; the built-in allowed words come back in every rebuild.
  overlay.allowed.erase(phrase);
  return save_and_view(state, std::move(overlay));
}

}  // namespace qb
