#include "transcribe/segment_text.h"

#include "lib/unicode_trim.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qb {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::uint8_t* s = bytes_of(bytes);
  const std::size_t length = bytes.size();
  std::size_t i = 0;
  while (i < length) {
    const std::size_t start = i;
    UChar32 c;
    // ICU skips exactly one maximal subpart of an ill-formed sequence.
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += kReplacementCharacter;
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

bool is_aside(std::string_view trimmed) {
  if (trimmed.empty()) {
    return false;
  }
  const char first = trimmed.front();
  const char last = trimmed.back();
  return (first == '(' && last == ')') || (first == '*' && last == '*') ||
         (first == '[' && last == ']');
}

std::string join_segment_texts(std::span<const char* const> segment_texts) {
  std::string line;
  for (const char* raw : segment_texts) {
    if (raw == nullptr) {
      continue;
    }
    const std::string valid = to_valid_utf8(raw);
    const std::string_view piece = trim_unicode_white_space(valid);
    if (piece.empty() || is_aside(piece)) {
      continue;
    }
    if (!line.empty()) {
      line += ' ';
    }
    line += piece;
  }
  return std::string(trim_unicode_white_space(line));
}

}  // namespace qb
