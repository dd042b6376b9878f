// Events on their way to the page: which ones the page listens to, and the
// script that hands a batch of them to the page's bridge in emission order.
#pragma once

#include <set>
#include <span>
#include <string>

namespace qb {

struct PageEvent {
  std::string name;
  std::string payload_json;  // compact JSON
};

// "window.__quibbetEvents([{"event":"qb://slip","payload":{...}},...])"
std::string event_delivery_script(std::span<const PageEvent> batch);

// The events the page listens to; one nobody listens to is not sent. The
// page's bridge says listen for each handler it adds and unlisten when the
// last one of an event goes.
class EventListeners {
 public:
  void listen(const std::string& event) { events_.insert(event); }
  void unlisten(const std::string& event) { events_.erase(event); }
  bool listened(const std::string& event) const { return events_.contains(event); }
  // A new document starts with no listeners.
  void clear() { events_.clear(); }

 private:
  std::set<std::string> events_;
};

}  // namespace qb
