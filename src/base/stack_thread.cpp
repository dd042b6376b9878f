/*
 * Runs one function on a new pthread whose stack size the caller chooses, then joins it, so the
 * caller blocks until the work returns.
 */
#include "base/stack_thread.h"

#include <pthread.h>

#include <cstring>

namespace qb {

Result<> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) {
    return fail(std::strerror(error));
  }
  // A size the system refuses skips the create and comes back as that error text.
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (error == 0) {
    error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          (*static_cast<std::function<void()>*>(data))();
          return nullptr;
        },
        &work);
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail(std::strerror(error));
  // Joining here keeps `work`, which the thread reads through a pointer into this frame, alive
  // until it has run.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace qb
