// history, rename_session, delete_session, clear_all_stats.
#pragma once

#include <string>

#include "lib/app_state.h"
#include "stats/history_range.h"
#include "stats/history_report.h"

namespace qb {

// The censor style is copied under the settings lock, which is released
// before the Store is locked for the whole report.
HistoryReport history(const AppState& state, HistoryRange range, const LocalDateTime& now);

// Each change is saved under the same hold of the Store lock; after a failed
// save the change stays in memory and stats.json keeps what it held.
Result<> delete_session(AppState& state, const std::string& id);
Result<> clear_all_stats(AppState& state);
Result<> rename_session(AppState& state, const std::string& id, const std::string& name);

}  // namespace qb
