// Blocking queries on a PulseConnection, each given up at its deadline; call
// them with the loop locked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/pulse_connection.h"

namespace qb {

struct PulseDefaults {
  std::string sink;    // empty when the server has no default output
  std::string source;  // empty when the server has no default input
};

struct PulseDevice {
  std::string name;                        // the server's key
  std::optional<std::string> description;  // what the user reads
  bool is_monitor = false;                 // a source that records a sink
  pa_sample_spec spec{};
};

Result<PulseDefaults> query_defaults(const PulseConnection& connection, PulseDeadline deadline);
Result<std::vector<PulseDevice>> query_sinks(const PulseConnection& connection,
                                             PulseDeadline deadline);
Result<std::vector<PulseDevice>> query_sources(const PulseConnection& connection,
                                               PulseDeadline deadline);

}  // namespace qb
