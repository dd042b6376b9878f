#include "lib/pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "matcher/overlay_file.h"
#include "stats/history_maths.h"
#include "stats/history_report.h"
#include "stats/store_file.h"
#include "support/fake_clock.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// The two numeric fields are left at zero, and the tier defaults to strong.
Match caught(std::string phrase, std::string censored, Tier tier = Tier::kStrong) {
  return Match{std::move(phrase), std::move(censored), 0, 0, tier};
}

// One pump over its real collaborators except the clock and the sound thread,
// whose Play requests land in `plays`.
struct PumpRig {
  PumpRig() {
    // The sender goes into a BeepHandle with an empty std::thread, so no sound thread plays
    // anything; the receiver is kept as `plays` for played() to drain.
    auto [beep_tx, beep_rx] = make_channel<BeepCommand>();
    plays = std::move(beep_rx);
    auto [tx, rx] = make_channel<WorkerEvent>();
    worker = std::move(tx);
    context.app = &host;
    context.events = std::move(rx);
    context.data_dir = dir.path();
    context.clock = clock;
    context.start = clock->now();
    context.live = std::make_shared<Locked<Session>>();
    context.live->value.id = "20261215-101500";
    context.live->value.name = "Morning";
    context.live->value.started = local_now();
    context.settings = std::make_shared<RwLocked<Settings>>();
    context.beep = std::make_shared<BeepHandle>(std::move(beep_tx), std::thread());
    context.store = std::make_shared<Locked<Store>>();
    context.word_state = std::make_shared<RwLocked<WordState>>();
    bool unread = false;
    // Loaded from the still-empty temporary folder; the unread flag is not used.
    context.word_state->value = load_word_state(dir.path(), CensorStyle::kInitial, unread);
  }

  // The worker is reset first so a pump left running by a failed test can finish; destroying a
  // joinable std::thread would call std::terminate.
  ~PumpRig() {
    worker.reset();
    if (pump.joinable()) pump.join();
  }

  // Sends the events, closes the worker's end and runs the pump to its end.
  void run(std::vector<std::pair<std::chrono::milliseconds, WorkerEvent>> script) {
    // The context is moved out here, so any change to r.context must come before run.
    pump = std::thread(pump_thread, std::move(context));
    int handled = 0;
    for (auto& [at, event] : script) {
      // Each event is handled before the clock moves on.
      clock->advance(at);
      std::size_t before = host.events().size();
      worker.send(std::move(event));
      // Every scripted event must make the pump emit at least one host event, or this wait fails
      // after 30 s.
      test::wait_until([&] { return host.events().size() > before; }, 30s,
                       "the pump to handle event " + std::to_string(handled++));
    }
    worker.reset();
    pump.join();
  }

  std::vector<PlayRequest> played() {
    std::vector<PlayRequest> out;
    while (auto command = plays.try_recv()) out.push_back(std::get<PlayRequest>(*command));
    return out;
  }

  test::TempDir dir;
  test::RecordingHost host;
  std::shared_ptr<testing_support::FakeClock> clock =
      std::make_shared<testing_support::FakeClock>();
  PumpContext context;
  Sender<WorkerEvent> worker;
  Receiver<BeepCommand> plays;
  std::thread pump;
};

TEST(Pump, TranscriptLinesAreCutAtCaughtWords) {
  PumpRig r;
  r.run({{0ms, InterimText{"hello there"}},
         {0ms, CommittedText{"oh shit man"}},
         {0ms, CommittedText{"damn it"}},
         {0ms, InterimText{""}}});
  auto events = r.host.events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].name, "qb://transcript");
  // Interim text comes as one plain piece, and committed is null when no committed text came with
  // the event.
  EXPECT_EQ(events[0].payload,
            R"({"interim":[{"text":"hello there","tile":false}],"committed":null})");
  EXPECT_EQ(events[1].payload,
            R"({"interim":[],"committed":[{"text":"oh ","tile":false},{"text":"s***","tile":true},)"
            R"({"text":" man","tile":false}]})");
  // No empty plain piece before a caught word at the start.
  EXPECT_EQ(
      events[2].payload,
      R"({"interim":[],"committed":[{"text":"d***","tile":true},{"text":" it","tile":false}]})");
  // Empty interim text gives an empty array, not null.
  EXPECT_EQ(events[3].payload, R"({"interim":[],"committed":null})");
  EXPECT_EQ(events[4], (test::EmittedEvent{"qb://stopped", "null"}));
}

