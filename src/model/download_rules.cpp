/*
 * Turns catalogue entries into the download's decisions: the fetch URL, the byte floor for
 * acceptance, the write ceiling and the shown fraction, plus a strict Content-Length parser.
 */
#include "model/download_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "model/catalogue.h"

namespace qb {

std::string model_url(std::string_view base_url, ModelId id) {
  return fmt::format("{}/resolve/main/{}?download=true", base_url, catalogue_entry(id).file_name);
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  // The one '+' is dropped before the checks, so "+" alone becomes empty and is rejected, while
  // "++5" fails the digit check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With digits only, from_chars fails only on overflow: "18446744073709551616", one past the
  // 64-bit maximum, gives nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool download_accepted(ModelId id, std::uint64_t file_bytes) {
  return file_bytes >= catalogue_entry(id).min_bytes;
}

std::string finished_early_text(std::uint64_t file_bytes) {
  return fmt::format(
      "The model download finished early ({} bytes). Check your connection and try again.",
      file_bytes);
}

std::uint64_t download_limit(ModelId id) {
  return 2 * catalogue_entry(id).approx_bytes;
}

float download_fraction(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0.0f;
  // The cap matters when more arrives than the announced total: 150 of 100 shows 1.0, not 1.5.
  return std::min(static_cast<float>(downloaded) / static_cast<float>(total), 1.0f);
}

}  // namespace qb
