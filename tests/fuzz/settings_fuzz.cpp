// settings.json's reader on any bytes: no crash or hang. Whatever it accepts
// is, once normalised as the program holds it, written as a file that reads
// back as the same settings (else the next save would keep the program's own
// file aside as damaged) and sent to the page as JSON that save_settings reads
// back as the same settings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_read.h"
#include "lib/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = qb::parse_settings_file(bytes);
  if (!read) return 0;
  const qb::Settings settings = qb::normalize_settings(*read);
  auto from_file = qb::parse_settings_file(qb::settings_file_text(settings));
  if (!from_file || !(*from_file == settings)) std::abort();
  auto page_copy = qb::json::parse_strict(qb::settings_json(settings));
  if (!page_copy) std::abort();
  auto saved = qb::read_settings_value(page_copy->value);
  if (!saved || !(*saved == settings)) std::abort();
  return 0;
}
