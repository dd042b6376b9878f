// The word list: the built-in tiered table and allowed words, the user's
// changes to them (the Overlay, kept as wordlist.json), and the active list
// and allow set that the matcher searches.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "matcher/censor_style.h"
#include "matcher/tier.h"

namespace qb {

// Ordered by bytes, each text once; looked up by string_view without copying.
using TextSet = std::set<std::string, std::less<>>;

struct Entry {
  std::string phrase;
  Tier tier = Tier::kMild;
  // Also caught inside a longer word at most 7 bytes longer than the phrase.
  bool infix = false;

  bool operator==(const Entry&) const = default;
};

struct TierSwitch {
  Tier tier;
  bool enabled;

  bool operator==(const TierSwitch&) const = default;
};

struct Overlay {
  std::vector<Entry> added;
  TextSet removed;
  TextSet allowed;
  // The commands keep one switch per tier, newest last; a hand-edited file may
  // hold more, and then the first one of a tier decides.
  std::vector<TierSwitch> tiers;

  bool operator==(const Overlay&) const = default;
};

// The result of build_active_list: the first three members of WordState.
struct ActiveList {
  std::vector<Entry> words;
  Overlay overlay;
  TextSet allowed;
};

struct WordState {
  // Longest phrase first; the matcher takes the first entry that fits.
  std::vector<Entry> words;
  Overlay overlay;
  TextSet allowed;
  // Copy of the setting, kept here so the matcher's callers need only this lock.
  CensorStyle censor = CensorStyle::kInitial;
};

// The 82 built-in entries: mild, then strong, then blasphemy, each in table order.
const std::vector<Entry>& builtin_words();
// The 83 built-in allowed words, part of every allow set.
std::span<const std::string_view> builtin_allowed();

bool tier_enabled(const Overlay& overlay, Tier tier);

ActiveList build_active_list(Overlay overlay);

}  // namespace qb
