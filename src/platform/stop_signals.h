// Turns process signals into a call on a thread of its own, so a program can
// end in order instead of where the signal struck.
#pragma once

#include <functional>
#include <initializer_list>

namespace qb {

// Blocks `signals` in the calling thread and every thread it starts later
// (call it before any other thread starts), then waits for them on a new,
// detached thread and calls `on_signal` there for each one that arrives.
void watch_signals(std::initializer_list<int> signals, std::function<void(int signal)> on_signal);

}  // namespace qb
