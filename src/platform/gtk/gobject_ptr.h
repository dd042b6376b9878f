// Owning pointer for a GObject reference: unrefs it when it goes away.
#pragma once

#include <glib-object.h>

#include <memory>

namespace qb {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already holds (a "transfer full" result).
template <typename T>
GObjectPtr<T> adopt_gobject(T* object) {
  return GObjectPtr<T>(object);
}

}  // namespace qb
