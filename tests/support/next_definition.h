// The C library's own definition of a function that a test binary puts its
// own wrapper in front of, for the wrapper to pass the call on to.
#pragma once

#include <dlfcn.h>

namespace qb::test {

template <typename Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace qb::test
