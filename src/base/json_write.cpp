/*
 * Formats single-precision floats and JSON strings, and streams a JSON text token by token into
 * one string. Each value call first runs before_value, which uses the stack of open levels to
 * place the comma and, in pretty mode, the newline and indent; right after a key it adds nothing.
 * The end calls pop a level and break the line only when the level held items.
 */
#include "base/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qb::json {

std::string format_f32(float value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits and their decimal exponent, then laid out the
  // way the data files have always held them (plain up to 13 integer digits,
  // 0.00000ddd down to 1e-6, exponent form beyond).
  char buf[64];
  // Scientific form gives the shortest digits that read back as this float, e.g. 1234.5f becomes
  // "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  // For "1.2345e+03" the digits are "12345", exp10 is 3, kk is 4 and length is 5, so the second
  // branch gives "1234.5".
  int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // position of the decimal point relative to the digits
  // For 100.0f the digits are "1" and kk is 3, so two zeros are padded, giving "100.0".
  if (kk >= length && kk <= 13) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 13) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
  // The key already wrote the separator and indent, so the value follows the colon on the same
  // line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.has_items) out_.push_back(',');
  level.has_items = true;
  if (style_ == Style::kPretty) newline_indent();
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({true});
  return *this;
}

Writer& Writer::end_object() {
  bool had_items = levels_.back().has_items;
  levels_.pop_back();
  // An empty object closes right after its brace, as {}. Otherwise the brace goes on a new line at
  // the parent's indent, because the level was popped first.
  if (style_ == Style::kPretty && had_items) newline_indent();
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({false});
  return *this;
}

Writer& Writer::end_array() {
  bool had_items = levels_.back().has_items;
  levels_.pop_back();
  if (style_ == Style::kPretty && had_items) newline_indent();
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += style_ == Style::kPretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::number(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::number(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::number_f32(float value) {
  before_value();
  out_ += format_f32(value);
  return *this;
}

}  // namespace qb::json
