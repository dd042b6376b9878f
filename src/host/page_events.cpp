/*
 * Builds one JavaScript call that hands a whole batch of events to the page's bridge, in batch
 * order.
 */
#include "host/page_events.h"

#include "base/json_write.h"

namespace qb {

std::string event_delivery_script(std::span<const PageEvent> batch) {
  std::string script = "window.__quibbetEvents([";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) script += ',';
    script += "{\"event\":";
    script += json::quoted(batch[i].name);
    script += ",\"payload\":";
    // The payload is pasted in as it stands, so it must already be JSON; an empty batch gives
    // window.__quibbetEvents([]).
    script += batch[i].payload_json;
    script += '}';
  }
  script += "])";
  return script;
}

}  // namespace qb
