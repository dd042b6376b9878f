// start_session, stop_session, session_snapshot, dismiss_slip, and the live
// view they answer with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_state.h"
#include "lib/host.h"
#include "stats/top_list.h"

namespace qb {

struct SessionSnapshot {
  std::string name;
  std::uint64_t elapsed_secs = 0;
  std::uint32_t total = 0;
  std::vector<TopEntry> top;
  bool listening = true;
  std::string device;
  float level = 0.0f;
  std::int64_t vs_yesterday = 0;
};

std::string snapshot_json(const SessionSnapshot& snapshot);

Result<SessionSnapshot> start_session(AppState& state, Host* app, const std::string& name);
Result<SessionSnapshot> stop_session(AppState& state);
std::optional<SessionSnapshot> session_snapshot(AppState& state);
Result<SessionSnapshot> dismiss_slip(AppState& state, const std::string& phrase);

// Whether a session is registered in the slot.
bool session_running(AppState& state);

}  // namespace qb
