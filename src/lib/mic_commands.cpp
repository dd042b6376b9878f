/*
 * Commands for the microphone level meter. A running session's capture is preferred over a
 * stand-alone test capture. session_mutex and mic_test_mutex are never held together: each
 * function takes the session lock, releases it, and only then takes the test lock.
 */
#include "lib/mic_commands.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace qb {

std::vector<InputDevice> inputs(AudioLayer& layer) {
  return list_input_devices(layer);
}

Result<std::string> mic_test_start(AppState& state) {
  {
    std::lock_guard slot(state.session_mutex);
    if (state.session) {
      // A session without a capture answers with an empty device name and starts no test.
      return state.session->capture ? state.session->capture->device_name() : std::string();
    }
  }
  std::lock_guard test(state.mic_test_mutex);
  // A test already running is reused as is; a second start does not reopen the device.
  if (state.mic_test) return state.mic_test->device_name();
  std::optional<std::string> input_device;
  {
    // Only the device choice is copied, under a shared lock, so settings are not held while the
    // capture starts.
    std::shared_lock lock(state.settings->mutex);
    input_device = state.settings->value.input_device;
  }
  // Only the level matters: every block is dropped at its send.
  auto audio = make_channel<AudioBlock>().first;
  QB_TRY_ASSIGN(Capture capture, start_capture(state.audio, std::move(input_device),
                                               std::move(audio), state.input_gain));
  state.mic_test.emplace(std::move(capture));
  return state.mic_test->device_name();
}

void mic_test_stop(AppState& state) {
  std::lock_guard test(state.mic_test_mutex);
  state.mic_test.reset();
}

float mic_level(AppState& state) {
  float level = 0.0f;
  // When a session capture exists its level wins even if it is 0, and the test is not consulted.
  bool from_session = false;
  {
    std::lock_guard slot(state.session_mutex);
    if (state.session && state.session->capture) {
      level = state.session->capture->level();
      from_session = true;
    }
  }
  if (!from_session) {
    std::lock_guard test(state.mic_test_mutex);
    if (state.mic_test) level = state.mic_test->level();
  }
  return level;
}

}  // namespace qb
