// get_settings, save_settings, data_folder.
#pragma once

#include <string>

#include "lib/app_state.h"
#include "lib/host.h"

namespace qb {

Settings get_settings(const AppState& state);
// Nothing in memory changes unless settings.json was written.
Result<Settings> save_settings(AppState& state, Host* window, Settings incoming);
std::string data_folder(const AppState& state);

}  // namespace qb
