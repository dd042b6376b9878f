#include "stats/store_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/regular_file.h"
#include "base/save_file.h"
#include "stats/date_time_text.h"

namespace qb {
namespace {

constexpr std::array<std::string_view, 2> kStoreKeys = {"version", "sessions"};
constexpr std::array<std::string_view, 8> kSessionKeys = {
    "id", "name", "started", "ended", "listened_secs", "counts", "slip_offsets", "deaf_spans"};
// A session in the array form has at most the first seven members: the deaf
// spans came later and are written in the object form only.
constexpr std::size_t kMostElements = 7;

bool is_one_of(std::string_view key, std::span<const std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Integers only: no fraction or exponent, within the type.
template <typename Int>
std::optional<Int> read_unsigned(const json::Value& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<Int>::max()) return std::nullopt;
    return static_cast<Int>(n);
  }
  // "-0" reads as a signed zero.
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return Int{0};
  return std::nullopt;
}

std::optional<std::string> read_text(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<LocalDateTime> read_date_time(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  return parse_date_time(value.get_ref<const std::string&>());
}

bool read_member(Session& session, std::size_t index, const json::Value& value) {
  switch (index) {
    case 0: {
      auto id = read_text(value);
      if (!id) return false;
      session.id = std::move(*id);
      return true;
    }
    case 1: {
      auto name = read_text(value);
      if (!name) return false;
      session.name = std::move(*name);
      return true;
    }
    case 2: {
      auto started = read_date_time(value);
      if (!started) return false;
      session.started = *started;
      return true;
    }
    case 3: {
      if (value.is_null()) {
        session.ended.reset();
        return true;
      }
      session.ended = read_date_time(value);
      return session.ended.has_value();
    }
    case 4: {
      auto secs = read_unsigned<std::uint64_t>(value);
      if (!secs) return false;
      session.listened_secs = *secs;
      return true;
    }
    case 5: {
      if (!value.is_object()) return false;
      for (auto it = value.begin(); it != value.end(); ++it) {
        auto count = read_unsigned<std::uint32_t>(it.value());
        if (!count) return false;
        session.counts[it.key()] = *count;
      }
      return true;
    }
    case 6: {
      if (!value.is_array()) return false;
      session.slip_offsets.reserve(value.size());
      for (const auto& element : value) {
        auto offset = read_unsigned<std::uint32_t>(element);
        if (!offset) return false;
        session.slip_offsets.push_back(*offset);
      }
      return true;
    }
    case 7: {
      // [from, to] pairs, each longer than nothing, in order and none overlapping.
      if (!value.is_array()) return false;
      session.deaf_spans.reserve(value.size());
      for (const auto& element : value) {
        if (!element.is_array() || element.size() != 2) return false;
        auto from = read_unsigned<std::uint32_t>(element[0]);
        auto to = read_unsigned<std::uint32_t>(element[1]);
        if (!from || !to || *from >= *to) return false;
        if (!session.deaf_spans.empty() && *from < session.deaf_spans.back().to) return false;
        session.deaf_spans.push_back({*from, *to});
      }
      return true;
    }
  }
  return false;
}

// The members up to listened_secs are required in both forms.
constexpr std::size_t kRequiredMask = 0b10111;  // id, name, started, listened_secs
constexpr std::size_t kRequiredElements = 5;

std::optional<Session> read_session(const json::Value& value) {
  Session session;
  if (value.is_object()) {
    std::size_t seen = 0;
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto key = std::find(kSessionKeys.begin(), kSessionKeys.end(), it.key());
      if (key == kSessionKeys.end()) continue;
      auto index = static_cast<std::size_t>(key - kSessionKeys.begin());
      if (!read_member(session, index, it.value())) return std::nullopt;
      seen |= std::size_t{1} << index;
    }
    if ((seen & kRequiredMask) != kRequiredMask) return std::nullopt;
    return session;
  }
  if (value.is_array()) {
    if (value.size() < kRequiredElements || value.size() > kMostElements) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!read_member(session, i, value[i])) return std::nullopt;
    }
    return session;
  }
  return std::nullopt;
}

// Reads stats.json as a stream: the store's own members are taken as they
// come and each session is built as a JSON value of its own, read and dropped,
// so the whole file never stands in memory as one JSON value. Every rule of
// the file is the same as for a whole value; returning false (damage) stops
// the parse.
class StoreReader final : public json::EventReader {
 public:
  using Value = json::Value;

  Store& store() { return store_; }

  bool null() override { return session_ ? session_->null() : scalar(Value()); }
  bool boolean(bool b) override { return session_ ? session_->boolean(b) : scalar(Value(b)); }
  bool number_integer(number_integer_t n) override {
    return session_ ? session_->number_integer(n) : scalar(Value(n));
  }
  bool number_unsigned(number_unsigned_t n) override {
    return session_ ? session_->number_unsigned(n) : scalar(Value(n));
  }
  bool number_float(number_float_t n, const string_t& text) override {
    return session_ ? session_->number_float(n, text) : scalar(Value(n));
  }
  bool string(string_t& text) override {
    return session_ ? session_->string(text) : scalar(Value(text));
  }
  bool binary(binary_t&) override { return false; }  // never in JSON text

  bool start_object(std::size_t size) override { return open(/*object=*/true, size); }
  bool start_array(std::size_t size) override { return open(/*object=*/false, size); }
  bool end_object() override { return close(/*object=*/true); }
  bool end_array() override { return close(/*object=*/false); }

