// Runs a function on a new thread with a stack of a given size and waits for it.
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace qb {

// Fails only when the thread cannot be started; `work` reports its own results.
Result<> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work);

}  // namespace qb
