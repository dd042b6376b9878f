// Shared cells of AppState: a value behind a reader-writer lock or a mutex.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace qb {

template <typename T>
struct RwLocked {
  mutable std::shared_mutex mutex;
  T value;
};

template <typename T>
struct Locked {
  mutable std::mutex mutex;
  T value;
};

}  // namespace qb
