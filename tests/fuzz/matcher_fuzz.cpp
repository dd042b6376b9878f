// find_matches on any bytes: no crash or hang, matches in text order without
// overlap, offsets within the text and on character boundaries.
//
// Input: optional user phrases, one per line, then a NUL byte, then the text.
// A phrase's first byte picks its tier and infix flag.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "matcher/censor.h"
#include "matcher/matcher.h"
#include "matcher/normalize_text.h"
#include "matcher/unicode_text.h"

namespace {

// Aborts rather than returning, so the fuzzer records any failed condition as a crash.
void check(bool condition) {
  if (!condition) std::abort();
}

qb::Overlay overlay_from(std::string_view phrases) {
  qb::Overlay overlay;
  // Both listed tiers are switched on, so fuzzed phrases in them are matched.
  overlay.tiers = {{qb::Tier::kBlasphemy, true}, {qb::Tier::kSlur, true}};
  while (!phrases.empty()) {
    std::size_t end = phrases.find('\n');
    std::string_view line = phrases.substr(0, end);
    // With no further newline the rest is consumed as the last line and the loop ends.
    phrases = end == std::string_view::npos ? std::string_view() : phrases.substr(end + 1);
    if (line.empty()) continue;
    auto control = static_cast<unsigned char>(line[0]);
    line.remove_prefix(1);
    // The low two bits of the control byte pick the tier, giving values 0 to 3.
    auto tier = static_cast<qb::Tier>(control % 4);
    // Bit 0x10 sends the phrase to the allowed set; otherwise it is added, with bit 0x20 as its
    // infix flag.
    if (control & 0x10) {
      overlay.allowed.emplace(line);
    } else {
      overlay.added.push_back({std::string(line), tier, (control & 0x20) != 0});
    }
  }
  return overlay;
}

// Checks that normalisation keeps the whole source length, one strictly increasing in-range offset
// per decoded character, and no leading or doubled spaces.
void check_normalized(std::string_view text) {
  qb::NormalizedText n = qb::normalize_text(text);
  check(n.source_len == text.size());
  check(qb::decode_utf8(n.text).size() == n.offsets.size());
  for (std::size_t i = 0; i < n.offsets.size(); ++i) {
    check(n.offsets[i] < text.size());
    check(i == 0 || n.offsets[i - 1] < n.offsets[i]);
  }
  check(!n.text.starts_with(' '));
  check(n.text.find("  ") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // For "a\nb\0hi" the phrases are "a\nb" and the text "hi"; without a NUL the whole input is
  // text.
  std::size_t split = input.find('\0');
  std::string_view phrases = split == std::string_view::npos ? "" : input.substr(0, split);
  std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);

  check_normalized(text);
  qb::ActiveList active = qb::build_active_list(overlay_from(phrases));
  // The input's size parity picks the style, so both styles get exercised.
  auto style = size % 2 ? qb::CensorStyle::kVowels : qb::CensorStyle::kInitial;
  std::vector<qb::Match> matches = qb::find_matches(active.words, active.allowed, style, text);

  std::vector<bool> boundary(text.size() + 1, false);
  for (std::size_t pos = 0; pos < text.size(); pos += qb::decode_utf8_at(text, pos).length) {
    boundary[pos] = true;
  }
  // The end of the text counts as a boundary so a match may end there.
  boundary[text.size()] = true;

  std::size_t previous_end = 0;
  for (const qb::Match& m : matches) {
    check(m.start < m.end && m.end <= text.size());
    check(boundary[m.start] && boundary[m.end]);
    check(previous_end <= m.start);
    previous_end = m.end;
    // A match's censored form must equal censoring its phrase directly with the same style.
    check(m.censored == qb::censor_word(m.phrase, style));
  }
  return 0;
}