TEST(Pump, SlipsCountBeepWithTheCooldownAndAreStored) {
  PumpRig r;
  r.context.settings->value.beep_cooldown_ms = 1500;
  r.context.settings->value.volume = 0.4f;
  r.context.settings->value.sound = SoundId::kBell;
  // Slips land at 0, 1.0, 1.6 and 4.6 s, and the last number is how many the event adds, so totals
  // run 1, 2, 3, 6.
  r.run({{0ms, SlipHeard{caught("shit", "s***"), 1}},
         {1000ms, SlipHeard{caught("shit", "s***"), 1}},
         {600ms, SlipHeard{caught("damn", "d***", Tier::kMild), 0}},
         {3000ms, SlipHeard{caught("fuck", "f***"), 3}}});
  auto events = r.host.events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(
      events[0].payload,
      R"({"censored":"s***","tier":"strong","phrase":"shit","total":1,"top":[{"censored":"s***","count":1}]})");
  EXPECT_EQ(
      events[2].payload,
      R"({"censored":"d***","tier":"mild","phrase":"damn","total":3,"top":[{"censored":"s***","count":2},{"censored":"d***","count":1}]})");
  EXPECT_EQ(
      events[3].payload,
      R"({"censored":"f***","tier":"strong","phrase":"fuck","total":6,"top":[{"censored":"f***","count":3},{"censored":"s***","count":2},{"censored":"d***","count":1}]})");
  // Beeps at 0 s and 1.6 s; the slip at 1.0 s neither beeps nor moves the last beep.
  auto plays_made = r.played();
  // With a 1500 ms cool-down: 0 s beeps; 1.0 s is only 1000 ms after it and is skipped; 1.6 s is
  // 1600 ms after 0 s and beeps; 4.6 s beeps.
  ASSERT_EQ(plays_made.size(), 3u);
  EXPECT_EQ(plays_made[0].volume, 0.4f);
  EXPECT_EQ(plays_made[0].sound, SoundId::kBell);

  const Store stored = load_store(r.dir.path());
  ASSERT_EQ(stored.sessions.size(), 1u);
  const Session& record = stored.sessions[0];
  EXPECT_EQ(record.counts,
            (std::map<std::string, std::uint32_t>{{"damn", 1}, {"fuck", 3}, {"shit", 2}}));
  // One whole-second offset per counted slip, truncated: 1.6 s gives 1, and the three slips at 4.6
  // s each give 4.
  EXPECT_EQ(record.slip_offsets, (std::vector<std::uint32_t>{0, 1, 1, 4, 4, 4}));
  // 4.6 s from the start, truncated.
  EXPECT_EQ(record.listened_secs, 4u);
  EXPECT_TRUE(record.ended.has_value());
}

TEST(Pump, ZeroCooldownBeepsEverySlip) {
  PumpRig r;
  r.context.settings->value.beep_cooldown_ms = 0;
  // Both slips come at the same instant, and with no cool-down each one beeps.
  r.run({{0ms, SlipHeard{caught("shit", "s***"), 1}}, {0ms, SlipHeard{caught("shit", "s***"), 1}}});
  EXPECT_EQ(r.played().size(), 2u);
}

TEST(Pump, TheThirtySecondRule) {
  struct Case {
    std::chrono::milliseconds length;
    bool slip;
    bool kept;
  };
  // With no slip, a session is kept only from 30 000 ms on; one slip keeps even a 2 s session.
  for (auto [length, slip, kept] :
       {Case{29999ms, false, false}, Case{30000ms, false, true}, Case{2000ms, true, true}}) {
    PumpRig fixture;
    std::vector<std::pair<std::chrono::milliseconds, WorkerEvent>> script;
    if (slip) script.push_back({0ms, SlipHeard{caught("shit", "s***"), 1}});
    // Moved before run, so the length is measured from context.start, taken when the rig was
    // built.
    fixture.clock->advance(length);
    fixture.run(std::move(script));
    EXPECT_EQ(load_store(fixture.dir.path()).sessions.size(), kept ? 1u : 0u) << length.count();
    EXPECT_EQ(fixture.host.events().back().name, "qb://stopped");
  }
}

