// The local zone changed while the program runs, as a desktop has it: TZ is
// unset, so the C library takes the zone from /etc/localtime. The devhost runs
// in a mount namespace of the test's own, where /etc/localtime is a file of
// the test's; the test writes another zone into that file while the devhost
// runs, as setting the system's zone does to /etc/localtime.
//
// The two zones keep no daylight-saving time and lie 25 hours apart, so at any
// instant their dates differ: +14:00 (Pacific/Kiritimati) and -11:00
// (Pacific/Pago_Pago).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "stats/date_time_text.h"
#include "stats/local_date_time.h"
#include "support/devhost.h"
#include "support/pulse_server.h"
#include "support/slip_script.h"
#include "support/sparse_model.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kWait = 30s;

struct Zone {
  const char* file;
  std::int32_t offset_secs;
};
constexpr Zone kEast = {"/usr/share/zoneinfo/Pacific/Kiritimati", 14 * 3600};
constexpr Zone kWest = {"/usr/share/zoneinfo/Pacific/Pago_Pago", -11 * 3600};

LocalDateTime now_at(const Zone& zone) {
  return {static_cast<std::int64_t>(std::time(nullptr)), 0, zone.offset_secs};
}

std::string date_at(const Zone& zone) {
  return iso_date_text(local_date(now_at(zone)));
}

class ZoneChangeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_file_ = dir_ / "localtime";
    fs::copy_file(kEast.file, zone_file_);
    install_sparse_model(data());
    write_file(dir_ / "script.json", slip_script(10));
    // Its own /etc/localtime, over whatever the machine has; TZ left out, as
    // on a desktop.
    std::vector<std::string> launcher = {
        "unshare",
        "--user",
        "--map-root-user",
        "--mount",
        "sh",
        "-c",
        R"(mount --bind "$0" /etc/localtime && exec env -u TZ "$@")",
        zone_file_.string()};
    host_ = std::make_unique<Devhost>(
        data(), std::vector<std::string>{"--recognition-script", (dir_ / "script.json").string()},
        std::vector<std::string>{"PULSE_SERVER=" + server_.address()}, std::move(launcher));
    ASSERT_TRUE(host_->started()) << "the devhost in a mount namespace of its own: "
                                  << host_->stderr_text();
    host_->listen_events();
  }

  fs::path data() const { return dir_ / "data"; }

  // The date of the week's day that history marks as today.
  std::optional<std::string> today() const {
    auto answer = host_->invoke("history", R"({"range": "week"})");
    if (answer.status != 200) return std::nullopt;
    json reply = answer.json();
    for (const json& day : reply["days"]) {
      if (day["isToday"] == true) return day["date"].get<std::string>();
    }
    return std::nullopt;
  }

  // Whether history's today is the zone's date, read around the question so
  // that a midnight in between cannot fail it.
  bool today_is_in(const Zone& zone) const {
    std::string before = date_at(zone);
    std::optional<std::string> got = today();
    return got && (*got == before || *got == date_at(zone));
  }

  // Writes the zone into the file in place, as copying a zone over a regular
  // /etc/localtime does; the time of change is set apart from any second the
  // C library may have seen, however quickly this follows.
  void set_zone(const Zone& zone) const {
    auto changed = fs::last_write_time(zone_file_) - 1h;
    write_file(zone_file_, read_file(zone.file));
    fs::last_write_time(zone_file_, changed);
  }

  TempDir dir_;
  PulseServer server_;
  fs::path zone_file_;
  std::unique_ptr<Devhost> host_;
};

TEST_F(ZoneChangeE2E, TodayTheSessionIdAndTheStoredTimesFollowANewZone) {
  EXPECT_TRUE(today_is_in(kEast)) << "today: " << today().value_or("none");

  set_zone(kWest);
  wait_until([&] { return today_is_in(kWest); }, kWait, "history's today in the new zone");

  LocalDateTime before = now_at(kWest);
  auto started = host_->invoke("start_session", R"({"name": " "})");
  LocalDateTime after = now_at(kWest);
  ASSERT_EQ(started.status, 200) << started.body;
  server_.say("oh shoot, it is cold out here today");
  host_->wait_for_events(
      [](const std::vector<ServerEvent>& seen) {
        for (const auto& event : seen) {
          if (event.name == "qb://slip") return true;
        }
        return false;
      },
      kWait, "a slip");
  auto stopped = host_->invoke("stop_session");
  ASSERT_EQ(stopped.status, 200) << stopped.body;

  json stats = json::parse(read_file(data() / "stats.json"));
  ASSERT_EQ(stats["sessions"].size(), 1u) << stats.dump();
  const json& record = stats["sessions"][0];
  std::string id = record["id"];
  EXPECT_GE(id, session_id_text(before));
  EXPECT_LE(id, session_id_text(after));
  // Named by the local time, and both times stored as RFC 3339 text with the
  // new zone's offset.
  std::string name = record["name"];
  EXPECT_EQ(name, started.json()["name"]);
  EXPECT_TRUE(name == default_session_name(before) || name == default_session_name(after)) << name;
  for (const char* field : {"started", "ended"}) {
    SCOPED_TRACE(field);
    std::string text = record[field];
    EXPECT_TRUE(text.ends_with("-11:00")) << text;
    // The instant the text names, written again in the new zone, is the text.
    std::optional<LocalDateTime> instant = parse_date_time(text);
    ASSERT_TRUE(instant) << text;
    EXPECT_EQ(date_time_text({instant->utc_secs, instant->nanos, kWest.offset_secs}), text);
    EXPECT_GE(instant->utc_secs, before.utc_secs);
  }
  std::optional<LocalDateTime> start = parse_date_time(record["started"].get<std::string>());
  ASSERT_TRUE(start);
  EXPECT_LE(start->utc_secs, after.utc_secs);
  EXPECT_EQ(session_id_text({start->utc_secs, 0, kWest.offset_secs}), id);
}

}  // namespace
}  // namespace qb::test
