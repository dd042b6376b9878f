// How the test server clocks its devices at one moment, as it reports it
// (pactl): each sink's latency and configured latency (the size of the blocks
// it renders), and the latencies of the record streams of one client. Read
// before and after a measurement, it shows whether the clocking changed.
#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "support/command_output.h"

namespace qb::bench {

struct DeviceLatency {
  double latency_ms = 0;
  double configured_ms = 0;
};

namespace detail {

inline std::string pactl_listing(const std::string& server, const std::string& what) {
  // Bounded: a starved server may not answer.
  return qb::test::command_output("timeout 10 env PULSE_SERVER='" + server + "' pactl list " +
                                  what + " 2>/dev/null");
}

inline std::optional<double> usec_after(const std::string& line, const std::string& label) {
  const auto at = line.find(label);
  if (at == std::string::npos) return std::nullopt;
  try {
    return std::stod(line.substr(at + label.size())) / 1000.0;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace detail

// Sinks (or sources) by name: "Latency: X usec, configured Y usec".
inline std::map<std::string, DeviceLatency> device_latencies(const std::string& server,
                                                             const std::string& kind = "sinks") {
  std::map<std::string, DeviceLatency> found;
  std::istringstream listing(detail::pactl_listing(server, kind));
  std::string name;
  for (std::string line; std::getline(listing, line);) {
    if (const auto at = line.find("Name: "); at != std::string::npos) name = line.substr(at + 6);
    if (name.empty()) continue;
    if (auto latency = detail::usec_after(line, "Latency: ")) {
      found[name].latency_ms = *latency;
      if (auto configured = detail::usec_after(line, "configured ")) {
        found[name].configured_ms = *configured;
      }
    }
  }
  return found;
}

// The record stream of client `application`: its buffer and source latency.
struct RecordStreamLatency {
  double buffer_ms = 0;
  double source_ms = 0;
  bool corked = false;
};
inline std::optional<RecordStreamLatency> record_stream_latency(const std::string& server,
                                                                const std::string& application) {
  std::istringstream listing(detail::pactl_listing(server, "source-outputs"));
  std::optional<RecordStreamLatency> current;
  for (std::string line; std::getline(listing, line);) {
    if (line.rfind("Source Output #", 0) == 0) current = RecordStreamLatency{};
    if (!current) continue;
    if (auto v = detail::usec_after(line, "Buffer Latency: ")) current->buffer_ms = *v;
    if (auto v = detail::usec_after(line, "Source Latency: ")) current->source_ms = *v;
    if (line.find("Corked: yes") != std::string::npos) current->corked = true;
    if (line.find("application.name = \"" + application + "\"") != std::string::npos) {
      return current;
    }
  }
  return std::nullopt;
}

}  // namespace qb::bench
