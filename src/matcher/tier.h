// The four tiers of the word list, in code order (the order of every list
// and view), with the words they travel as and the texts the page shows.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json_read.h"

namespace qb {

enum class Tier : std::uint8_t { kMild, kStrong, kBlasphemy, kSlur };

inline constexpr std::array<Tier, 4> kAllTiers = {Tier::kMild, Tier::kStrong, Tier::kBlasphemy,
                                                  Tier::kSlur};
inline constexpr std::array<std::string_view, 4> kTierWords = {"mild", "strong", "blasphemy",
                                                               "slur"};

inline std::string_view word(Tier tier) {
  return kTierWords[static_cast<std::size_t>(tier)];
}
std::string_view tier_label(Tier tier);
std::string_view tier_blurb(Tier tier);

// A JSON string holding one of the four words (the file form).
Result<Tier> read_tier_word(const json::Value& value);
// The command-argument form: the string, or an object with the word as its one
// key and null as its value.
Result<Tier> read_tier_value(const json::Value& value);

}  // namespace qb
