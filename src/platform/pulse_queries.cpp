/*
 * Blocking queries that ask the sound server for its defaults and for its list of sinks or
 * sources. Each function keeps a small query struct on its own stack and hands it to a libpulse
 * request as userdata, then waits in connection.finish. The callbacks run on the loop thread, fill
 * the struct and call signal() to wake that wait. Results come back only when finish succeeds;
 * otherwise its error is returned with a context naming what was asked.
 */
#include "platform/pulse_queries.h"

#include <utility>

namespace qb {
namespace {

struct DefaultsQuery {
  const PulseConnection* connection;
  PulseDefaults defaults;
};

// A null info, or a null name field, leaves the matching name empty; signal() is called either
// way.
void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* query = static_cast<DefaultsQuery*>(userdata);
  if (info) {
    if (info->default_sink_name) query->defaults.sink = info->default_sink_name;
    if (info->default_source_name) query->defaults.source = info->default_source_name;
  }
  query->connection->signal();
}

struct DeviceQuery {
  const PulseConnection* connection;
  std::vector<PulseDevice> devices;
};

// Null and empty descriptions both become nullopt.
std::optional<std::string> readable(const char* text) {
  if (!text || !*text) return std::nullopt;
  return std::string(text);
}

// Called once per sink with eol 0, then once more with eol nonzero (positive at the end of the
// list, negative on error); only that last call signals, so the waiter wakes once the whole list
// is in.
void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* query = static_cast<DeviceQuery*>(userdata);
  if (eol == 0 && info) {
    query->devices.push_back({info->name, readable(info->description), false, info->sample_spec});
  }
  if (eol != 0) query->connection->signal();
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<DeviceQuery*>(userdata);
  if (eol == 0 && info) {
    // A source whose monitor_of_sink holds a sink index records that sink.
    query->devices.push_back({info->name, readable(info->description),
                              info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec});
  }
  if (eol != 0) query->connection->signal();
}

}  // namespace

Result<PulseDefaults> query_defaults(const PulseConnection& connection, PulseDeadline deadline) {
  DefaultsQuery query{&connection, {}};
  auto done = connection.finish(
      pa_context_get_server_info(connection.context(), on_server_info, &query), deadline);
  if (!done) {
    return fail(std::move(done).error().context("Could not ask the sound server for its devices"));
  }
  return query.defaults;
}

Result<std::vector<PulseDevice>> query_sinks(const PulseConnection& connection,
                                             PulseDeadline deadline) {
  DeviceQuery query{&connection, {}};
  auto done = connection.finish(
      pa_context_get_sink_info_list(connection.context(), on_sink_info, &query), deadline);
  if (!done) return fail(std::move(done).error().context("Could not list the output devices"));
  return std::move(query.devices);
}

Result<std::vector<PulseDevice>> query_sources(const PulseConnection& connection,
                                               PulseDeadline deadline) {
  DeviceQuery query{&connection, {}};
  auto done = connection.finish(
      pa_context_get_source_info_list(connection.context(), on_source_info, &query), deadline);
  if (!done) return fail(std::move(done).error().context("Could not list the input devices"));
  return std::move(query.devices);
}

}  // namespace qb
