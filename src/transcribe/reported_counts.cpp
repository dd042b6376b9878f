/*
 * Compares each pass's count for every phrase with the highest count any earlier pass of the
 * utterance reached, and reports only the excess. For example, passes that find "x" once, then
 * twice, then once report 1 at the first pass, 1 at the second match of the second pass, and
 * nothing at the third.
 */
#include "transcribe/reported_counts.h"

namespace qb {

std::vector<std::uint64_t> ReportedCounts::new_occurrences(
    std::span<const std::string_view> pass_phrases) {
  std::vector<std::uint64_t> news(pass_phrases.size(), 0);
  std::map<std::string_view, std::uint64_t> pass_counts;
  for (std::size_t i = 0; i < pass_phrases.size(); ++i) {
    const std::string_view phrase = pass_phrases[i];
    const std::uint64_t count = ++pass_counts[phrase];
    auto reported = reported_.find(phrase);
    const std::uint64_t previous = reported == reported_.end() ? 0 : reported->second;
    if (count <= previous) {
      continue;
    }
    if (reported == reported_.end()) {
      // The phrase is stored as an owned string, so the map never points into the caller's
      // phrases.
      reported_.emplace(std::string(phrase), count);
    } else {
      reported->second = count;
    }
    news[i] = count - previous;
  }
  return news;
}

}  // namespace qb
