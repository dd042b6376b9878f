/*
 * Ranks phrase counts for the page's top lists. top_counts orders only the leading `limit` pairs
 * it needs and then censors each kept phrase. session_top passes a session's count map through
 * top_three_of, and write_top_field writes the ranked entries out as a JSON array.
 */
#include "stats/top_list.h"

#include <algorithm>

#include "matcher/censor.h"

namespace qb {

std::vector<TopEntry> top_counts(std::vector<std::pair<std::string_view, std::uint32_t>> counts,
                                 CensorStyle style, std::size_t limit) {
  // Higher counts rank first and ties go by phrase, so ("c",5), ("b",2), ("a",2) ranks c, a, b.
  const auto ranks_before = [](const auto& a, const auto& b) {
    if (a.second != b.second) {
      return a.second > b.second;
    }
    return a.first < b.first;  // string_view compares bytewise
  };
  // A limit above the number of phrases keeps them all; an empty input or a limit of 0 gives an
  // empty list.
  const std::size_t kept = std::min(counts.size(), limit);
  // Only the first `kept` elements end up ordered; the rest are left in an unspecified order.
  std::partial_sort(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(kept),
                    counts.end(), ranks_before);
  std::vector<TopEntry> top;
  top.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    top.push_back({censor_word(counts[i].first, style), counts[i].second});
  }
  return top;
}

std::vector<TopEntry> session_top(const Session& session, CensorStyle style) {
  return top_three_of(session.counts, style);
}

void write_top_field(json::Writer& writer, std::string_view key, std::span<const TopEntry> top) {
  writer.key(key).begin_array();
  for (const TopEntry& entry : top) {
    writer.begin_object().key("censored").string(entry.censored);
    writer.key("count").number(entry.count).end_object();
  }
  writer.end_array();
}

}  // namespace qb