  bool key(string_t& key) override {
    if (session_) {
      // A session member given twice damages the file; repeats deeper down
      // (a phrase in "counts") keep the later value.
      if (session_depth_ == 1 && is_one_of(key, kSessionKeys) &&
          !session_keys_.insert(key).second) {
        return false;
      }
      return session_->key(key);
    }
    if (skip_depth_ > 0) return true;
    if (is_one_of(key, kStoreKeys) && !store_keys_.insert(key).second) return false;
    top_key_ = key;
    return true;
  }

 private:
  enum class Role { kVersion, kSessions, kSkipped, kDamaged };
  // What the next value inside the top value is.
  Role next_role() {
    if (top_is_object_) {
      if (top_key_ == "version") return Role::kVersion;
      if (top_key_ == "sessions") return Role::kSessions;
      return Role::kSkipped;
    }
    std::size_t index = top_elements_++;
    if (index == 0) return Role::kVersion;
    if (index == 1) return Role::kSessions;
    return Role::kDamaged;
  }

  bool scalar(const Value& value) {
    if (skip_depth_ > 0) return true;
    if (depth_ == 0) return false;  // the top value is an object or an array
    if (depth_ == 2) return false;  // a session is an object or an array
    switch (next_role()) {
      case Role::kVersion: {
        auto version = read_unsigned<std::uint32_t>(value);
        if (!version) return false;
        store_.version = *version;
        return true;
      }
      case Role::kSkipped:
        return true;
      case Role::kSessions:
      case Role::kDamaged:
        return false;
    }
    return false;
  }

  bool open(bool object, std::size_t size) {
    if (session_) {
      ++session_depth_;
      return object ? session_->start_object(size) : session_->start_array(size);
    }
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (depth_ == 0) {
      top_is_object_ = object;
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      switch (next_role()) {
        case Role::kSessions:
          if (object) return false;
          if (size != static_cast<std::size_t>(-1)) store_.sessions.reserve(size);
          depth_ = 2;
          return true;
        case Role::kSkipped:
          skip_depth_ = 1;
          return true;
        case Role::kVersion:
        case Role::kDamaged:
          return false;
      }
    }
    // A session begins.
    session_value_ = Value();
    session_.emplace(session_value_);
    session_keys_.clear();
    session_depth_ = 1;
    return object ? session_->start_object(size) : session_->start_array(size);
  }

  bool close(bool object) {
    if (session_) {
      bool ok = object ? session_->end_object() : session_->end_array();
      if (--session_depth_ > 0) return ok;
      session_.reset();
      auto session = read_session(session_value_);
      session_value_ = Value();
      if (!ok || !session) return false;
      store_.sessions.push_back(std::move(*session));
      return true;
    }
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    --depth_;
    return true;
  }

  Store store_;
  std::size_t depth_ = 0;  // 1 inside the top value, 2 inside "sessions"
  bool top_is_object_ = false;
  std::string top_key_;
  std::size_t top_elements_ = 0;
  std::set<std::string, std::less<>> store_keys_;
  std::size_t skip_depth_ = 0;  // inside a skipped member
  // The session being read.
  std::optional<json::ValueBuilder> session_;
  Value session_value_;
  std::size_t session_depth_ = 0;
  std::set<std::string, std::less<>> session_keys_;
};

void write_date_time(json::Writer& w, const LocalDateTime& t) {
  w.string(date_time_text(t));
}

void write_session(json::Writer& w, const Session& s) {
  w.begin_object();
  w.key("id").string(s.id);
  w.key("name").string(s.name);
  w.key("started");
  write_date_time(w, s.started);
  w.key("ended");
  if (s.ended) {
    write_date_time(w, *s.ended);
  } else {
    w.null();
  }
  w.key("listened_secs").number(s.listened_secs);
  w.key("counts").begin_object();
  for (const auto& [phrase, count] : s.counts) w.key(phrase).number(count);
  w.end_object();
  w.key("slip_offsets").begin_array();
  for (std::uint32_t offset : s.slip_offsets) w.number(offset);
  w.end_array();
  // Only records with deaf time carry the member, so every other record reads
  // the same in older versions, which skip it.
  if (!s.deaf_spans.empty()) {
    w.key("deaf_spans").begin_array();
    for (const DeafSpan& span : s.deaf_spans) {
      w.begin_array();
      w.number(span.from);
      w.number(span.to);
      w.end_array();
    }
    w.end_array();
  }
  w.end_object();
}

}  // namespace

std::optional<Store> parse_store_text(std::string_view bytes) {
  StoreReader reader;
  reader.store().version = 1;
  if (!json::read_events(bytes, reader)) return std::nullopt;
  return std::move(reader.store());
}

Store load_store(const std::filesystem::path& data_dir) {
  DataFileBytes file = read_data_file(data_dir / kStatsFileName);
  std::optional<Store> store = file.bytes ? parse_store_text(*file.bytes) : std::nullopt;
  if (store) return std::move(*store);
  Store unread;
  unread.keep_unread_file = !file.missing;
  return unread;
}

std::string store_file_text(const Store& store) {
  json::Writer w(json::Writer::Style::kPretty);
  w.begin_object();
  w.key("version").number(store.version);
  w.key("sessions").begin_array();
  for (const Session& session : store.sessions) write_session(w, session);
  w.end_array();
  w.end_object();
  return w.take();
}

Result<> save_store(const std::filesystem::path& data_dir, Store& store) {
  return save_file(data_dir, kStatsFileName, store_file_text(store), store.keep_unread_file,
                   {.name_the_folder = true, .failed_replace = "Could not save your stats"});
}

}  // namespace qb
