// One row of a top list: a phrase drawn censored, and how often it was caught.
#pragma once

#include <cstdint>
#include <string>

namespace qb {

struct TopEntry {
  std::string censored;
  std::uint32_t count = 0;

  bool operator==(const TopEntry&) const = default;
};

}  // namespace qb
