// wordlist.json's reader on any bytes: no crash or hang, and whatever it
// accepts is written back in a form that reads as the same overlay.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "matcher/overlay_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto overlay = qb::parse_overlay_file(bytes);
  if (!overlay) return 0;
  std::string text = qb::overlay_file_text(*overlay);
  auto again = qb::parse_overlay_file(text);
  if (!again || !(*again == *overlay)) std::abort();
  if (qb::overlay_file_text(*again) != text) std::abort();
  qb::build_active_list(*overlay);
  return 0;
}
