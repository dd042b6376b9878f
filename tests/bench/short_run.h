// QB_BENCH_SHORT set: the benchmarks whose length their own counts fix take a
// short run instead, so the test run can show that each still works without
// waiting minutes for figures it does not judge.
#pragma once

#include <cstdlib>

namespace qb::bench {

inline bool short_run() {
  return std::getenv("QB_BENCH_SHORT") != nullptr;
}

}  // namespace qb::bench
