// find_matches on one spoken utterance of 40 words against the whole built-in
// list (blasphemy on: 82 entries) plus 50 entries of the user's.
#include <benchmark/benchmark.h>

#include <string>

#include "matcher/matcher.h"

namespace {

qb::ActiveList bench_list() {
  qb::Overlay overlay;
  overlay.tiers = {{qb::Tier::kBlasphemy, true}, {qb::Tier::kSlur, true}};
  const char* stems[] = {"numpt", "tossp",  "plonk", "wazzo", "gobsh",
                         "muppe", "bellen", "dingb", "scrot", "nincom"};
  for (int i = 0; i < 50; ++i) {
    std::string phrase = std::string(stems[i % 10]) + static_cast<char>('a' + i / 10) + "y";
    if (i % 7 == 0) phrase += " again";
    auto tier = static_cast<qb::Tier>(i % 4);
    bool infix = phrase.find(' ') == std::string::npos && phrase.size() >= 4;
    overlay.added.push_back({phrase, tier, infix});
  }
  overlay.allowed = {"pissed off", "bloody marvellous", "scunthorpes"};
  return qb::build_active_list(overlay);
}

// 40 words, three of them caught, with the punctuation and drawn-out letters
// the recogniser writes.
constexpr const char* kUtterance =
    "So I told him, look, I don't really care what the manager said about the "
    "deadline, it's sooo damn late already and the whole thing is a bloody mess, "
    "honestly, what a truly shitty week, we'll fix it tomorrow morning.";

void BM_FindMatches(benchmark::State& state) {
  qb::ActiveList active = bench_list();
  std::size_t found = 0;
  for (auto _ : state) {
    auto matches =
        qb::find_matches(active.words, active.allowed, qb::CensorStyle::kInitial, kUtterance);
    found = matches.size();
    benchmark::DoNotOptimize(matches);
  }
  state.counters["entries"] = static_cast<double>(active.words.size());
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_FindMatches)->Unit(benchmark::kMicrosecond);

}  // namespace
