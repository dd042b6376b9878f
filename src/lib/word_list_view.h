// The reply of every word-list command: all four tiers with their built-in
// and user entries, the whole allow set and the user's allowed words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "matcher/tier.h"
#include "matcher/word_list.h"

namespace qb {

struct AppState;

struct WordView {
  std::string phrase;
  std::string censored;
  // Built-in: not switched off by the user. User entry: always true.
  bool enabled;
  bool custom;
};

struct TierView {
  Tier tier;
  std::string_view label;
  std::string_view blurb;
  bool enabled;
  // Built-in and user entries of the tier by phrase; a user entry follows a
  // built-in one of the same phrase.
  std::vector<WordView> words;
};

struct WordListView {
  std::vector<TierView> tiers;
  std::vector<std::string> allowed;
  std::vector<std::string> user_allowed;
};

WordListView make_word_list_view(const WordState& state);
// Under the word state's read lock.
WordListView word_list_view(const AppState& state);

// Compact JSON: {"tiers":[...],"allowed":[...],"userAllowed":[...]}.
std::string word_list_view_json(const WordListView& view);

}  // namespace qb
