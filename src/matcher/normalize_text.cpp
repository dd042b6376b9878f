#include "matcher/normalize_text.h"

#include "matcher/unicode_text.h"

namespace qb {
namespace {

enum class CharClass { kKept, kDropped, kSeparator };

CharClass classify(const DecodedChar& c) {
  char32_t code = c.code;
  if (code < 0x80) {
    if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z')) return CharClass::kKept;
    if (code >= '0' && code <= '9') return CharClass::kKept;
    if (code == '\'') return CharClass::kDropped;
    return CharClass::kSeparator;
  }
  if (code == U'\u2019') return CharClass::kDropped;
  if (c.well_formed && is_alphanumeric(code)) return CharClass::kKept;
  return CharClass::kSeparator;
}

char32_t lower(char32_t code) {
  if (code < 0x80) return (code >= 'A' && code <= 'Z') ? code + ('a' - 'A') : code;
  return to_lower(code);
}

}  // namespace

NormalizedText normalize_text(std::string_view source) {
  NormalizedText out;
  out.source_len = source.size();
  out.text.reserve(source.size());
  out.offsets.reserve(source.size());

  // The run: the last kept character and how often it came in a row.
  char32_t last = 0;
  std::size_t run = 0;
  for (std::size_t pos = 0; pos < source.size();) {
    DecodedChar c = decode_utf8_at(source, pos);
    std::size_t offset = pos;
    pos += c.length;
    switch (classify(c)) {
      case CharClass::kDropped:
        // "don't" becomes "dont"; the run goes on across the apostrophe.
        break;
      case CharClass::kSeparator:
        if (!out.text.empty() && out.text.back() != ' ') {
          out.text.push_back(' ');
          out.offsets.push_back(offset);
        }
        run = 0;
        break;
      case CharClass::kKept: {
        char32_t x = lower(c.code);
        if (run == 0 || x != last) {
          append_utf8(out.text, x);
          out.offsets.push_back(offset);
          last = x;
          run = 1;
        } else if (run == 1) {
          append_utf8(out.text, x);  // a doubled letter stays ("hello")
          out.offsets.push_back(offset);
          run = 2;
        } else if (run == 2) {
          // Three or more in a row leave one ("fuuuck" -> "fuck").
          out.text.resize(out.text.size() - utf8_length(x));
          out.offsets.pop_back();
          run = 3;
        } else {
          ++run;
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace qb