TEST(Pump, WorkerErrorEndsTheSessionAfterPassingTheTextOn) {
  PumpRig r;
  // Past 30 s, so the record passes the thirty-second rule and is stored.
  r.clock->advance(31s);
  auto released = std::make_shared<std::atomic<bool>>(false);
  // Set before run moves the context; the flag is shared so the test can still read it after the
  // callback has gone to the pump thread.
  r.context.on_failure_end = [released] { released->store(true); };
  r.run({{0ms, WorkerFailure{"The speech model failed on a chunk of audio"}}});
  EXPECT_TRUE(released->load());
  auto events = r.host.events();
  ASSERT_EQ(events.size(), 2u);
  // The failure text is passed on as a JSON string.
  EXPECT_EQ(events[0],
            (test::EmittedEvent{"qb://error", R"("The speech model failed on a chunk of audio")"}));
  EXPECT_EQ(events[1].name, "qb://stopped");
  EXPECT_EQ(load_store(r.dir.path()).sessions.size(), 1u);
}

TEST(Pump, FailedSaveKeepsTheRecordInMemoryAndSaysSo) {
  PumpRig r;
  // A folder where the temporary stats file must go makes the save fail.
  std::filesystem::create_directory(r.dir / "stats.json.tmp");
  // Copied before run moves the context, to see the in-memory store afterwards.
  auto store = r.context.store;
  r.run({{0ms, SlipHeard{caught("shit", "s***"), 1}}});
  auto events = r.host.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].name, "qb://error");
  // rfind with position 0 tests that the payload starts with the quoted prefix.
  EXPECT_EQ(events[1].payload.rfind("\"Could not save your stats: ", 0), 0u) << events[1].payload;
  EXPECT_EQ(events[2].name, "qb://stopped");
  EXPECT_EQ(store->value.sessions.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(r.dir / "stats.json"));
}

// While the capture has no input, nothing is heard: those seconds are not
// listening time, whether the input comes back or is still gone at the stop.
TEST(Pump, DeafSecondsDoNotCountAsListening) {
  struct Case {
    const char* name;
    bool comes_back;
    std::uint64_t listened;
    std::vector<DeafSpan> deaf;
  };
  // Lost at 5 s, back at 17 s, stopped at 50 s: 50 − 12 = 38 s listened. If the input never comes
  // back, the deaf span runs to the stop and only the first 5 s count.
  for (const Case& c : {Case{"back after 12 s", true, 38, {{5, 17}}},
                        Case{"gone at the stop", false, 5, {{5, 50}}}}) {
    SCOPED_TRACE(c.name);
    PumpRig r;
    Instant t0 = r.context.start;
    // Started directly, because capture news emits no host event and run's wait would time out.
    r.pump = std::thread(pump_thread, std::move(r.context));
    r.worker.send(CaptureNews{CaptureLost{t0 + 5s, "Entity killed"}});
    if (c.comes_back) r.worker.send(CaptureNews{CaptureBack{t0 + 17s}});
    r.worker.send(SlipHeard{caught("shit", "s***"), 1});
    // The clock moves to 50 s only after the slip sent last has been handled.
    test::wait_until([&] { return !r.host.events().empty(); }, 30s, "the slip");
    r.clock->advance(50s);
    r.worker.reset();
    r.pump.join();
    auto sessions = load_store(r.dir.path()).sessions;
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].listened_secs, c.listened);
    // The record says where the deaf seconds were.
    EXPECT_EQ(sessions[0].deaf_spans, c.deaf);
    EXPECT_EQ(r.host.events().back().name, "qb://stopped");
  }
}

