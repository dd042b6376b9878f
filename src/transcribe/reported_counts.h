// Which slips of the current utterance were already reported. Every pass
// recognises the whole utterance again, so a phrase heard once is found again
// by each later pass; only occurrences beyond the most any earlier pass found
// are new.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class ReportedCounts {
 public:
  // Takes the caught phrases of one pass in match order and returns, for each
  // index, the number of new occurrences to report at that match (0 = none).
  std::vector<std::uint64_t> new_occurrences(std::span<const std::string_view> pass_phrases);

  // A new utterance begins: everything it hears is new.
  void clear() { reported_.clear(); }

 private:
  std::map<std::string, std::uint64_t, std::less<>> reported_;
};

}  // namespace qb
