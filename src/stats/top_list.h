// A session's most frequent slips as shown to the page, and their JSON.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "matcher/censor_style.h"
#include "stats/session.h"
#include "stats/top_entry.h"

namespace qb {

// The `limit` largest counts, larger first, equal counts by phrase in bytewise
// order, each phrase drawn in `style`.
std::vector<TopEntry> top_counts(std::vector<std::pair<std::string_view, std::uint32_t>> counts,
                                 CensorStyle style, std::size_t limit);

// A session's top list: its three largest counts.
inline std::vector<TopEntry> top_three(
    std::vector<std::pair<std::string_view, std::uint32_t>> counts, CensorStyle style) {
  return top_counts(std::move(counts), style, 3);
}

// The same over any phrase -> count map (a session's counts).
template <typename Counts>
std::vector<TopEntry> top_three_of(const Counts& counts, CensorStyle style) {
  std::vector<std::pair<std::string_view, std::uint32_t>> pairs;
  pairs.reserve(counts.size());
  for (const auto& [phrase, count] : counts) {
    pairs.emplace_back(phrase, count);
  }
  return top_three(std::move(pairs), style);
}

// A session's three most frequent phrases, drawn in `style`.
std::vector<TopEntry> session_top(const Session& session, CensorStyle style);

// The member `key` holding [{"censored": text, "count": number}, ...] in list order.
void write_top_field(json::Writer& writer, std::string_view key, std::span<const TopEntry> top);

}  // namespace qb