// Six 9 s drop-outs between two slips a minute apart: the record holds 11 s
// of listening and where the rest went, and its history shows no streak
// longer than that.
TEST(Pump, DropOutsBetweenSlipsAreKeptWithTheRecord) {
  PumpRig r;
  Instant t0 = r.context.start;
  r.pump = std::thread(pump_thread, std::move(r.context));
  r.clock->advance(2s);
  r.worker.send(SlipHeard{caught("shit", "s***"), 1});
  test::wait_until([&] { return r.host.events().size() == 1; }, 30s, "the first slip");
  for (int i = 0; i < 6; ++i) {
    // Drop-outs from 3+10i to 12+10i s for i = 0..5: six spans of 9 s, from {3,12} to {53,62}.
    r.worker.send(CaptureNews{CaptureLost{t0 + std::chrono::seconds(3 + 10 * i), "Entity killed"}});
    r.worker.send(CaptureNews{CaptureBack{t0 + std::chrono::seconds(12 + 10 * i)}});
  }
  // 2 + 62 puts the second slip at 64 s; the stop comes at 65 s, and 65 − 54 deaf seconds = 11 s
  // listened.
  r.clock->advance(62s);
  r.worker.send(SlipHeard{caught("shit", "s***"), 1});
  test::wait_until([&] { return r.host.events().size() == 2; }, 30s, "the second slip");
  r.clock->advance(1s);
  r.worker.reset();
  r.pump.join();

  const Store stored = load_store(r.dir.path());
  ASSERT_EQ(stored.sessions.size(), 1u);
  const Session& record = stored.sessions[0];
  EXPECT_EQ(record.listened_secs, 11u);
  EXPECT_EQ(record.slip_offsets, (std::vector<std::uint32_t>{2, 64}));
  EXPECT_EQ(record.deaf_spans,
            (std::vector<DeafSpan>{{3, 12}, {13, 22}, {23, 32}, {33, 42}, {43, 52}, {53, 62}}));
  // From the slip at 2 s to the one at 64 s is 62 s, less 54 deaf seconds = 8 s.
  EXPECT_EQ(longest_clean_stretch(record), 8u);
  HistoryReport report = build_history_report(stored.sessions, HistoryRange::kAllTime,
                                              CensorStyle::kInitial, local_now());
  EXPECT_FALSE(report.best_streak);
  // 11 s of listening shows as 0 min.
  EXPECT_EQ(report.recent[0].duration, "0 min");
}

// A capture that gave up ends the session as a recognition failure does, and
// the record ends where the microphone went.
TEST(Pump, ACaptureThatGaveUpEndsTheSessionWhereTheMicrophoneWent) {
  PumpRig r;
  Instant t0 = r.context.start;
  auto released = std::make_shared<std::atomic<bool>>(false);
  r.context.on_failure_end = [released] { released->store(true); };
  r.clock->advance(60s);
  r.pump = std::thread(pump_thread, std::move(r.context));
  r.worker.send(CaptureNews{CaptureLost{t0 + 40s, "Connection terminated"}});
  r.worker.send(CaptureNews{CaptureGaveUp{t0 + 40s, "Connection terminated"}});
  // No worker.reset is needed: the gave-up news ends the pump.
  r.pump.join();  // the pump ends by itself
  EXPECT_TRUE(released->load());
  auto events = r.host.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            (test::EmittedEvent{"qb://error", R"("The microphone stopped, so the session was )"
                                              R"(stopped: Connection terminated")"}));
  EXPECT_EQ(events[1].name, "qb://stopped");
  auto sessions = load_store(r.dir.path()).sessions;
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].listened_secs, 40u);
  // The record ends at the loss: nothing deaf is left inside it.
  EXPECT_TRUE(sessions[0].deaf_spans.empty());
  // Ended 20 s before the pump closed the record (the fake clock's 60 s).
  ASSERT_TRUE(sessions[0].ended);
  // The clock stands at 60 s and the loss came at 40 s; the check allows 19 rather than 20 s for
  // whole-second rounding.
  EXPECT_LE(sessions[0].ended->utc_secs, local_now().utc_secs - 19);
}

}  // namespace
}  // namespace qb
