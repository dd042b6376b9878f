// The four tiers of the word list, in code order (the order of every list
// and view), with the words they travel as and the texts the page shows.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/enum_words.h"

namespace qb {

enum class Tier : std::uint8_t { kMild, kStrong, kBlasphemy, kSlur };

inline constexpr std::array<Tier, 4> kAllTiers = {Tier::kMild, Tier::kStrong, Tier::kBlasphemy,
                                                  Tier::kSlur};

template <>
struct EnumWords<Tier> {
  static constexpr std::string_view kName = "Tier";
  static constexpr std::array<std::string_view, 4> kWords = {"mild", "strong", "blasphemy", "slur"};
};

std::string_view tier_label(Tier tier);
std::string_view tier_blurb(Tier tier);

// A JSON string holding one of the four words: the file form, which unlike
// the command argument (read_enum_value) has no object form.
Result<Tier> read_tier_word(const json::Value& value);

}  // namespace qb
