// Names the calling thread. Linux keeps at most 15 bytes of a thread name, so
// longer names are cut ("quibbet-transcribe" becomes "quibbet-transcr").
#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace qb {

inline std::string platform_thread_name(std::string_view name) {
  return std::string(name.substr(0, 15));
}

inline void set_current_thread_name(std::string_view name) {
  pthread_setname_np(pthread_self(), platform_thread_name(name).c_str());
}

}  // namespace qb
