/*
 * Serves the history and session-editing commands over the shared session store. Each function
 * holds the store's mutex for its whole run, so a report never sees a half-made change. Every edit
 * ends by saving the store to the data folder while that mutex is still held. The history report
 * also needs the censor style, which it reads from the settings first.
 */
#include "lib/stats_commands.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "base/unicode_trim.h"
#include "stats/store_file.h"

namespace qb {

HistoryReport history(const AppState& state, HistoryRange range, const LocalDateTime& now) {
  CensorStyle style;
  {
    std::shared_lock lock(state.settings->mutex);
    style = state.settings->value.censor;
  }
  std::lock_guard lock(state.store->mutex);
  return build_history_report(state.store->value.sessions, range, style, now);
}

Result<> delete_session(AppState& state, const std::string& id) {
  std::lock_guard lock(state.store->mutex);
  auto& sessions = state.store->value.sessions;
  // An id that matches no session removes nothing and is not an error; the store is saved all the
  // same.
  std::erase_if(sessions, [&](const Session& session) { return session.id == id; });
  return save_store(state.data_dir, state.store->value);
}

Result<> clear_all_stats(AppState& state) {
  std::lock_guard lock(state.store->mutex);
  state.store->value.sessions.clear();
  return save_store(state.data_dir, state.store->value);
}

Result<> rename_session(AppState& state, const std::string& id, const std::string& name) {
  std::string_view trimmed = trim_unicode_white_space(name);
  // A name of only white space, including non-ASCII kinds such as the no-break space, trims to
  // nothing and is refused before any lock is taken.
  if (trimmed.empty()) return fail("Give it some kind of name.");
  std::lock_guard lock(state.store->mutex);
  auto& sessions = state.store->value.sessions;
  auto found = std::find_if(sessions.begin(), sessions.end(),
                            [&](const Session& session) { return session.id == id; });
  // Lookup is by exact id, and only the first session with that id is renamed.
  if (found == sessions.end()) return fail("That session is gone.");
  found->name = std::string(trimmed);
  return save_store(state.data_dir, state.store->value);
}

}  // namespace qb
