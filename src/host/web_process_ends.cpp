/*
 * Keeps the latest kEnds end times and reports when they all fall within kWithin.
 */
#include "host/web_process_ends.h"

namespace qb {

bool WebProcessEnds::keeps_ending(Instant at) {
  latest_.push_back(at);
  if (latest_.size() > kEnds) latest_.pop_front();
  return latest_.size() == kEnds && latest_.back() - latest_.front() <= kWithin;
}

}  // namespace qb
