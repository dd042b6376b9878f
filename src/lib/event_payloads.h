// The four events the pump sends the page, by name and compact JSON payload.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lib/transcript_segments.h"
#include "stats/top_list.h"

namespace qb {

inline constexpr std::string_view kTranscriptEvent = "qb://transcript";
inline constexpr std::string_view kSlipEvent = "qb://slip";
inline constexpr std::string_view kErrorEvent = "qb://error";
inline constexpr std::string_view kStoppedEvent = "qb://stopped";

inline constexpr std::string_view kStoppedPayload = "null";

// {"interim": [...], "committed": null} for a line that may still change.
std::string interim_transcript_payload(const std::vector<Segment>& interim);
// {"interim": [], "committed": [...]} for a finished line.
std::string committed_transcript_payload(const std::vector<Segment>& committed);

// What the page learns of one counted slip.
struct SlipNotice {
  std::string_view censored;
  std::string_view tier;  // "mild", "strong", "blasphemy" or "slur"
  std::string_view phrase;
  std::uint32_t total = 0;
  std::span<const TopEntry> top;
};
// {"censored", "tier", "phrase", "total", "top"} in this order.
std::string slip_payload(const SlipNotice& slip);

// A JSON string holding the error text.
std::string error_payload(std::string_view text);
// The text of the error event after stats.json could not be written.
std::string stats_save_error_text(const Error& save_error);

}  // namespace qb
