// load_store's reader on any bytes: it never crashes or hangs, and whatever
// it accepts writes out and reads back as the same store.
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stats/history_maths.h"
#include "stats/store_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with clock changes, so the conversions to local time matter.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto store = qb::parse_store_text(bytes);
  if (!store) return 0;
  auto again = qb::parse_store_text(qb::store_file_text(*store));
  if (!again || !(*again == *store)) std::abort();
  // Records read from a file feed the history's hour walk and streaks,
  // whatever they hold; a streak is never longer than the time listened.
  (void)qb::hour_buckets(store->sessions);
  for (const qb::Session& session : store->sessions) {
    if (qb::longest_clean_stretch(session) > session.listened_secs) std::abort();
  }
  return 0;
}
