/*
 * Cleans each raw segment to valid UTF-8, trims its Unicode white space, drops empty segments and
 * asides, and joins the rest with single spaces.
 */
#include "transcribe/segment_text.h"

#include "base/unicode_trim.h"
#include "base/utf8.h"

namespace qb {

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
    // piece points into valid, which is why it is appended to line within the same iteration.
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
