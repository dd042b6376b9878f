// inputs, mic_test_start, mic_test_stop, mic_level.
#pragma once

#include <string>
#include <vector>

#include "audio/capture.h"
#include "lib/app_state.h"

namespace qb {

std::vector<InputDevice> inputs(AudioLayer& layer);
// The device being captured: the session's, the running test's, or a new test's.
Result<std::string> mic_test_start(AppState& state);
void mic_test_stop(AppState& state);
// The level of the session's capture, else of the test's, on 0..1.
float mic_level(AppState& state);

}  // namespace qb
