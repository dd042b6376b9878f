/*
 * Turns the user's overlay into the active list the matcher uses. That list holds the built-in and
 * added entries of the switched-on tiers, with each phrase once and longest first, along with the
 * built-in allowed words merged with the user's.
 */
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "matcher/word_list.h"

namespace qb {

bool tier_enabled(const Overlay& overlay, Tier tier) {
  for (const TierSwitch& s : overlay.tiers) {
    if (s.tier == tier) return s.enabled;
  }
  // With no switch for a tier, mild and strong are on and every other tier is off.
  return tier == Tier::kMild || tier == Tier::kStrong;
}

ActiveList build_active_list(Overlay overlay) {
  // Indexed by the tier's numeric value, so each value must be below kAllTiers.size().
  std::array<bool, kAllTiers.size()> on{};
  for (Tier tier : kAllTiers) on[static_cast<std::size_t>(tier)] = tier_enabled(overlay, tier);
  auto tier_on = [&](const Entry& e) { return on[static_cast<std::size_t>(e.tier)]; };

  // `removed` switches off built-in entries only; added entries ignore it.
  std::vector<Entry> words;
  words.reserve(builtin_words().size() + overlay.added.size());
  for (const Entry& e : builtin_words()) {
    if (tier_on(e) && !overlay.removed.contains(e.phrase)) words.push_back(e);
  }
  for (const Entry& e : overlay.added) {
    if (tier_on(e)) words.push_back(e);
  }

  // Stable, so of equal phrases the built-in one (then the first added) comes first.
  std::stable_sort(words.begin(), words.end(), [](const Entry& a, const Entry& b) {
    // Longer phrases come first, so "god damn" precedes "damn". Equal lengths go in byte order,
    // which puts equal phrases side by side for unique.
    if (a.phrase.size() != b.phrase.size()) return a.phrase.size() > b.phrase.size();
    return a.phrase < b.phrase;
  });
  // Keeps the first of each run of equal phrases, so its tier and infix flag win.
  auto repeats = std::unique(words.begin(), words.end(),
                             [](const Entry& a, const Entry& b) { return a.phrase == b.phrase; });
  words.erase(repeats, words.end());

  TextSet allowed(builtin_allowed().begin(), builtin_allowed().end());
  allowed.insert(overlay.allowed.begin(), overlay.allowed.end());
  return ActiveList{std::move(words), std::move(overlay), std::move(allowed)};
}

}  // namespace qb
