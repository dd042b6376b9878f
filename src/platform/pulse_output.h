// The output side of the PulseAudio layer: one connection per opened output,
// bound to one sink (device); every Sink is a playback stream of its own on
// that device, and the server mixes them.
#pragma once

#include <memory>
#include <string>

#include "platform/audio_device.h"
#include "platform/pulse_connection.h"

namespace qb {

// Opens the server's default sink, else the first other sink that takes a stream.
Result<std::unique_ptr<OutputStream>> open_pulse_output(const PulseOptions& options);

}  // namespace qb
