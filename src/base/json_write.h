// JSON text writer for replies, events and the data files. Compact mode puts no
// white space between tokens; pretty mode indents by two spaces, puts every
// member and array element on its own line and writes empty containers as {}
// and []. Floats use the shortest text that reads back as the same
// single-precision value, whole numbers with ".0"; non-finite floats as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::json {

std::string format_f32(float value);
// Appends `text` as a JSON string: only the quotation mark, the reverse solidus
// and control characters are escaped.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

class Writer {
 public:
  enum class Style { kCompact, kPretty };
  explicit Writer(Style style = Style::kCompact) : style_(style) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& null();
  Writer& boolean(bool value);
  Writer& number(std::uint64_t value);
  Writer& number(std::int64_t value);
  Writer& number(std::uint32_t value) { return number(static_cast<std::uint64_t>(value)); }
  Writer& number(int value) { return number(static_cast<std::int64_t>(value)); }
  Writer& number_f32(float value);
  // An optional text: the string, or null when absent.
  Writer& optional_string(const std::string* text) { return text ? string(*text) : null(); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  struct Level {
    bool is_object;
    bool has_items = false;
  };
  Style style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace qb::json
