// The input side of the PulseAudio layer: a record stream on one source, on a
// connection of its own whose loop thread ("quibbet-pa-in") runs the callbacks.
#pragma once

#include <memory>

#include "platform/audio_device.h"
#include "platform/pulse_connection.h"

namespace qb {

Result<std::unique_ptr<InputStream>> open_pulse_input(const PulseOptions& options,
                                                      const AudioDeviceInfo& device,
                                                      const InputConfig& config,
                                                      InputCallbacks callbacks);

}  // namespace qb
