/*
 * Gives each tier its page label and blurb and reads a tier from its file form. Both tables are
 * indexed by the enum's numeric value.
 */
#include "matcher/tier.h"

namespace qb {
namespace {

constexpr std::array<std::string_view, 4> kLabels = {"Mild", "Strong", "Blasphemy", "Slurs"};
constexpr std::array<std::string_view, 4> kBlurbs = {
    "Damn, hell, crap. The ones you barely notice.",
    "The ones you actually want to stop saying.",
    "Off by default \u2014 \"god\" turns up in ordinary sentences all day.",
    "Empty until you add to it. Counted on its own.",
};

}  // namespace

std::string_view tier_label(Tier tier) {
  // The cast indexes by enumerator position, so kLabels and kBlurbs must stay in kMild, kStrong,
  // kBlasphemy, kSlur order.
  return kLabels[static_cast<std::size_t>(tier)];
}
std::string_view tier_blurb(Tier tier) {
  return kBlurbs[static_cast<std::size_t>(tier)];
}

Result<Tier> read_tier_word(const json::Value& value) {
  // Any non-string is refused here, before read_enum_value can accept another form.
  if (!value.is_string()) return fail(json::invalid_type(value, "value of enum Tier"));
  return read_enum_value<Tier>(value);
}

}  // namespace qb
