// What the backend needs of whatever hosts it (the window shell, or the
// development host): events to the page and the window's always-on-top state.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb {

class Host {
 public:
  virtual ~Host() = default;
  // Sends one event to the page; callable from any thread. `payload_json` is compact JSON.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Main thread only; the window that sent the current call.
  virtual Result<> set_always_on_top(bool on_top) = 0;
  // Runs `task` on the main thread, between two commands; callable from any thread.
  virtual void dispatch(std::function<void()> task) = 0;
};

}  // namespace qb
