#include "stats/store_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "base/file_io.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/regular_file.h"
#include "stats/date_time_text.h"

namespace qb {
namespace {

constexpr std::array<std::string_view, 2> kStoreKeys = {"version", "sessions"};
constexpr std::array<std::string_view, 7> kSessionKeys = {
    "id", "name", "started", "ended", "listened_secs", "counts", "slip_offsets"};

bool is_one_of(std::string_view key, std::span<const std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A repeated member of the store or of a session damages the file; repeats
// inside "counts" (the later count wins) or inside skipped members do not.
bool has_damaging_duplicate(const json::Parsed& parsed) {
  const std::vector<std::string> session_path_in_object = {"sessions", "[]"};
  const std::vector<std::string> session_path_in_array = {"[]", "[]"};
  const auto& session_path =
      parsed.value.is_object() ? session_path_in_object : session_path_in_array;
  for (const auto& dup : parsed.duplicates) {
    if (dup.path.empty() && is_one_of(dup.key, kStoreKeys)) return true;
    if (dup.path == session_path && is_one_of(dup.key, kSessionKeys)) return true;
  }
  return false;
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
    if (value.size() < kRequiredElements || value.size() > kSessionKeys.size()) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!read_member(session, i, value[i])) return std::nullopt;
    }
    return session;
  }
  return std::nullopt;
}

bool read_sessions(Store& store, const json::Value& value) {
  if (!value.is_array()) return false;
  store.sessions.reserve(value.size());
  for (const auto& element : value) {
    auto session = read_session(element);
    if (!session) return false;
    store.sessions.push_back(std::move(*session));
  }
  return true;
}

bool read_version(Store& store, const json::Value& value) {
  auto version = read_unsigned<std::uint32_t>(value);
  if (!version) return false;
  store.version = *version;
  return true;
}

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
  w.end_object();
}

}  // namespace

std::optional<Store> parse_store_text(std::string_view bytes) {
  auto parsed = json::parse_strict(bytes);
  if (!parsed || has_damaging_duplicate(*parsed)) return std::nullopt;
  const json::Value& top = parsed->value;
  Store store;
  store.version = 1;
  if (top.is_object()) {
    for (auto it = top.begin(); it != top.end(); ++it) {
      bool ok = true;
      if (it.key() == "version") ok = read_version(store, it.value());
      if (it.key() == "sessions") ok = read_sessions(store, it.value());
      if (!ok) return std::nullopt;
    }
    return store;
  }
  if (top.is_array()) {
    if (top.size() > 2) return std::nullopt;
    if (top.size() >= 1 && !read_version(store, top[0])) return std::nullopt;
    if (top.size() == 2 && !read_sessions(store, top[1])) return std::nullopt;
    return store;
  }
  return std::nullopt;
}

Store load_store(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kStatsFileName;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return Store{};
  Store unread;
  unread.keep_unread_file = true;
  auto bytes = read_regular_file(path);
  if (!bytes) return unread;
  auto store = parse_store_text(*bytes);
  if (!store) return unread;
  return std::move(*store);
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
  auto created = create_folder(data_dir);
  if (!created)
    return fail(std::move(created).error().context("Could not create " + data_dir.string()));
  const auto tmp = data_dir / "stats.json.tmp";
  QB_TRY(write_whole_file(tmp, store_file_text(store)));
  if (store.keep_unread_file) {
    auto kept = keep_aside(data_dir / kStatsFileName);
    if (!kept) return fail(std::move(kept).error().context("Could not save your stats"));
    store.keep_unread_file = false;
  }
  auto renamed = rename_over(tmp, data_dir / kStatsFileName);
  if (!renamed) return fail(std::move(renamed).error().context("Could not save your stats"));
  return {};
}

}  // namespace qb
