// history("all-time") over three years of daily sessions, 20 slips each:
// the history view asks for it on every visit, on the main thread. Beside it,
// the cost of one local offset with TZ unset as on a desktop, where the zone
// is followed: against the C library's localtime_r alone, and against the
// tzset() that looks at /etc/localtime again.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "stats/history_report.h"
#include "stats/local_date_time.h"

namespace qb {
namespace {

constexpr int kDays = 1100;
constexpr int kSlipsPerSession = 20;

std::vector<Session> three_years_of_sessions(const LocalDateTime& now) {
  const char* phrases[] = {"damn", "hell", "shit", "crap", "bloody", "son of a bitch", "fuck"};
  std::vector<Session> sessions;
  for (int day = kDays; day > 0; --day) {
    Session session;
    // Evenings, 45 minutes, over every clock change of three years.
    std::int64_t start = now.utc_secs - std::int64_t{day} * 86400 - 4 * 3600;
    session.started = in_local_zone(start, 0);
    session.ended = in_local_zone(start + 2700, 0);
    session.id = "id" + std::to_string(day);
    session.name = "Evening " + std::to_string(day);
    session.listened_secs = 2700;
    for (int slip = 0; slip < kSlipsPerSession; ++slip) {
      session.slip_offsets.push_back(static_cast<std::uint32_t>(slip * 131 % 2700));
      ++session.counts[phrases[(day + slip) % 7]];
    }
    sessions.push_back(std::move(session));
  }
  return sessions;
}

void BM_HistoryAllTime(benchmark::State& state) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  LocalDateTime now = local_now();
  std::vector<Session> sessions = three_years_of_sessions(now);
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    HistoryReport report =
        build_history_report(sessions, HistoryRange::kAllTime, CensorStyle::kInitial, now);
    std::string reply = history_report_json(report);
    reply_bytes = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["sessions"] = static_cast<double>(sessions.size());
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
}
BENCHMARK(BM_HistoryAllTime)->Unit(benchmark::kMillisecond);

// An hour and a bit apart, so every call meets another instant.
constexpr std::int64_t kStep = 3607;

void BM_LocalOffsetAt(benchmark::State& state) {
  unsetenv("TZ");
  tzset();
  std::int64_t t = local_now().utc_secs;
  for (auto _ : state) {
    benchmark::DoNotOptimize(local_offset_at(t));
    t += kStep;
  }
}
BENCHMARK(BM_LocalOffsetAt);

void BM_LocalTimeR(benchmark::State& state) {
  unsetenv("TZ");
  tzset();
  time_t t = local_now().utc_secs;
  for (auto _ : state) {
    struct tm local {};
    benchmark::DoNotOptimize(localtime_r(&t, &local));
    t += kStep;
  }
}
BENCHMARK(BM_LocalTimeR);

void BM_Tzset(benchmark::State& state) {
  unsetenv("TZ");
  for (auto _ : state) tzset();
}
BENCHMARK(BM_Tzset);

}  // namespace
}  // namespace qb
